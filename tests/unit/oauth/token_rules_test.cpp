// The token answer's reading, the error details, the form encoding, and the cache's rules that need no network.
#include <gtest/gtest.h>

#include <atomic>

#include "oauth/token.h"
#include "servers/coro.h"

namespace pelory::oauth {
namespace {

// The description's code replaces the error only when AADSTS in capitals stands at its very first
// byte and at least one digit follows. The digits may end at a colon, a blank or the end of the
// text; a letter right behind them, as in AADSTS12a, makes the whole prefix count as no code, and
// the plain error is the detail.
TEST(SignInErrorDetail, AnAadstsCodeLeadingTheDescriptionWins) {
  struct Row {
    std::string error;
    std::optional<std::string> description;
    std::string detail;
  };
  const std::vector<Row> rows = {
      {"invalid_client", std::string("AADSTS70000: The grant is bad."), "AADSTS70000"},
      {"invalid_client", std::string("AADSTS7000215 Invalid secret"), "AADSTS7000215"},
      {"invalid_client", std::string("AADSTS1"), "AADSTS1"},
      {"invalid_client", std::string("AADSTS"), "invalid_client"},
      {"invalid_client", std::string("AADSTS12a: x"), "invalid_client"},
      {"invalid_client", std::string(" AADSTS70000: x"), "invalid_client"},
      {"invalid_client", std::string("aadsts70000: x"), "invalid_client"},
      {"invalid_client", std::string("Bad client"), "invalid_client"},
      {"invalid_client", std::nullopt, "invalid_client"},
  };
  // The value_or gives the row without a description a label of its own, since a failure message
  // cannot print nullopt as text.
  for (const Row& r : rows) EXPECT_EQ(sign_in_error_detail(r.error, r.description), r.detail) << r.description.value_or("-");
}

TEST(FormEncoding, BlanksPlusOthersPercent) {
  // A blank turns into a plus, so a literal plus has to become %2B or the two would read alike.
  // The marks * - . _ stay as they are, while the tilde is escaped, and é goes out as its two
  // UTF-8 bytes, C3 A9. Pairs keep the order they are given in.
  EXPECT_EQ(form_encode({{"grant_type", "refresh_token"}, {"scope", "openid email https://mail.google.com/"},
                         {"x", "a+b&c=d*-._~é"}}),
            "grant_type=refresh_token&scope=openid+email+https%3A%2F%2Fmail.google.com%2F&x=a%2Bb%26c%3Dd*-._%7E%C3%A9");
  EXPECT_EQ(form_encode({}), "");
}

TEST(TokenAnswer, ReadsKnownFieldsAndRefusesWhatDoesNotFit) {
  // The access_token inside the unknown "extra" object holds a number. It must count neither as a
  // second access_token nor as one of the wrong type, so only keys at the top level matter. A null
  // error reads as no error.
  auto a = decode_token_answer(
      R"({"access_token":"at","refresh_token":"rt","expires_in":3599,"scope":"a b","id_token":"x.y.z",)"
      R"("token_type":"Bearer","extra":{"access_token":1},"error":null})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->access_token, "at");
  EXPECT_EQ(a->refresh_token, "rt");
  EXPECT_EQ(a->expires_in, 3599u);
  EXPECT_EQ(a->scope, "a b");
  EXPECT_EQ(a->id_token, "x.y.z");
  EXPECT_FALSE(a->error);

  // Repetition is refused for the fields that are read, as the first row below shows, but not for
  // keys the reader ignores, such as token_type.
  auto unknown_twice = decode_token_answer(R"({"token_type":"a","token_type":"b","access_token":"x"})");
  EXPECT_TRUE(unknown_twice.ok());

  // Wrong types, negative and fractional lifetimes, roots that are no object, text that is no JSON
  // and an object cut short all end in the same Http error with the same text, so a caller cannot
  // tell these cases apart.
  for (const char* bad : {R"({"access_token":"a","access_token":"b"})", R"({"expires_in":"3600"})",
                          R"({"expires_in":-1})", R"({"expires_in":1.5})", R"({"access_token":5})", "[]", "null",
                          "<html>", "", R"({"scope":"a")"}) {
    auto r = decode_token_answer(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), core::ErrorKind::Http);
    EXPECT_EQ(r.error().display(), "http: error decoding response body");
  }
}

// A cache whose store counts its reads and whose token endpoint cannot be reached: any refresh fails with Http.
struct OfflineCache {
  std::atomic<int> loads{0};
  std::optional<std::string> stored;
  // Declared last on purpose of order: members are built top to bottom and destroyed in reverse,
  // so loads and stored, which the hook below touches through this, outlive the cache that holds
  // the hook.
  TokenCache cache{make()};

  Settings make() {
    Settings s;
    s.providers = build_providers();
    // Port 1 on the loopback address normally has no listener, so a refresh ends in a connection
    // error without leaving the machine.
    s.providers.google.token_endpoint = "https://127.0.0.1:1/token";
    s.providers.google.imap_host = "imap.gmail.com";
    s.providers.google.smtp_host = "smtp.gmail.com";
    s.request_timeout = std::chrono::seconds(5);
    s.system_proxy = false;
    // The hook reads stored at the moment of the call, so a test can change it between two logins.
    // It captures this, which holds because the atomic member already keeps the struct from being
    // copied or moved.
    s.load_credential = [this](const std::string&) -> core::Result<std::optional<std::string>> {
      ++loads;
      return stored;
    };
    return s;
  }

  // There are three outcomes: a value is the token to sign in with, an empty optional means the
  // password is a plain one, and an error means the sign-in is refused or failed.
  core::Result<std::optional<std::string>> login(std::string password, std::string host) {
    return test::run_coro([&]() -> core::Task<core::Result<std::optional<std::string>>> {
      auto t = cache.access_token(password, host);
      auto r = co_await std::move(t);
      co_return r;
    });
  }
};

TEST(TokenCacheRules, PlainPasswordsAndTheHostRule) {
  OfflineCache c;
  struct Row {
    std::string password, host, answer;
  };
  // The host is compared without outer white space and letter case, against the hosts set in
  // make(). The key's provider picks which hosts fit and which name the message carries, so a
  // Microsoft key is refused at Gmail's host. In the literals the escape ends after \x01 because
  // the next letter, o, is no hex digit.
  const std::vector<Row> rows = {
      {"secret", "imap.example.test", "none"},
      {"secret", "imap.gmail.com", "none"},
      {"\x01oauth:google:pending-x", " IMAP.Gmail.COM\t", "Google signed this account out. Sign in again in Settings > Accounts."},
      {"\x01oauth:google:pending-x", "smtp.GMAIL.com ", "Google signed this account out. Sign in again in Settings > Accounts."},
      {"\x01oauth:google:pending-x", "imap.googlemail.com",
       "This account signs in with Google, so it only connects to Google's servers."},
      {"\x01oauth:microsoft:pending-x", "imap.gmail.com",
       "This account signs in with Microsoft, so it only connects to Microsoft's servers."},
  };
  for (const Row& r : rows) {
    auto got = c.login(r.password, r.host);
    // Folding the three outcomes into one string lets a single table column hold them all.
    std::string answer = got.ok() ? (got.value() ? "token" : "none") : got.error().display();
    EXPECT_EQ(answer, r.answer) << r.password << " @ " << r.host;
    if (!got.ok()) {
      EXPECT_EQ(got.error().kind(), core::ErrorKind::SignIn);
    }
  }
  EXPECT_EQ(c.loads, 0);  // a pending key never reads the store
}

TEST(TokenCacheRules, StoredTokensDecideBeforeAnyRequest) {
  OfflineCache c;
  auto missing = c.login("\x01oauth:google:17", "imap.gmail.com");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "Google signed this account out. Sign in again in Settings > Accounts.");
  // An empty stored token must count as a missing one, not be sent as a refresh token.
  c.stored = "";
  auto empty = c.login("\x01oauth:google:17", "imap.gmail.com");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "Google signed this account out. Sign in again in Settings > Accounts.");
  // One read per login: the failed first login is not remembered, so a token stored later is
  // found.
  EXPECT_EQ(c.loads, 2);
  // With a token in the store the login gets as far as the request, which shows in the kind
  // changing from SignIn to Http.
  c.stored = "rt";
  auto offline = c.login("\x01oauth:google:17", "imap.gmail.com");
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error().kind(), core::ErrorKind::Http);
}

TEST(TokenCacheRules, ACachedTokenIsUsedOnlyWithMoreThanTheMarginLeft) {
  OfflineCache c;
  auto now = Clock::now();
  auto s = *c.cache.settings();
  // The clock captures now by reference, so adding to now later moves the cache's time without
  // another replace_settings.
  s.clock = [&now] { return now; };
  c.cache.replace_settings(s);
  test::run_coro([&]() -> core::Task<void> {
    TokenCacheEntry e;
    e.access_token = "cached";
    // At the first login the margin plus one second is left, which is more than the margin, so the
    // token is reused. One second later exactly the margin is left, and the comparison is strict.
    e.expires_at = now + kValidityMargin + std::chrono::seconds(1);
    // The entry's key is the last part of the password, the 17 in oauth:google:17.
    auto putting = c.cache.put("17", e);
    co_await std::move(putting);
  });
  auto fresh = c.login("\x01oauth:google:17", "imap.gmail.com");
  ASSERT_TRUE(fresh.ok()) << fresh.error().display();
  EXPECT_EQ(fresh.value(), "cached");
  EXPECT_EQ(c.loads, 0);

  now += std::chrono::seconds(1);  // exactly the margin left: refreshed, not reused
  auto spent = c.login("\x01oauth:google:17", "imap.gmail.com");
  ASSERT_FALSE(spent.ok());
  // The store holds nothing here, so the login fails either way; the single read is what shows
  // that the cached token was passed over and a refresh begun.
  EXPECT_EQ(c.loads, 1);
}

TEST(TokenCacheRules, KeepingNeedsAPendingSignIn) {
  OfflineCache c;
  auto r = test::run_coro([&]() -> core::Task<core::Status> {
    // Nothing was begun under this key, so keep must answer with a SignIn error instead of
    // reporting success.
    auto k = c.cache.keep("nothing", 3);
    auto st = co_await std::move(k);
    co_return st;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), core::ErrorKind::SignIn);
  EXPECT_EQ(r.error().display(), "The sign-in has expired. Sign in again.");
}

// The version is spelled out, so this line has to change together with the product's version.
TEST(UserAgent, IsTheProductAndVersion) { EXPECT_EQ(with_app_user_agent({}).user_agent, "Pelory/0.5.3"); }

}  // namespace
}  // namespace pelory::oauth
