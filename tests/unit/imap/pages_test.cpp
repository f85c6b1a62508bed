// Page arithmetic of the message lists and the OAuth password marker.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/build_settings.h"
#include "imap/session/connect.h"
#include "imap/ops/messages.h"
#include "oauth/token.h"
#include "servers/coro.h"

namespace pelory::imap {
namespace {

// Checks, by tables of inputs and expected answers, the pure functions that pick a page of
// messages and that read or encode OAuth credentials. No server is started: the first tests call
// their function directly, and the last drives one coroutine to its end per row. The tests share
// no state, so their order does not matter.
TEST(PageRange, CountsFromTheNewestMessage) {
  struct Row {
    std::uint32_t n, limit, offset;
    std::optional<SeqRange> range;
  };
  // With 120 messages, limit 50 and offset 50 the page ends at 120 - 50 = 70 and starts at 70 - 50
  // + 1 = 21. An offset at or past the count gives no range, and a limit of 0 acts as 1.
  const std::vector<Row> rows = {
      {120, 50, 0, SeqRange{71, 120}},  {120, 50, 50, SeqRange{21, 70}}, {120, 50, 100, SeqRange{1, 20}},
      {120, 50, 120, std::nullopt},     {120, 50, 130, std::nullopt},    {0, 50, 0, std::nullopt},
      {120, 1, 0, SeqRange{120, 120}},  {120, 0, 0, SeqRange{120, 120}}, {5, 500, 0, SeqRange{1, 5}},
      {4294967295u, 4294967295u, 0, SeqRange{1, 4294967295u}},           {7, 3, 6, SeqRange{1, 1}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(page_range(r.n, r.limit, r.offset), r.range) << r.n << " " << r.limit << " " << r.offset;
}

TEST(NewestUids, LargestFirstAtMostLimit) {
  EXPECT_EQ(newest_uids({7, 30, 12}, 2), (std::vector<std::uint32_t>{30, 12}));
  // A UID listed twice comes out once, and a limit above the count takes what there is.
  EXPECT_EQ(newest_uids({7, 30, 12, 30}, 500), (std::vector<std::uint32_t>{30, 12, 7}));
  EXPECT_TRUE(newest_uids({7}, 0).empty());
  EXPECT_TRUE(newest_uids({}, 5).empty());
}

TEST(Xoauth2, InitialResponse) {
  EXPECT_EQ(xoauth2_initial_response("u", "tok"), "dXNlcj11AWF1dGg9QmVhcmVyIHRvawEB");
}

TEST(OAuthMarker, RecognisedOnlyWithAKnownProviderAndASecondColon) {
  auto m = oauth::parse_password_marker("\x01oauth:google:42");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->provider->display_name, "Google");
  EXPECT_EQ(m->cache_key, "42");
  // The key is everything after the second colon, so it may hold colons itself.
  auto pending = oauth::parse_password_marker("\x01oauth:microsoft:pending-a:b");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->cache_key, "pending-a:b");
  for (const char* plain : {"oauth:google:1", "\x01oauth:google", "\x01oauth:yahoo:1", "\x01oauth:Google:1", "", "x"})
    EXPECT_FALSE(oauth::parse_password_marker(plain)) << plain;
}

// Google's IMAP host as this build names it (a test-settings build names a loopback one), in upper case.
std::string upper(std::string s) {
  // toupper is undefined for a negative char, hence the detour through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(OAuthToken, PlainPasswordsHaveNoTokenAndMarkersNameTheirProvider) {
  struct Row {
    std::string password, host, answer;
  };
  const std::vector<Row> rows = {
      {"secret", "imap.example.test", "no token"},
      {"\x01oauth:google:1", "imap.example.test",
       "This account signs in with Google, so it only connects to Google's servers."},
      {"\x01oauth:microsoft:1", "imap.gmail.com",
       "This account signs in with Microsoft, so it only connects to Microsoft's servers."},
      // A pending sign-in without its entry needs no credential store to answer.
      {"\x01oauth:google:pending-1", " " + upper(PELORY_GOOGLE_IMAP_HOST) + " ",
       "Google signed this account out. Sign in again in Settings > Accounts."},
      {"\x01oauth:microsoft:pending-1", "smtp.office365.com",
       "Microsoft signed this account out. Sign in again in Settings > Accounts."},
  };
  for (const Row& row : rows) {
    auto answer = pelory::test::run_coro([&]() -> asio::awaitable<std::string> {
      auto r = co_await oauth::oauth_access_token(row.password, row.host);
      // An error with the right text but another kind must fail the row too.
      if (!r) co_return r.error().kind() == core::ErrorKind::SignIn ? r.error().display() : "wrong kind";
      co_return r.value() ? "token" : "no token";
    });
    EXPECT_EQ(answer, row.answer) << row.host;
  }
}

}  // namespace
}  // namespace pelory::imap
