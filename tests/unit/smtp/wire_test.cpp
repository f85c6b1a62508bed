// The socket-free parts of the SMTP client: replies, capabilities, failure texts, LOGIN prompts, dot-stuffing.
#include <gtest/gtest.h>

#include <random>

#include "smtp/reply.h"
#include "smtp/resend.h"

namespace pelory::smtp {
namespace {

// Holds what the parser left behind: done tells whether a reply was completed, and error is set
// when a line was rejected.
struct Parsed {
  bool done = false;
  Reply reply;
  std::optional<core::AppError> error;
};

// Feeds lines until the reply is complete or a line fails; later lines are not fed. If the lines
// run out after a "250-" line, done stays false and error stays empty.
Parsed parse(std::initializer_list<std::string_view> lines) {
  ReplyParser p;
  Parsed out;
  for (auto l : lines) {
    out.done = p.feed(l, out.reply, out.error);
    if (out.error || out.done) break;
  }
  return out;
}

// A hyphen after the code announces another line, and a blank ends the reply. A bare "250" also
// ends it, with an empty first line.
TEST(SmtpReply, LinesAndFirstLine) {
  auto one = parse({"250 2.0.0 Ok: queued as 42"});
  ASSERT_TRUE(one.done);
  EXPECT_EQ(one.reply.code, 250);
  EXPECT_EQ(one.reply.first_line(), "2.0.0 Ok: queued as 42");

  auto multi = parse({"250-first line", "250-second", "250 last"});
  ASSERT_TRUE(multi.done);
  EXPECT_EQ(multi.reply.lines.size(), 3u);
  EXPECT_EQ(multi.reply.first_line(), "first line");

  auto bare = parse({"250"});
  ASSERT_TRUE(bare.done);
  EXPECT_EQ(bare.reply.first_line(), "");
}

// The lines fail for different reasons: no full code, letters instead of digits, a wrong character
// after the code, or a code such as 650 or 150 that isn't accepted as a final reply. The last
// check shows that all lines of one reply must carry the same code.
TEST(SmtpReply, UnreadableLinesAreResponseErrors) {
  for (auto line : {"", "25", "abc hello", "250xhello", "650 six", "150 one"}) {
    auto r = parse({line});
    ASSERT_TRUE(r.error) << line;
    EXPECT_EQ(r.error->text().rfind("response error: ", 0), 0u) << line;
  }
  auto mixed = parse({"250-a", "251 b"});
  ASSERT_TRUE(mixed.error);
}

// The first digit picks the wording: 550 is permanent and 421 is transient. The code stays
// readable as a number next to the text, so callers needn't parse it back out.
TEST(SmtpReply, ErrorDescriptions) {
  Reply refused{550, {"5.1.1 <nobody@example.test>: Recipient address rejected"}};
  EXPECT_EQ(failure::from_reply(refused).text(),
            "permanent error (550): 5.1.1 <nobody@example.test>: Recipient address rejected");
  EXPECT_EQ(failure::from_reply(refused).reply_code(), 550);
  EXPECT_EQ(failure::from_reply(Reply{421, {"try later"}}).text(), "transient error (421): try later");
  EXPECT_EQ(failure::client("No compatible authentication mechanism was found").text(),
            "internal client error: No compatible authentication mechanism was found");
  EXPECT_EQ(failure::connection("connection timed out").text(), "Connection error: connection timed out");
  EXPECT_EQ(failure::shutdown().text(), "transport has been shut down");
  // Under a step, as the page sees it: the prefix, the step, the same text and the same code.
  const core::AppError at_test = at_step("test", failure::from_reply(Reply{535, {"5.7.8 bad credentials"}}));
  EXPECT_EQ(at_test.display(), "smtp: test: permanent error (535): 5.7.8 bad credentials");
  EXPECT_EQ(at_test.reply_code(), 535);
}

// Mechanism names match in any case, so "plain" is offered as PLAIN. The form "AUTH=XOAUTH2" adds
// to the list from the "AUTH" line and doesn't replace it.
TEST(SmtpReply, EhloCapabilities) {
  Reply ehlo{250, {"smtp.example.test Hello", "SIZE 1000", "STARTTLS", "AUTH plain LOGIN", "AUTH=XOAUTH2"}};
  auto caps = Capabilities::from_ehlo(ehlo);
  EXPECT_TRUE(caps.starttls);
  EXPECT_TRUE(caps.offers("PLAIN"));
  EXPECT_TRUE(caps.offers("LOGIN"));
  EXPECT_TRUE(caps.offers("XOAUTH2"));
  // The greeting line names the server, never a capability.
  auto none = Capabilities::from_ehlo(Reply{250, {"STARTTLS AUTH PLAIN"}});
  EXPECT_FALSE(none.starttls);
  EXPECT_TRUE(none.auth.empty());
}

TEST(SmtpReply, LoginPrompts) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL at the end as part of the view; a plain C string would be cut
  // there and the case would test nothing new.
  for (auto s : {"User Name"sv, "username:"sv, "USERNAME"sv, "User Name\0"sv})
    EXPECT_EQ(classify_login_challenge(s), LoginPrompt::user) << s;
  for (auto s : {"password"sv, "Password:"sv, "Password\0"sv})
    EXPECT_EQ(classify_login_challenge(s), LoginPrompt::password) << s;
  for (auto s : {"Login:"sv, "Pass"sv, ""sv}) EXPECT_EQ(classify_login_challenge(s), LoginPrompt::unknown) << s;
}

// The chunk size must be above 0, or the loop never advances. The same stuffer takes all chunks
// because it has to remember across calls whether it stands at the start of a line.
std::string stuff_in_chunks(std::string_view data, std::size_t chunk) {
  DotStuffer d;
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += chunk) d.feed(data.substr(i, chunk), out);
  d.finish(out);
  return out;
}

TEST(SmtpDotStuffing, LeadingDotsAndEnd) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ".\r\n"},
      {"a\r\n", "a\r\n.\r\n"},
      {"a", "a\r\n.\r\n"},
      {".start\r\nmid.dle\r\n.\r\n..two\r\n", "..start\r\nmid.dle\r\n..\r\n...two\r\n.\r\n"},
      {"x\r\n.", "x\r\n..\r\n.\r\n"},
  };
  // With chunk size 1 the CR, the LF and the dot arrive in separate calls. For "x\r\n." the dot
  // opens a line and is doubled, finish adds the missing line end, and then comes the closing
  // ".\r\n".
  for (const auto& c : cases)
    for (std::size_t chunk : {1u, 2u, 3u, 1000u}) EXPECT_EQ(stuff_in_chunks(c.in, chunk), c.out) << c.in << chunk;
}

// The fixed seed makes a failure repeatable. Drawing from five characters gives many line ends,
// lone CRs, lone LFs and dots at chunk edges. The reference result comes from a single feed of all
// the data.
TEST(SmtpDotStuffing, RandomChunkingGivesTheSameBytes) {
  std::mt19937 rng(7);
  std::string data;
  for (int i = 0; i < 20000; ++i) data += "ab.\r\n"[rng() % 5];
  std::string whole = stuff_in_chunks(data, data.size());
  for (std::size_t chunk : {1u, 7u, 64u, 4095u}) EXPECT_EQ(stuff_in_chunks(data, chunk), whole);
}

TEST(ResendBody, KeysOnlyWhenPresent) {
  OutgoingMessage m;
  m.from = "Alice <alice@example.test>";
  m.to = {"bob@example.test"};
  m.subject = "Hi";
  m.text = "hello";
  auto b = resend_send_body(m);
  ASSERT_TRUE(b.ok());
  // Comparing the dumped text also pins the order of the keys, which ordered_json keeps as
  // inserted.
  EXPECT_EQ(b.value().dump(), R"({"from":"Alice <alice@example.test>","to":["bob@example.test"],"subject":"Hi","text":"hello"})");

  // An HTML body that is set but empty is still sent, while an empty cc list leaves its key out.
  // Attachment data is passed on as given: "not base64!" isn't decoded or checked here.
  m.html = "";
  m.cc = {};
  m.bcc = {"c@example.test"};
  m.reply_to = "r@example.test";
  OutgoingAttachment given{"a.bin", "", "application/x-thing", "not base64!", "cid1"};
  m.attachments.push_back(given);
  auto b2 = resend_send_body(m);
  ASSERT_TRUE(b2.ok());
  auto& j = b2.value();
  EXPECT_FALSE(j.contains("cc"));
  EXPECT_EQ(j["bcc"], nlohmann::ordered_json::array({"c@example.test"}));
  EXPECT_EQ(j["html"], "");
  EXPECT_EQ(j["reply_to"], "r@example.test");
  EXPECT_EQ(j["attachments"][0].dump(),
            R"({"filename":"a.bin","content":"not base64!","content_type":"application/x-thing","content_id":"cid1"})");
}

// Without inline data the file at the path is read and encoded, so "hello" becomes "aGVsbG8=".
// Unset content type and content id leave no keys.
TEST(ResendBody, FileAttachmentIsReadAndEncoded) {
  std::string path = ::testing::TempDir() + "/resend-att.txt";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("hello", f);
    // Closing writes out the buffered text, which must be on disk before the body is made.
    std::fclose(f);
  }
  OutgoingMessage m{"a@example.test", {"b@example.test"}, {}, {}, "s", std::nullopt, "t", std::nullopt, {}};
  m.attachments.push_back({"h.txt", path, std::nullopt, std::nullopt, std::nullopt});
  auto b = resend_send_body(m);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value()["attachments"][0].dump(), R"({"filename":"h.txt","content":"aGVsbG8="})");

  // The path is read again on each call, so the same message now fails with an Io error.
  m.attachments[0].path = path + ".missing";
  auto missing = resend_send_body(m);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), core::ErrorKind::Io);
}

}  // namespace
}  // namespace pelory::smtp
