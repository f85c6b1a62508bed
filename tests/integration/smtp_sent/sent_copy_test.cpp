// smtp_send and resend_send with a Sent copy: the message goes to aiosmtpd (or the Resend stand-in), the copy to a
// real Dovecot through a pool of the test's own. The send answers once the server accepted the message and the copy
// follows on its own; it is read back over IMAP and compared with what the SMTP server received. A failed copy
// leaves the send a success and writes one warning.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "core/log.h"
#include "imap/ops/messages.h"
#include "imap_test_support.h"
#include "servers/common/process.h"
#include "servers/coro.h"
#include "servers/sent_copies.h"
#include "servers/dovecot/dovecot.h"
#include "servers/smtp/smtp_server.h"
#include "send/senders.h"
#include "send/sent_copy.h"
#include "servers/test_tls.h"

namespace pelory::smtp {
namespace {

using imap::test::Client;
using pelory::test::Dovecot;
using pelory::test::run_coro;

const std::string kTls = std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/tls/";
// One account for both the SMTP login and the mailbox, so each count of Sent below reads this
// user's folder.
constexpr const char* kUser = "alice@example.test";

// The servers and the log are started once and shared by the tests, so mails, copies and log lines
// pile up from one test to the next. A test therefore takes its counts before it sends and expects
// them to grow by a known number. Each send runs inside a coroutine with its own Client, whose
// pool is put in place for the copy. The test then waits for the copies to settle before it looks
// at the mailbox or the log.
class SentCopy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logs_ = std::make_unique<pelory::test::TempDir>("pelory-sent-logs");
    ASSERT_TRUE(log::start({.dir = logs_->path(), .clock = {}}));
    dovecot_ = std::make_unique<Dovecot>();
    smtp_ = std::make_unique<pelory::test::SmtpServer>();
    auto started = pelory::test::start_https_stand_in(
        PELORY_TEST_API_SERVER, {"--log", (logs_->path() / "api.jsonl").string()}, logs_->path() / "api.log",
        "the HTTPS API stand-in", kTls + "server.crt", kTls + "server.key");
    // The port is needed by resend() for as long as the suite runs, while the child process moves
    // into api_, which teardown stops.
    api_port_ = started.port;
    api_ = std::make_unique<pelory::test::Child>(std::move(started.child));
  }
  static void TearDownTestSuite() {
    if (api_) api_->stop(SIGTERM, std::chrono::seconds(2));
    api_.reset();
    smtp_.reset();
    dovecot_.reset();
    logs_.reset();
  }

  // Only Security::None selects the plain port. The default goes to the port where TLS starts with
  // the connection.
  static ImapConfig imap(Security security = Security::Ssl) {
    return {Dovecot::host(), security == Security::None ? dovecot_->imap_port() : dovecot_->imaps_port(), kUser,
            "alicepass", security};
  }
  static SmtpConfig smtp() { return {"127.0.0.1", smtp_->submission_port(), kUser, "alicepass", Security::StartTls}; }
  static TransportSettings transport() {
    TransportSettings s;
    s.connect = std::chrono::seconds(5);
    s.reply = std::chrono::seconds(10);
    s.tls = pelory::test::test_ca_tls();
    return s;
  }
  // Built on each call because the port is known only once the suite's set-up has run.
  static ResendSettings resend() {
    ResendSettings s;
    s.origin = "https://127.0.0.1:" + std::to_string(api_port_) + "/ok";
    s.ca_file = kTls + "ca.crt";
    return s;
  }
  // Reads the file afresh each time, so a later call also sees the lines written in between. A
  // file that can't be opened gives an empty list, and so a count of 0.
  static std::vector<std::string> log_lines() {
    std::ifstream in(logs_->path() / "Pelory.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Counts lines, not occurrences, that hold the piece anywhere. Callers can pass just the start
  // of a message and leave out the part that varies, such as a queue id.
  static std::size_t count_lines(const std::string& piece) {
    auto lines = log_lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(piece) != std::string::npos; }));
  }

  // Static because GoogleTest builds a new fixture object for each test, while these must outlast
  // them all.
  static std::unique_ptr<pelory::test::TempDir> logs_;
  static std::unique_ptr<Dovecot> dovecot_;
  static std::unique_ptr<pelory::test::SmtpServer> smtp_;
  static std::unique_ptr<pelory::test::Child> api_;
  static std::uint16_t api_port_;
};
std::unique_ptr<pelory::test::TempDir> SentCopy::logs_;
std::unique_ptr<Dovecot> SentCopy::dovecot_;
std::unique_ptr<pelory::test::SmtpServer> SentCopy::smtp_;
std::unique_ptr<pelory::test::Child> SentCopy::api_;
std::uint16_t SentCopy::api_port_ = 0;

// The copies go through the test's pool (its CA, its throttle) while it lives.
struct PoolInPlace {
  // Only the address is handed over, so the pool must outlive this object. The tests declare it
  // after the Client: locals are destroyed in reverse order, and the pool is taken out of use
  // before it goes away.
  explicit PoolInPlace(imap::ConnectionPool& pool) {
    send::use_sent_copy_pool(&pool);
  }
  ~PoolInPlace() { send::use_sent_copy_pool(nullptr); }
};

OutgoingMessage message(const std::string& subject) {
  OutgoingMessage m;
  m.from = "Alice <alice@example.test>";
  m.to = {"bob@example.test"};
  // A Bcc address must not show up in the message itself; the first test searches the stored copy
  // for it.
  m.bcc = {"hidden@example.test"};
  m.subject = subject;
  // The lone dot would end the SMTP DATA phase early if it were sent without dot-stuffing. The
  // literal is split before the last "e" because a hex escape takes in every hex digit that
  // follows, so \x9f and e would merge into one value too large for a char.
  m.text = "Hello Bob\r\n.a line that starts with a dot\r\n.\r\nGr\xc3\xbc\xc3\x9f" "e";
  m.html = "<p>Hello</p>";
  m.attachments.push_back({"note.txt", "", std::string("text/plain"), std::string("aGVsbG8K"), std::nullopt});
  return m;
}

// The newest message of a folder: its whole bytes and its flags, as Dovecot gives them back.
struct Stored {
  // Empty when the FETCH answer carries no body.
  std::string bytes;
  std::vector<std::string> flags;
};
// Wraps select and fetch into one operation, so both run on the same pooled session. A failure at
// either step comes back as the Result's error.
core::Task<core::Result<Stored>> newest(imap::ConnectionPool& pool, ImapConfig config, std::string folder) {
  imap::SessionOperation<Stored> op = [folder](imap::Session& s) -> core::Task<core::Result<Stored>> {
    // UID FETCH works on the selected folder, so this has to come first.
    auto selected = co_await imap::select_folder(s, folder);
    if (!selected) co_return std::move(selected).error();
    // The star stands for the highest UID in the folder, which is the message added last. PEEK
    // matters: a plain BODY[] fetch would set \Seen itself, and the tests could no longer tell
    // whether the copy was stored with it.
    auto cmd = imap::codec::CommandBuilder(s.next_tag()).word("UID FETCH * (FLAGS BODY.PEEK[])").build();
    if (!cmd) co_return std::move(cmd).error();
    std::optional<Stored> out;
    // Called with each decoded piece of the reply; whatever is not a FETCH item is handed back as
    // not_mine. It writes through a reference to out, which stays valid because this coroutine is
    // suspended in run() meanwhile.
    imap::DataSink sink = [&out](imap::codec::Decoded& d) {
      auto* f = std::get_if<imap::codec::FetchItem>(&d);
      if (!f) return imap::Take::not_mine;
      // The answer names the section BODY[] even though the request said BODY.PEEK[].
      const imap::codec::FetchSection* body = f->section("BODY[]");
      out.emplace(Stored{body && body->bytes ? *body->bytes : "", f->flags.value_or(std::vector<std::string>{})});
      return imap::Take::taken;
    };
    auto reply = co_await s.run(std::move(cmd).value(), std::move(sink));
    if (!reply) co_return std::move(reply).error();
    // In an empty folder the command can succeed without any FETCH item; that becomes an error,
    // not an empty message.
    if (!out) co_return core::AppError::imap("no FETCH answer");
    co_return std::move(*out);
  };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

bool has(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Follows one message along both roads, to the SMTP server and into Sent, and compares the two
// results byte for byte.
TEST_F(SentCopy, SmtpSendKeepsTheBytesTheServerReceivedWithSeen) {
  const std::size_t mails = smtp_->messages().size();
  const std::size_t copies = dovecot_->message_count(kUser, "Sent");
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    PoolInPlace in_place(c.pool);
    std::optional<SaveToSent> save = SaveToSent{imap(), "Sent"};
    auto r = co_await send::smtp_send(smtp(), message("Copy kept"), save, transport());
    CO_ASSERT_MSG(r.ok(), r.error().display());
    // Answered as soon as the server accepted: the copy has not begun, and the answer says nothing of it.
    EXPECT_EQ(c.tap->count("APPEND"), 0u);
    // The copy is already counted as in flight though no APPEND has gone out. Keep these checks
    // free of co_await: a suspension here could let the copy start.
    EXPECT_EQ(send::sent_copies_in_flight(), 1u);
    EXPECT_FALSE(r.value().imap_appended.has_value());
    // The key is left out of the JSON altogether, not written as null or false.
    EXPECT_EQ(send_result_json(r.value()).dump().find("imapAppended"), std::string::npos);
    co_await pelory::test::sent_copies_settled();
    EXPECT_EQ(c.tap->count("APPEND"), 1u);
    // rfind with position 0 tests for a prefix. The text stops at the brace because the literal's
    // size after it depends on the rendered message.
    EXPECT_EQ(c.tap->commands().back().rfind("APPEND \"Sent\" (\\Seen) {", 0), 0u) << c.tap->commands().back();

    // Waits for the new mail to be there; the size check then guards got.back() and shows that
    // exactly one arrived.
    auto got = smtp_->wait_for_messages(mails + 1);
    CO_ASSERT(got.size() == mails + 1);
    auto copy = co_await newest(c.pool, imap(), "Sent");
    CO_ASSERT_MSG(copy.ok(), copy.error().display());
    // The very bytes the SMTP server received (dot-stuffing undone by it), with \Seen.
    EXPECT_EQ(copy->bytes, got.back().data);
    // Equality alone would also hold for two empty strings, so the content is checked as well.
    EXPECT_NE(copy->bytes.find("Subject: Copy kept\r\n"), std::string::npos);
    EXPECT_EQ(copy->bytes.find("hidden@"), std::string::npos);
    EXPECT_TRUE(has(copy->flags, "\\Seen"));
  });
  EXPECT_EQ(dovecot_->message_count(kUser, "Sent"), copies + 1);
  // An absolute count, unlike those in the other tests: it relies on this test running before the
  // others that call smtp_send.
  EXPECT_EQ(count_lines("[pelory_lib::commands][INFO] smtp_send ok: id=Some(\"2.0.0 Ok: queued as "), 1u);
  EXPECT_EQ(count_lines("[pelory_lib::smtp::transport][INFO] Sent copy kept in Sent"), 1u);
}

// One row is refused by the IMAP server, the other by the configuration check. Both must end
// alike, with a successful send and a warning.
TEST_F(SentCopy, FailedCopiesAreOnlyAWarning) {
  struct Row {
    std::string name;
    SaveToSent save;
    std::string warning;  // the whole message of the WARN line
  } rows[] = {
      {"missing folder", {imap(), "Nope"},
       "APPEND to Sent folder Nope failed: imap: append to Nope: no response: [TRYCREATE] Mailbox doesn't exist: Nope"},
      {"plain IMAP", {imap(Security::None), "Sent"},
       "APPEND to Sent folder Sent failed: config: Plain IMAP is not supported — choose SSL or STARTTLS"},
  };
  // The counts are taken anew for each row, since the second row starts from what the first one
  // left behind.
  for (const Row& row : rows) {
    const std::size_t mails = smtp_->messages().size();
    const std::size_t copies = dovecot_->message_count(kUser, "Sent");
    const std::size_t warnings = count_lines("[pelory_lib::smtp::transport][WARN] " + row.warning);
    run_coro([&]() -> asio::awaitable<void> {
      Client c(co_await asio::this_coro::executor);
      PoolInPlace in_place(c.pool);
      std::optional<SaveToSent> save = row.save;
      auto r = co_await send::smtp_send(smtp(), message("Copy lost"), save, transport());
      CO_ASSERT_MSG(r.ok(), r.error().display());
      // The wait has to happen inside the coroutine: the copy uses c.pool, which ends with this
      // scope, and the warning comes only after the attempt failed.
      co_await pelory::test::sent_copies_settled();
    });
    // Delivered all the same; no copy anywhere; one warning naming the folder.
    EXPECT_EQ(smtp_->wait_for_messages(mails + 1).size(), mails + 1) << row.name;
    // Also shows that a copy meant for Nope does not land in Sent instead.
    EXPECT_EQ(dovecot_->message_count(kUser, "Sent"), copies) << row.name;
    // Prefix: Dovecot may add to its refusal text.
    EXPECT_EQ(count_lines("[pelory_lib::smtp::transport][WARN] " + row.warning), warnings + 1) << row.name;
  }
}

TEST_F(SentCopy, NoCopyAskedForMeansNoImapWork) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    PoolInPlace in_place(c.pool);
    auto r = co_await send::smtp_send(smtp(), message("No copy"), std::nullopt, transport());
    CO_ASSERT_MSG(r.ok(), r.error().display());
    EXPECT_FALSE(r.value().imap_appended.has_value());
    // Stricter than counting APPENDs: even a login without any further command would fail this.
    EXPECT_EQ(c.pool.sign_ins(), 0u);
  });
}

// Here only the subject and the flag of the copy are checked, with no byte comparison against what
// the server received. A second send, to a folder that doesn't exist, covers the failure on the
// same pool.
TEST_F(SentCopy, ResendSendKeepsItsOwnRenderingWithSeen) {
  const std::size_t copies = dovecot_->message_count(kUser, "Sent");
  // The Resend path logs under smtp::resend, not smtp::transport, so the piece differs from the
  // one in the SMTP tests.
  const std::size_t warnings = count_lines("[pelory_lib::smtp::resend][WARN] APPEND to Sent folder Nope failed: ");
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    PoolInPlace in_place(c.pool);
    std::optional<SaveToSent> save = SaveToSent{imap(), "Sent"};
    auto r = co_await send::resend_send("re_key", message("Through the API"), save, std::nullopt, resend());
    CO_ASSERT_MSG(r.ok(), r.error().display());
    EXPECT_FALSE(r.value().imap_appended.has_value());
    co_await pelory::test::sent_copies_settled();
    auto copy = co_await newest(c.pool, imap(), "Sent");
    CO_ASSERT_MSG(copy.ok(), copy.error().display());
    EXPECT_NE(copy->bytes.find("Subject: Through the API\r\n"), std::string::npos);
    EXPECT_TRUE(has(copy->flags, "\\Seen"));

    std::optional<SaveToSent> missing = SaveToSent{imap(), "Nope"};
    auto lost = co_await send::resend_send("re_key", message("Through the API"), missing, std::nullopt, resend());
    CO_ASSERT_MSG(lost.ok(), lost.error().display());
    co_await pelory::test::sent_copies_settled();
  });
  // Two sends but one more copy, as the second one named the missing folder.
  EXPECT_EQ(dovecot_->message_count(kUser, "Sent"), copies + 1);
  EXPECT_EQ(count_lines("[pelory_lib::smtp::resend][WARN] APPEND to Sent folder Nope failed: imap: append to Nope: "),
            warnings + 1);
}

// Last: Dovecot slows every sign-in from this address for a while after a refused one.
TEST_F(SentCopy, RefusedSignInIsAWarningToo) {
  const std::string warning =
      "[pelory_lib::smtp::transport][WARN] APPEND to Sent folder Sent failed: imap: login: no response: "
      "[AUTHENTICATIONFAILED] Authentication failed.";
  const std::size_t before = count_lines(warning);
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    PoolInPlace in_place(c.pool);
    // Only the IMAP account is wrong. The SMTP login still uses smtp(), so the message itself is
    // accepted.
    std::optional<SaveToSent> save =
        SaveToSent{{Dovecot::host(), dovecot_->imaps_port(), "bob@example.test", "not-bobs", Security::Ssl}, "Sent"};
    auto r = co_await send::smtp_send(smtp(), message("Copy refused"), save, transport());
    CO_ASSERT_MSG(r.ok(), r.error().display());
    co_await pelory::test::sent_copies_settled();
  });
  EXPECT_EQ(count_lines(warning), before + 1);
  // Searches the whole log and not just the warning, so the password would be noticed in whichever
  // line it appeared.
  for (const std::string& l : log_lines()) EXPECT_EQ(l.find("not-bobs"), std::string::npos) << l;
}

}  // namespace
}  // namespace pelory::smtp
