// The transport and smtp_send against a real SMTP server (aiosmtpd): every security mode, PLAIN and LOGIN,
// the received bytes against the built bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common.h"
#include "send/senders.h"
#include "send/sent_copy.h"
#include "servers/common/process.h"
#include "servers/sent_copies.h"
#include "servers/smtp/smtp_server.h"

namespace pelory::smtp {
namespace {

using namespace testing;

// One SmtpServer serves the whole suite: gtest calls SetUpTestSuite once before the fixture's
// first test and TearDownTestSuite once after its last. Messages delivered by one test stay
// visible to the next, so a test that counts them must start from the count it finds.
class AiosmtpdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::SmtpServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static test::SmtpServer* server_;
};
test::SmtpServer* AiosmtpdTest::server_ = nullptr;

// One row per security mode. port is a pointer to a member function and not a number, because
// kModes is initialised before the suite's server exists; (server_->*m.port)() asks for the real
// port inside the test. listener is the name the server should record with the message, which
// shows that the send went through the intended port.
struct Mode {
  const char* name;
  Security security;
  std::uint16_t (test::SmtpServer::*port)() const;
  const char* listener;
};
const Mode kModes[] = {
    {"ssl", Security::Ssl, &test::SmtpServer::smtps_port, "smtps"},
    {"starttls", Security::StartTls, &test::SmtpServer::submission_port, "submission"},
    {"none", Security::None, &test::SmtpServer::plain_port, "plain"},
};

TEST_F(AiosmtpdTest, TestConnectionInEveryMode) {
  for (const auto& m : kModes) {
    auto st = test::run_coro([&]() { return test_smtp_transport(config((server_->*m.port)(), m.security), quick()); });
    EXPECT_TRUE(st.ok()) << m.name << ": " << (st.ok() ? "" : st.error().display());
  }
}

TEST_F(AiosmtpdTest, SendDeliversTheBuiltBytesToEveryRecipient) {
  std::string att_path = ::testing::TempDir() + "/smtp-att.bin";
  {
    // The inner block closes the stream before build_message is given the path, so no buffered
    // tail is missing from the file. The byte is i * 7 modulo 256 (0, 7, 14 and so on); as 7 is
    // odd, 256 steps run through all 256 values, CR, LF and NUL among them.
    std::ofstream f(att_path, std::ios::binary);
    for (int i = 0; i < 300000; ++i) f.put(static_cast<char>(i * 7));
  }
  for (const auto& m : kModes) {
    // The server's list grows with each round, so a round waits for before + 1 messages and then
    // looks at the last one.
    std::size_t before = server_->messages().size();
    OutgoingMessage msg = small_message();
    msg.cc = {"carol@example.test"};
    msg.bcc = {"dave@example.test"};
    // The second line starts with a dot. SMTP doubles a leading dot on the wire and the receiver
    // takes it away again, so the later comparison of r.data with the built bytes covers both
    // directions.
    msg.html = "<p>Hi</p>\r\n.<p>dot</p>";
    msg.attachments.push_back({"data.bin", att_path, std::nullopt, std::nullopt, std::nullopt});
    auto built = build_message(msg);
    ASSERT_TRUE(built.ok());
    auto transport = test::run_coro([&]() { return build_smtp_transport(config((server_->*m.port)(), m.security), quick()); });
    ASSERT_TRUE(transport.ok());
    auto sent = test::run_coro([&]() { return transport.value().send(built.value()); });
    ASSERT_TRUE(sent.ok()) << m.name << ": " << sent.error().text();
    EXPECT_EQ(sent->code, 250);
    auto got = server_->wait_for_messages(before + 1);
    ASSERT_EQ(got.size(), before + 1) << m.name;
    const auto& r = got.back();
    EXPECT_EQ(r.listener, m.listener);
    EXPECT_EQ(r.mail_from, "alice@example.test");
    // Whole vectors are compared, so a missing, repeated or reordered recipient fails here: To
    // first, then Cc, then Bcc.
    EXPECT_EQ(r.rcpt_to, (std::vector<std::string>{"bob@example.test", "carol@example.test", "dave@example.test"}));
    EXPECT_EQ(r.auth_mechanism, "PLAIN");
    EXPECT_EQ(r.data, built.value().bytes()) << m.name;
    EXPECT_EQ(r.data.find("dave@"), std::string::npos);  // Bcc stays in the envelope
  }
}

TEST_F(AiosmtpdTest, SmtpSendAnswersTheAcceptanceText) {
  auto r = test::run_coro([&]() {
    return send::smtp_send(config(server_->submission_port(), Security::StartTls), small_message(), std::nullopt,
                           quick());
  });
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_TRUE(r.value().message_id);
  // rfind with position 0 can match only at the very start, which makes this a prefix test; the
  // queue id after the prefix may vary.
  EXPECT_EQ(r.value().message_id->rfind("2.0.0 Ok: queued as ", 0), 0u) << *r.value().message_id;
  // No copy was asked for (std::nullopt), so the field stays unset and the JSON leaves the key
  // out.
  EXPECT_FALSE(r.value().imap_appended);
  EXPECT_EQ(send_result_json(r.value()).dump().find("imapAppended"), std::string::npos);
}

TEST_F(AiosmtpdTest, SentCopyThatCannotBeMadeIsAWarningNotAFailure) {
  SaveToSent save{ImapConfig{"127.0.0.1", 1, "alice@example.test", "alicepass", Security::Ssl}, "Sent"};
  // The lambda is itself a coroutine, so its return type has to be written out. It keeps the
  // answer in sent while it waits for the copy to finish.
  auto r = test::run_coro([&]() -> asio::awaitable<core::Result<SendResult>> {
    auto sent = co_await send::smtp_send(config(server_->smtps_port(), Security::Ssl), small_message(), save, quick());
    // The copy runs on the pool's own threads after the answer; it must end before this io_context does.
    co_await pelory::test::sent_copies_settled();
    co_return sent;
  });
  // Sent all the same; the copy fails after the answer, which says nothing of it.
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_FALSE(r.value().imap_appended.has_value());
}

TEST_F(AiosmtpdTest, Failures) {
  // prefix is matched against the start of the error's display, so the wording after it may vary:
  // "permanent error (5" accepts any 5xx code for the empty user.
  struct Case {
    const char* name;
    SmtpConfig cfg;
    std::string prefix;
  } cases[] = {
      {"wrong password", config(server_->submission_port(), Security::StartTls, "alice@example.test", "nope"),
       "smtp: test: permanent error (535): "},
      {"empty user", config(server_->plain_port(), Security::None, "", ""), "smtp: test: permanent error (5"},
      {"ssl to a plain port", config(server_->plain_port(), Security::Ssl), "smtp: test: tls error: "},
      {"nobody listens", config(test::free_port(), Security::None), "smtp: test: Connection error: "},
      {"unknown host", config(25, Security::None, "a", "b", "no-such-host.invalid"),
       "smtp: test: Connection error: could not resolve to any supported address"},
  };
  for (const auto& c : cases) {
    auto st = test::run_coro([&]() { return test_smtp_transport(c.cfg, quick()); });
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().display().rfind(c.prefix, 0), 0u) << c.name << ": " << st.error().display();
  }
}

// Both calls name port 1. Had smtp_send connected first, the error would speak of the connection
// and not of the missing body or the bad address.
TEST_F(AiosmtpdTest, SendBuildErrorsComeBeforeAnyConnection) {
  OutgoingMessage none = small_message();
  none.text.reset();
  auto r = test::run_coro([&]() { return send::smtp_send(config(1, Security::None), none, std::nullopt, quick()); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "smtp: message must have html or text body");

  OutgoingMessage bad = small_message();
  bad.to = {"not an address"};
  auto r2 = test::run_coro([&]() { return send::smtp_send(config(1, Security::None), bad, std::nullopt, quick()); });
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().display().rfind("smtp: parse to: ", 0), 0u) << r2.error().display();
}

// This needs a server of its own, because PLAIN must be turned off before it starts. The
// connection test signs in but delivers no mail, so the message from smtp_send is the only one in
// the list and got[0] is the one to check.
TEST(AiosmtpdLoginOnly, LoginIsUsedWhenPlainIsNotOffered) {
  test::SmtpServerOptions opts;
  opts.offer_plain = false;
  test::SmtpServer server(opts);
  auto st = test::run_coro([&]() { return test_smtp_transport(config(server.submission_port(), Security::StartTls), quick()); });
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().display());
  auto r = test::run_coro([&]() {
    return send::smtp_send(config(server.smtps_port(), Security::Ssl), small_message(), std::nullopt, quick());
  });
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto got = server.wait_for_messages(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].auth_mechanism, "LOGIN");
}

}  // namespace
}  // namespace pelory::smtp
