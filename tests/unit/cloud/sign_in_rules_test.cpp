// The browser sign-in's pure parts: verifier and challenge, the loopback request's decision and the pages.
#include <gtest/gtest.h>

#include <set>

#include "cloud/sign_in.h"

namespace pelory::cloud {
namespace {

// 43 characters is what 32 bytes take in URL-safe base64 without padding, and 64 hex digits are a
// 32-byte SHA-256 digest. Fifty rounds give the alphabet checks varied input.
TEST(CloudVerifier, FortyThreeUrlSafeCharactersAndAHexChallenge) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string v = make_verifier();
    ASSERT_EQ(v.size(), 43u);
    EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    std::string c = challenge_for(v);
    ASSERT_EQ(c.size(), 64u);
    EXPECT_EQ(c.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(v);
  }
  // A set drops repeats, so fewer than fifty entries would mean that a verifier came up twice.
  EXPECT_EQ(seen.size(), 50u);
  // SHA-256 of the text "abc", in lower-case hex: the verifier's characters are hashed, not decoded bytes.
  EXPECT_EQ(challenge_for("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CloudStartUrl, InThisOrder) {
  EXPECT_EQ(start_url("https://cloud.test", "google", 40123, "ab12"),
            "https://cloud.test/v1/web/start/google?port=40123&challenge=ab12");
}

TEST(CloudLoopback, DecideTable) {
  // Only a target starting with exactly "/pelory?" is taken; a different path, case or an extra
  // slash is refused. A nonempty ticket wins over an error in any order and is kept undecoded, as
  // in "a%2Fb+c". Without one, the error "cancelled" in just that spelling is passed on and
  // anything else becomes "failed".
  struct Row {
    const char* target;
    bool refused;
    const char* ticket;
    const char* failure;  // null: none
  };
  const Row rows[] = {
      {"/favicon.ico", true, "", nullptr},
      {"/", true, "", nullptr},
      {"/pelory", true, "", nullptr},
      {"/pelory/?ticket=a", true, "", nullptr},
      {"/PELORY?ticket=a", true, "", nullptr},
      {"", true, "", nullptr},
      {"/pelory?ticket=abc", false, "abc", nullptr},
      {"/pelory?foo=1&ticket=a%2Fb+c&error=x", false, "a%2Fb+c", nullptr},
      {"/pelory?ticket=first&ticket=second", false, "first", nullptr},
      {"/pelory?ticket=&ticket=second", false, "", "failed"},  // the first piece counts, even empty
      {"/pelory?ticketx=a&tickets=b", false, "", "failed"},
      {"/pelory?error=cancelled", false, "", "cancelled"},
      {"/pelory?error=cancelled&ticket=t", false, "t", nullptr},
      {"/pelory?error=access_denied", false, "", "failed"},
      {"/pelory?error=Cancelled", false, "", "failed"},
      {"/pelory?ticket=", false, "", "failed"},
      {"/pelory?", false, "", "failed"},
      {"/pelory?&&", false, "", "failed"},
  };
  for (const auto& r : rows) {
    LoopbackOutcome o = decide_request(r.target);
    EXPECT_EQ(o.refused, r.refused) << r.target;
    EXPECT_EQ(o.ticket, r.ticket) << r.target;
    // A refused request carries neither ticket nor failure: it is not the browser's answer, so it
    // says nothing about how the sign-in ended.
    if (r.failure) {
      ASSERT_TRUE(o.failure.has_value()) << r.target;
      EXPECT_EQ(o.failure->kind(), core::ErrorKind::Cloud);
      EXPECT_EQ(o.failure->display(), r.failure);
    } else {
      EXPECT_FALSE(o.failure.has_value()) << r.target;
    }
    if (!r.refused) {
      // The ticket is tested first because r.failure is null in rows with a ticket, and a
      // string_view can't be built from a null pointer. Each accepted row with an empty ticket
      // names a failure.
      std::string_view expected = !o.ticket.empty()           ? kSignedInMessage
                                  : std::string_view(r.failure) == "cancelled" ? kCancelledMessage
                                                                               : kFailedMessage;
      EXPECT_EQ(o.message, expected) << r.target;
    }
  }
}

// The whole answer is compared, headers included. Content-Length counts only the page after the
// blank line, and the page is plain ASCII, so characters and bytes agree.
TEST(CloudLoopback, AnswerPageBytes) {
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>Pelory</title><p style=\"font:16px system-ui;margin:3em auto;"
      "max-width:28em\">Sign-in was cancelled. You can close this tab.</p>";
  EXPECT_EQ(loopback::answer_page(kCancelledMessage),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page);
  EXPECT_EQ(loopback::kNotFoundAnswer.size(), 64u);
}

}  // namespace
}  // namespace pelory::cloud
