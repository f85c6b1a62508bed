// The sign-in throttle on a clock of the test's own: keys, blocks of keys and hosts, the refusal window, the
// strike schedule, and the gate's open set.
#include <gtest/gtest.h>

#include "imap/pool/throttle.h"

namespace pelory::imap {
namespace {

using namespace std::chrono_literals;
using TimePoint = LoginThrottle::TimePoint;

// The tests feed sign-in outcomes to a LoginThrottle through record and read its state back
// through check, strikes and gate_open. Time moves only when a test adds to the clock's now, so
// blocks of hours pass at once and each limit can be hit to the second. The function made by fn()
// keeps a pointer to its FakeClock, so the clock must outlive the throttle and stay where it is;
// the tests declare it first for that reason. The tests before those cover the helpers without
// state: the key built from a config, the minutes shown and the sorting of errors.
struct FakeClock {
  TimePoint now = TimePoint{} + 1000h;
  LoginThrottle::ClockFn fn() {
    return [this] { return now; };
  }
};

// The user comes first here but the host first in ImapConfig. Port and security are fixed, so two
// configs from this helper differ only in user, host and password.
ImapConfig config(std::string user, std::string host, std::string password) {
  return {std::move(host), 993, std::move(user), std::move(password), Security::Ssl};
}

TEST(ThrottleKey, PasswordHashIsSipHash13OfTheBytesAndFF) {
  // Reference values: SipHash-1-3, keys zero, over the UTF-8 bytes followed by 0xFF.
  EXPECT_EQ(password_hash(""), 0x30406ea523c53defULL);
  // With the 0xFF this is two bytes, which stay in SipHash's last, partly filled block;
  // "alicepass" makes ten, one full block of eight and two left over.
  EXPECT_EQ(password_hash("p"), 0x1dd05ccf89abd763ULL);
  EXPECT_EQ(password_hash("alicepass"), 0xb27fdf3b171e737aULL);
  EXPECT_EQ(password_hash("correct horse battery staple"), 0x4da3237958f1f799ULL);  // more than one block
  // ä and ö take two bytes each in UTF-8, so these eight characters are hashed as ten bytes and
  // the 0xFF.
  EXPECT_EQ(password_hash("pässwörd"), 0xcee2fea0455a7783ULL);
}

TEST(ThrottleKey, UserAndHostAreTrimmedAndLowerCasedPasswordIsNot) {
  // The key reads user@host#hash. The user holds an @ of its own, hence two of them, and the hash
  // is the value checked above for "alicepass", as 16 hex digits. The tab and the no-break space
  // are trimmed like plain spaces.
  EXPECT_EQ(throttle_key(config(" Alice@Example.TEST\t", "\u00a0IMAP.Example.Test ", "alicepass")),
            "alice@example.test@imap.example.test#b27fdf3b171e737a");
  EXPECT_EQ(throttle_key(config("a", "h", "p")), throttle_key(config(" A ", " H ", "p")));
  // A password that differs by case or by one space is another password, so it needs its own key:
  // a refusal of one must not block the other.
  EXPECT_NE(throttle_key(config("a", "h", "p")), throttle_key(config("a", "h", "P")));
  EXPECT_NE(throttle_key(config("a", "h", "p")), throttle_key(config("a", "h", " p")));
  EXPECT_EQ(normalise_host(" ÄRGER.example "), "ärger.example");  // Unicode lower case, not ASCII alone
  EXPECT_EQ(trim_lower("\u3000X\u2028"), "x");
  EXPECT_EQ(throttle_key(config("u", "h", "")), "u@h#30406ea523c53def");
}

TEST(ThrottleMinutes, RoundedUpAndAtLeastOne) {
  EXPECT_EQ(remaining_minutes(1800s), 30u);
  // 61 s is one minute and one second, and a started minute counts as a whole one.
  EXPECT_EQ(remaining_minutes(61s), 2u);
  EXPECT_EQ(remaining_minutes(60s), 1u);
  EXPECT_EQ(remaining_minutes(60s + 900ms), 1u);  // the fraction is dropped first
  // Half a second drops to 0 whole seconds, and the lower bound then lifts the result to 1, so a
  // message never says 0 min.
  EXPECT_EQ(remaining_minutes(500ms), 1u);
  EXPECT_EQ(remaining_minutes(0s), 1u);
}

TEST(ThrottleOutcome, OnlyALoginNoIsARefusal) {
  using core::AppError;
  using core::ErrorReason;
  // The errors as the sign-in makes them: the reason decides, never the text.
  EXPECT_EQ(classify_sign_in(core::ok_status()), SignInOutcome::Success);
  EXPECT_EQ(classify_sign_in(
                AppError::imap("login: no response: [AUTHENTICATIONFAILED] x").because(ErrorReason::login_refused)),
            SignInOutcome::RefusedLogin);
  EXPECT_EQ(classify_sign_in(AppError::imap("login: bad response: x").because(ErrorReason::login)),
            SignInOutcome::OtherFailure);
  EXPECT_EQ(classify_sign_in(AppError::imap("login (provider): no response: x").because(ErrorReason::login)),
            SignInOutcome::OtherFailure);
  EXPECT_EQ(classify_sign_in(AppError::config("login: no response")), SignInOutcome::OtherFailure);
  EXPECT_EQ(classify_sign_in(AppError::imap("login: no answer from h in time").because(ErrorReason::login)),
            SignInOutcome::OtherFailure);
  // The wording is that of a refused login but no reason is attached, so it counts as an ordinary
  // failure and blocks nothing.
  EXPECT_EQ(classify_sign_in(AppError::imap("login: no response: x")), SignInOutcome::OtherFailure);
}

TEST(Throttle, RefusedKeyIsBlockedForThirtyMinutes) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  const std::string k = throttle_key(config("u", "h", "p"));
  t.record("h", k, "H", SignInOutcome::RefusedLogin);
  auto st = t.check("h", k, false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "imap: login: password refused; trying again in 30 min");
  EXPECT_TRUE(t.check("h", k, true).ok());  // the connection test passes anyway
  EXPECT_TRUE(t.check("h", throttle_key(config("u", "h", "other")), false).ok());
  clock.now += 1799s;
  // 1800 s less 1799 s leaves one second, shown as a full minute.
  EXPECT_EQ(t.check("h", k, false).error().display(), "imap: login: password refused; trying again in 1 min");
  // Exactly 1800 s after the refusal the block is over: its last moment is no longer part of it.
  clock.now += 1s;
  EXPECT_TRUE(t.check("h", k, false).ok());
  // A new refusal restarts the 30 minutes; a success lifts the block.
  t.record("h", k, "H", SignInOutcome::RefusedLogin);
  EXPECT_FALSE(t.check("h", k, false).ok());
  t.record("h", k, "H", SignInOutcome::Success);
  EXPECT_TRUE(t.check("h", k, false).ok());
}

TEST(Throttle, TwoKeysWithinTenMinutesBlockTheHost) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  t.record("h", "k1", "H", SignInOutcome::RefusedLogin);
  // One second short of the ten minutes, so k1 still counts when k2 is refused.
  clock.now += 599s;
  t.record("h", "k2", "H", SignInOutcome::RefusedLogin);
  // k3 was never refused itself; it is held back by the host's block alone.
  auto st = t.check("h", "k3", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "imap: login: h turned down several sign-ins; trying again in 30 min");
  EXPECT_EQ(t.check("other", "k3", false).ok(), true);
  // After the host block, a still-blocked key shows its own text.
  clock.now += 1800s;
  // k1 and k2 are now 2399 s and 1800 s old, outside the window, so k4 stands alone and blocks
  // only itself.
  t.record("h", "k4", "H", SignInOutcome::RefusedLogin);
  EXPECT_EQ(t.check("h", "k4", false).error().display(), "imap: login: password refused; trying again in 30 min");
}

TEST(Throttle, RefusalsTenMinutesApartDoNotBlockTheHost) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  t.record("h", "k1", "H", SignInOutcome::RefusedLogin);
  // At exactly 600 s the older refusal no longer counts, which fixes the edge of the window
  // together with the 599 s of the test above.
  clock.now += 600s;
  t.record("h", "k2", "H", SignInOutcome::RefusedLogin);
  EXPECT_TRUE(t.check("h", "k3", false).ok());
  EXPECT_EQ(t.strikes("h"), std::nullopt);
  // Only k2 is left in the list: k3 now blocks the host with it.
  clock.now += 1s;
  t.record("h", "k3", "H", SignInOutcome::RefusedLogin);
  EXPECT_FALSE(t.check("h", "k9", false).ok());
}

TEST(Throttle, HostBlocksGrowToFourHoursAndASuccessForgetsThem) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  // The wait doubles with each strike, from 30 up to 240 minutes, and stays there.
  const std::vector<std::uint64_t> minutes = {30, 60, 120, 240, 240, 240};
  for (std::size_t i = 0; i < minutes.size(); ++i) {
    t.record("h", "a" + std::to_string(i), "H", SignInOutcome::RefusedLogin);
    t.record("h", "b" + std::to_string(i), "H", SignInOutcome::RefusedLogin);
    EXPECT_EQ(t.check("h", "z", false).error().display(),
              "imap: login: h turned down several sign-ins; trying again in " + std::to_string(minutes[i]) + " min")
        << "block " << i;
    EXPECT_EQ(t.strikes("h"), std::optional<std::uint32_t>(static_cast<std::uint32_t>(i + 1)));
    // Five hours outlast the longest block of four and the refusal window, so each round needs two
    // new refusals, while the strikes carry over.
    clock.now += 5h;
  }
  // One key's success is enough to clear the strikes of the whole host, so the next block starts
  // at 30 minutes again.
  t.record("h", "a0", "H", SignInOutcome::Success);
  EXPECT_EQ(t.strikes("h"), std::nullopt);
  t.record("h", "c1", "H", SignInOutcome::RefusedLogin);
  t.record("h", "c2", "H", SignInOutcome::RefusedLogin);
  EXPECT_EQ(t.check("h", "z", false).error().display(),
            "imap: login: h turned down several sign-ins; trying again in 30 min");
}

TEST(Throttle, SuccessRemovesOnlyItsOwnKeyFromTheRefusals) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  t.record("h", "k1", "H", SignInOutcome::RefusedLogin);
  t.record("h", "k2", "H", SignInOutcome::Success);  // k2 was never refused: k1 stays listed
  t.record("h", "k3", "H", SignInOutcome::RefusedLogin);
  // Had k2's success emptied the host's list, k3 would be its only entry and k9 would pass.
  EXPECT_FALSE(t.check("h", "k9", false).ok());
}

TEST(Throttle, GateOpensOnAnythingButARefusal) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  // A host with no recorded outcome starts with its gate closed.
  EXPECT_FALSE(t.gate_open("h"));
  t.record("h", "k", "H", SignInOutcome::OtherFailure);
  EXPECT_TRUE(t.gate_open("h"));
  EXPECT_TRUE(t.check("h", "k", false).ok());  // no block from a failure that is no refusal
  t.record("h", "k", "H", SignInOutcome::RefusedLogin);
  // A refusal also closes a gate that was open already.
  EXPECT_FALSE(t.gate_open("h"));
  t.record("h", "k", "H", SignInOutcome::Success);
  EXPECT_TRUE(t.gate_open("h"));
}

}  // namespace
}  // namespace pelory::imap
