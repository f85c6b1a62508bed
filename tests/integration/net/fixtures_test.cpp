// The real-server fixtures themselves: they start, take seeded mail, serve it, and stop leaving nothing behind.
#include <gtest/gtest.h>

#include <regex>

#include <asio/this_coro.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "dialogue.h"
#include "servers/common/process.h"
#include "servers/coro.h"
#include "servers/dovecot/dovecot.h"
#include "servers/smtp/smtp_server.h"
#include "servers/test_tls.h"

namespace pelory::net {
namespace {

using namespace std::chrono_literals;
using test::imap;
using test::run_coro;

// Checks the Dovecot and SMTP servers that stand behind network tests, by talking to them over
// net::Stream. A test owns the servers it starts, so no mail or port is shared between tests. The
// Dovecot test seeds mail through the fixture, reads it back over IMAP, then stops the server and
// looks for leftovers. The SMTP tests hold their dialogue inside run_coro and compare what the
// server recorded after it returns. These limits apply to the streams opened here.
Limits limits() {
  Limits l;
  l.connect = 5s;
  l.handshake = 5s;
  l.read_idle = 20s;
  return l;
}

// Gives the first capture group of the first line that matches, so the pattern needs a group. With
// "MESSAGES (\d+)" the line "* STATUS INBOX (MESSAGES 1000 UNSEEN 500)" gives "1000".
std::string field(const std::vector<std::string>& lines, const std::string& pattern) {
  std::regex re(pattern);
  std::smatch m;
  for (const auto& l : lines)
    if (std::regex_search(l, m, re)) return m[1];
  // No match gives an empty string, which fails a comparison with a number instead of throwing.
  return {};
}

TEST(DovecotFixture, SeedsServesAndStopsClean) {
  auto dovecot = std::make_unique<test::Dovecot>();
  // Pid and port are taken while the server runs, because the checks after stop() need them.
  const pid_t pid = dovecot->pid();
  const auto imaps = dovecot->imaps_port();

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(dovecot->seed_generated("bob@example.test", "INBOX", 1000), 1000u);
  auto seeded_in = std::chrono::steady_clock::now() - started;
  EXPECT_LT(seeded_in, 10s) << "seeding writes files directly; it should take well under a second";

  // One message with every kind of flag and a fixed internal date, in a folder that does not exist yet.
  const auto date = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + 7h + 8min + 9s;
  test::TestMessage tm;
  tm.subject = "Flagged one";
  // The folder is created by the seeding itself; the result counts the messages written by this
  // call.
  EXPECT_EQ(dovecot->seed("bob@example.test", "Projects/2024",
                          {{test::make_message(tm), {"\\Flagged", "\\Answered", "$Important"}, date}}),
            1u);

  // Still 1000 after the second seeding, which went to another folder.
  EXPECT_EQ(dovecot->message_count("bob@example.test", "INBOX"), 1000u);

  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor, limits(), test::test_ca_tls());
    auto connected = co_await s.connect_tls("localhost", imaps);
    CO_ASSERT_MSG(connected.ok(), connected.error().text());
    LineReader r(s, 1 << 20);
    auto greeting = co_await r.read_line();
    CO_ASSERT(greeting.ok());
    auto login = co_await imap(s, r, "a1", "LOGIN bob@example.test bobpass");
    // The && keeps back() from being called on an empty answer.
    CO_ASSERT(!login.empty() && login.back().rfind("a1 OK", 0) == 0);

    auto status = co_await imap(s, r, "a2", "STATUS INBOX (MESSAGES UNSEEN)");
    EXPECT_EQ(field(status, R"(MESSAGES (\d+))"), "1000");
    // Half of the 1000 generated messages are seeded as read; message 1000 is one of those, as its
    // \Seen flag shows further down.
    EXPECT_EQ(field(status, R"(UNSEEN (\d+))"), "500");

    auto list = co_await imap(s, r, "a3", R"(LIST "" "*" RETURN (SPECIAL-USE))");
    // The folder roles are attributes that begin with a backslash, which is doubled here for C++.
    for (const char* use : {"\\Sent", "\\Drafts", "\\Trash", "\\Junk", "\\Archive"})
      EXPECT_TRUE(test::any_line_has(list, use)) << use;
    // The leading space ties the match to the start of the folder name, just after the hierarchy
    // delimiter.
    EXPECT_TRUE(test::any_line_has(list, " Projects/2024")) << "a seeded folder that did not exist";

    auto select = co_await imap(s, r, "a4", "SELECT INBOX");
    EXPECT_TRUE(test::any_line_has(select, "* 1000 EXISTS"));
    // BODY.PEEK reads the header without setting \Seen, so the flag found next comes from the
    // seeding and not from this fetch.
    auto last = co_await imap(s, r, "a5", "FETCH 1000 (FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
    EXPECT_TRUE(test::any_line_has(last, "\\Seen"));
    EXPECT_TRUE(test::any_line_has(last, "Subject: Message 1000"));

    auto sel2 = co_await imap(s, r, "a6", "SELECT Projects/2024");
    EXPECT_TRUE(test::any_line_has(sel2, "* 1 EXISTS"));
    auto one = co_await imap(s, r, "a7", "FETCH 1 (FLAGS INTERNALDATE)");
    EXPECT_TRUE(test::any_line_has(one, "\\Flagged")) << one.front();
    EXPECT_TRUE(test::any_line_has(one, "\\Answered"));
    EXPECT_TRUE(test::any_line_has(one, "$Important"));
    // \Seen was not among the seeded flags, and fetching flags and date does not set it.
    EXPECT_FALSE(test::any_line_has(one, "\\Seen"));
    // The date was built as UTC midnight of 5 March 2024 plus 7 h, 8 min and 9 s, hence 07:08:09
    // with offset +0000.
    EXPECT_TRUE(test::any_line_has(one, "INTERNALDATE \"05-Mar-2024 07:08:09 +0000\"")) << one.front();
    co_await imap(s, r, "a8", "LOGOUT");
    co_await s.close();
  });

  dovecot->stop();
  EXPECT_FALSE(dovecot->running());
  // The server's pid is used as a process group id, so a child that outlived its parent would
  // still be listed.
  EXPECT_TRUE(test::process_group_members(pid).empty()) << "a Dovecot process outlived stop()";
  EXPECT_FALSE(test::wait_for_port("127.0.0.1", imaps, 50ms));
  // Copied before reset(), since the object that knows the directory is gone when its removal is
  // checked.
  const auto root = dovecot->root();
  dovecot.reset();
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(DovecotFixture, TwoInstancesSideBySide) {
  // Both live at the same time, so ports and directories have to differ for the second to start
  // beside the first.
  test::Dovecot a, b;
  EXPECT_NE(a.imaps_port(), b.imaps_port());
  EXPECT_NE(a.root(), b.root());
  a.seed_generated("alice@example.test", "INBOX", 3);
  EXPECT_EQ(a.message_count("alice@example.test"), 3u);
  // The same user exists in both servers; a count of 0 here shows that their mail stores are
  // apart.
  EXPECT_EQ(b.message_count("alice@example.test"), 0u);
}

class SmtpFixture : public ::testing::Test {
 protected:
  // Sends one message over a session that may already be authenticated, and gives the last reply.
  // A step that is refused ends it early with the command's name in front, as in "RCPT: 550 ...",
  // so the caller's check for a leading "250" fails and prints where it stopped.
  static asio::awaitable<std::string> send_one(Stream& s, LineReader& r, const std::string& from,
                                               const std::string& to, const std::string& data) {
    std::string a = co_await test::smtp(s, r, "MAIL FROM:<" + from + ">");
    if (a.rfind("250", 0) != 0) co_return "MAIL: " + a;
    a = co_await test::smtp(s, r, "RCPT TO:<" + to + ">");
    if (a.rfind("250", 0) != 0) co_return "RCPT: " + a;
    a = co_await test::smtp(s, r, "DATA");
    // DATA is answered by 354, the go-ahead for the text; 250 comes after the text has been taken.
    if (a.rfind("354", 0) != 0) co_return "DATA: " + a;
    // The data must end in CRLF and have its leading dots doubled already: the "." appended here
    // has to stand on a line of its own to end the message.
    a = co_await test::smtp(s, r, data + ".");
    co_return a;
  }
};

TEST_F(SmtpFixture, ImplicitTlsWithPlainAuthIsRecorded) {
  test::SmtpServer server;
  // The second dot is the doubling SMTP asks of the sender; the server has to take one away and
  // record ".leading dot".
  const std::string data = "Subject: hi\r\n\r\n..leading dot\r\nbody\r\n";
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor, limits(), test::test_ca_tls());
    auto connected = co_await s.connect_tls("localhost", server.smtps_port());
    CO_ASSERT_MSG(connected.ok(), connected.error().text());
    LineReader r(s);
    // The server speaks first, so the 220 is read without sending a command.
    EXPECT_EQ((co_await test::smtp_reply(r)).rfind("220", 0), 0u);
    auto ehlo = co_await test::smtp(s, r, "EHLO [127.0.0.1]");
    EXPECT_NE(ehlo.find("AUTH LOGIN PLAIN"), std::string::npos) << ehlo;
    EXPECT_EQ(ehlo.find("STARTTLS"), std::string::npos);
    // The length is given because the literal starts with a NUL, at which a plain conversion would
    // stop and give an empty string. It adds up as 1 + 18 for the user, 1 + 9 for the password:
    // 29.
    auto auth = co_await test::smtp(s, r, "AUTH PLAIN " + test::base64(std::string("\0alice@example.test\0alicepass", 29)));
    EXPECT_EQ(auth.rfind("235", 0), 0u) << auth;
    auto done = co_await send_one(s, r, "alice@example.test", "bob@example.test", data);
    EXPECT_EQ(done.rfind("250", 0), 0u) << done;
    co_await test::smtp(s, r, "QUIT");
  });
  auto mails = server.wait_for_messages(1);
  // Fatal, because mails[0] below needs an element.
  ASSERT_EQ(mails.size(), 1u) << server.log();
  EXPECT_EQ(mails[0].listener, "smtps");
  EXPECT_TRUE(mails[0].tls);
  EXPECT_EQ(mails[0].mail_from, "alice@example.test");
  EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{"bob@example.test"});
  EXPECT_EQ(mails[0].auth_user, "alice@example.test");
  EXPECT_EQ(mails[0].auth_mechanism, "PLAIN");
  EXPECT_EQ(mails[0].data, "Subject: hi\r\n\r\n.leading dot\r\nbody\r\n") << "dot-unstuffed, CRLF kept";
}

TEST_F(SmtpFixture, SubmissionRequiresStartTlsThenTakesLogin) {
  test::SmtpServer server;
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor, limits(), test::test_ca_tls());
    auto connected = co_await s.connect("127.0.0.1", server.submission_port());
    CO_ASSERT_MSG(connected.ok(), connected.error().text());
    LineReader r(s);
    EXPECT_EQ((co_await test::smtp_reply(r)).rfind("220", 0), 0u);
    auto ehlo = co_await test::smtp(s, r, "EHLO [127.0.0.1]");
    EXPECT_NE(ehlo.find("STARTTLS"), std::string::npos) << ehlo;
    // MAIL before the upgrade must be turned down with 530, and the session must go on to
    // STARTTLS.
    auto early = co_await test::smtp(s, r, "MAIL FROM:<alice@example.test>");
    EXPECT_EQ(early.rfind("530", 0), 0u) << early;
    auto go = co_await test::smtp(s, r, "STARTTLS");
    EXPECT_EQ(go.rfind("220", 0), 0u) << go;
    // Drops what was read ahead in the clear, so that the next replies come from the TLS session.
    r.discard();
    auto up = co_await s.upgrade_to_tls("127.0.0.1");
    CO_ASSERT_MSG(up.ok(), up.error().text());
    // What the server announced before TLS no longer counts, so EHLO is repeated and AUTH is
    // looked for in the new answer.
    ehlo = co_await test::smtp(s, r, "EHLO [127.0.0.1]");
    EXPECT_NE(ehlo.find("AUTH"), std::string::npos) << ehlo;
    // AUTH LOGIN asks twice with 334, first for the user and then for the password, both sent in
    // base64; 235 accepts them.
    auto user = co_await test::smtp(s, r, "AUTH LOGIN");
    EXPECT_EQ(user.rfind("334", 0), 0u);
    auto pass = co_await test::smtp(s, r, test::base64("bob@example.test"));
    EXPECT_EQ(pass.rfind("334", 0), 0u);
    auto ok = co_await test::smtp(s, r, test::base64("bobpass"));
    EXPECT_EQ(ok.rfind("235", 0), 0u) << ok;
    auto done = co_await send_one(s, r, "bob@example.test", "alice@example.test", "Subject: x\r\n\r\ny\r\n");
    EXPECT_EQ(done.rfind("250", 0), 0u) << done;
  });
  auto mails = server.wait_for_messages(1);
  ASSERT_EQ(mails.size(), 1u) << server.log();
  EXPECT_EQ(mails[0].listener, "submission");
  EXPECT_TRUE(mails[0].tls);
  EXPECT_EQ(mails[0].auth_mechanism, "LOGIN");
}

TEST_F(SmtpFixture, LoginOnlyModeAndWrongPassword) {
  test::SmtpServer server({.offer_plain = false});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor, limits(), test::test_ca_tls());
    auto connected = co_await s.connect("127.0.0.1", server.plain_port());
    CO_ASSERT_MSG(connected.ok(), connected.error().text());
    LineReader r(s);
    co_await test::smtp_reply(r);
    auto ehlo = co_await test::smtp(s, r, "EHLO [127.0.0.1]");
    // The newline right after LOGIN shows that no further mechanism follows on that line; "250-"
    // marks it as not the last line of the reply.
    EXPECT_NE(ehlo.find("250-AUTH LOGIN\n"), std::string::npos) << ehlo;
    EXPECT_EQ(ehlo.find("PLAIN"), std::string::npos);
    EXPECT_EQ(ehlo.find("STARTTLS"), std::string::npos) << "the plain listener offers no TLS";
    co_await test::smtp(s, r, "AUTH LOGIN");
    co_await test::smtp(s, r, test::base64("alice@example.test"));
    auto refused = co_await test::smtp(s, r, test::base64("wrong"));
    EXPECT_EQ(refused.rfind("535", 0), 0u) << refused;
  });
  // The refused login was the end of the dialogue, so nothing may have been recorded.
  EXPECT_TRUE(server.messages().empty());
}

TEST_F(SmtpFixture, StopsCleanly) {
  auto server = std::make_unique<test::SmtpServer>();
  // Read before stop(), to check afterwards that nobody listens there any more.
  const auto port = server->smtps_port();
  EXPECT_TRUE(server->running());
  auto t0 = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_FALSE(server->running());
  EXPECT_FALSE(test::wait_for_port("127.0.0.1", port, 50ms));
}

}  // namespace
}  // namespace pelory::net
