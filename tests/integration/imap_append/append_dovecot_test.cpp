// APPEND and the message-file import against a real Dovecot. What the server stored is read back over IMAP
// (BODY.PEEK[], FLAGS, INTERNALDATE, RFC822.SIZE), so every check is of the server's own copy.
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "imap/ops/append.h"
#include "imap/ops/messages.h"
#include "imap_test_support.h"
#include "servers/common/process.h"
#include "servers/coro.h"
#include "servers/dovecot/dovecot.h"

namespace pelory::imap {
namespace {

using pelory::test::Dovecot;
using pelory::test::run_coro;
using test::Client;

// Spaces, quotes and a backslash: within an IMAP quoted string each quote and backslash needs a
// backslash before it, or the name would end early.
const std::string kOdd = "Odd \"name\" \\ here";

// One server for the suite, and the tests leave what they append. Message counts are therefore
// compared with a count taken just before, not with fixed numbers.
class DovecotAppend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<Dovecot>();
    // Seeding one message makes sure the folder with the odd name exists before a test appends to
    // it.
    server_->seed_generated("alice@example.test", kOdd, 1);
  }
  static void TearDownTestSuite() { server_.reset(); }

  static ImapConfig ssl() {
    return {Dovecot::host(), server_->imaps_port(), "alice@example.test", "alicepass", Security::Ssl};
  }

  static std::unique_ptr<Dovecot> server_;
};
std::unique_ptr<Dovecot> DovecotAppend::server_;

// A message as the MIME writer makes them: CRLF line ends, an old Date, 8-bit text, a line of a lone dot and
// one that starts with "From ".
std::string crlf_message(const std::string& subject) {
  // The literal is split before "e" because "e" is a hex digit and would be read as part of the
  // \x9f escape. The lone dot would end a message in SMTP and "From " is often quoted in mbox
  // files; an IMAP literal is counted in bytes, so neither may be altered.
  return "From: Alice <alice@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject +
         "\r\nDate: Mon, 1 Jan 2001 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "Gr\xc3\xbc\xc3\x9f" "e\r\n.\r\nFrom here on\r\n\r\n  trailing blanks  \r\n";
}

// The stored message of folder with the given UID ("*": the newest), as the server gives it back.
core::Task<core::Result<codec::FetchItem>> stored(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                  std::string uid) {
  // The captures are copies that live in op and not in the coroutine's frame, so op has to outlive
  // the running task.
  SessionOperation<codec::FetchItem> op = [folder, uid](Session& s) -> core::Task<core::Result<codec::FetchItem>> {
    auto selected = co_await select_folder(s, folder);
    if (!selected) co_return std::move(selected).error();
    // UID FETCH works on the selected folder, hence the SELECT first. BODY.PEEK[] reads without
    // setting \Seen; a plain BODY[] would change the very flag the tests look at.
    auto cmd = codec::CommandBuilder(s.next_tag())
                   .word("UID")
                   .word("FETCH")
                   .word(uid)
                   .word("(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])")
                   .build();
    if (!cmd) co_return std::move(cmd).error();
    std::optional<codec::FetchItem> item;
    // Data other than a FETCH answer is passed back as not_mine. The sink writes to a local of
    // this coroutine, which stays alive because run is awaited below.
    DataSink sink = [&item](codec::Decoded& d) {
      auto* f = std::get_if<codec::FetchItem>(&d);
      if (!f) return Take::not_mine;
      item = std::move(*f);
      return Take::taken;
    };
    auto reply = co_await s.run(std::move(cmd).value(), std::move(sink));
    if (!reply) co_return std::move(reply).error();
    // A UID that names no message is no error in IMAP: the command completes without data, so an
    // unset item is the sign of it.
    if (!item) co_return core::AppError::imap("no FETCH answer");
    co_return std::move(*item);
  };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

std::vector<std::string> seen() { return {"\\Seen"}; }
std::vector<std::string> no_flags() { return {}; }

// An answer without a flag list counts as not having the flag. Names are compared with their
// letter case.
bool has_flag(const codec::FetchItem& f, const std::string& flag) {
  return f.flags && std::find(f.flags->begin(), f.flags->end(), flag) != f.flags->end();
}

TEST_F(DovecotAppend, StoresTheBytesUnchangedWithTheFlagsGiven) {
  // The rows cover one flag, none and two. With none the command leaves out the parentheses
  // altogether, and the last row also needs its folder name escaped.
  struct Row {
    std::string folder;
    std::vector<std::string> flags;
    std::string line;  // the command as the tap records it, tag aside
    bool seen;
  } rows[] = {
      {"Sent", {"\\Seen"}, "APPEND \"Sent\" (\\Seen) {", true},
      {"INBOX", {}, "APPEND \"INBOX\" {", false},
      {kOdd, {"\\Seen", "\\Flagged"}, "APPEND \"Odd \\\"name\\\" \\\\ here\" (\\Seen \\Flagged) {", true},
  };
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    for (const Row& row : rows) {
      const std::string m = crlf_message("to " + row.folder);
      const std::size_t before = server_->message_count("alice@example.test", row.folder);
      auto r = co_await append_message(c.pool, ssl(), row.folder, m, row.flags);
      CO_ASSERT_MSG(r.ok(), r.error().display() + "\n" + server_->log());
      // The number in braces is the message's length in bytes. The APPEND is the last command
      // recorded because it names its folder itself and needs no SELECT.
      EXPECT_EQ(c.tap->commands().back(), row.line + std::to_string(m.size()) + "}");
      EXPECT_EQ(server_->message_count("alice@example.test", row.folder), before + 1) << row.folder;
      // Dovecot offers UIDPLUS: the answer names the new message.
      CO_ASSERT(r.value().has_value());
      CO_ASSERT(r.value()->uids.size() == 1u);
      // Reading by the UID from the answer, not by "*", also proves that the answer named the
      // right message.
      auto got = co_await stored(c.pool, ssl(), row.folder, std::to_string(r.value()->uids[0]));
      CO_ASSERT_MSG(got.ok(), got.error().display());
      // The server labels the section "BODY[]" even though the request said BODY.PEEK[].
      const codec::FetchSection* body = got->section("BODY[]");
      CO_ASSERT(body != nullptr && body->bytes.has_value());
      EXPECT_EQ(*body->bytes, m) << row.folder;
      EXPECT_EQ(got->rfc822_size, std::optional<std::uint64_t>(m.size()));
      EXPECT_EQ(has_flag(got.value(), "\\Seen"), row.seen) << row.folder;
      // The last row is the one with two flags, and the second of them is \Flagged.
      EXPECT_EQ(has_flag(got.value(), "\\Flagged"), row.flags.size() == 2) << row.folder;
      // No internal date was sent: the server's arrival time, not the Date header's 2001.
      CO_ASSERT(got->internal_date.has_value());
      EXPECT_EQ(got->internal_date->find("2001"), std::string::npos) << *got->internal_date;
    }
    // Three appends and three read-backs went through one session.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
}

TEST_F(DovecotAppend, ImportsAMessageFile) {
  pelory::test::TempDir dir("pelory-import");
  const std::string m = crlf_message("imported");
  const std::string path = (dir.path() / "message.eml").string();
  pelory::test::write_file(path, m);
  // Taken before both good imports; the refused empty file must add nothing, so the end count is
  // two higher.
  const std::size_t before = server_->message_count("alice@example.test", "Archive");
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto st = co_await import_eml(c.pool, ssl(), "Archive", path);
    CO_ASSERT_MSG(st.ok(), st.error().display());
    EXPECT_EQ(c.tap->commands().back(), "APPEND \"Archive\" {" + std::to_string(m.size()) + "}");
    // import_eml's result gives no UID here, so "*" is used. It means the highest UID, which is
    // the message just added, as nothing else writes to this folder.
    auto got = co_await stored(c.pool, ssl(), "Archive", "*");
    CO_ASSERT_MSG(got.ok(), got.error().display());
    const codec::FetchSection* body = got->section("BODY[]");
    CO_ASSERT(body != nullptr && body->bytes.has_value());
    EXPECT_EQ(*body->bytes, m);
    // The import sends no flags, so the message arrives unread.
    EXPECT_FALSE(has_flag(got.value(), "\\Seen"));

    // An empty file goes as "{0}"; Dovecot refuses it at once, so not even the closing CRLF is sent and the
    // session stays in step for the next command.
    const std::string empty = (dir.path() / "empty.eml").string();
    pelory::test::write_file(empty, "");
    auto refused = co_await import_eml(c.pool, ssl(), "Archive", empty);
    CO_ASSERT(!refused.ok());
    EXPECT_EQ(c.tap->commands().back(), "APPEND \"Archive\" {0}");
    EXPECT_EQ(refused.error().display().rfind("imap: append to Archive: no response: Can't save a zero byte message", 0),
              0u)
        << refused.error().display();
    // Had the refused literal left stray bytes on the connection, this import would fail or need a
    // second sign-in.
    auto again = co_await import_eml(c.pool, ssl(), "Archive", path);
    EXPECT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
  EXPECT_EQ(server_->message_count("alice@example.test", "Archive"), before + 2);
}

TEST_F(DovecotAppend, MissingFolderIsRefusedBeforeTheMessageGoesOut) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto r = co_await append_message(c.pool, ssl(), "Nope", crlf_message("lost"), seen());
    CO_ASSERT(!r.ok());
    const std::string text = r.error().display();
    // With a literal that waits for the server's go-ahead, the refusal comes in place of that
    // go-ahead, before the message is sent.
    EXPECT_EQ(text.rfind("imap: append to Nope: no response: [TRYCREATE] Mailbox doesn't exist: Nope", 0), 0u) << text;
    // The same session goes on: the message bytes were never sent where a command line belongs.
    auto ok = co_await append_message(c.pool, ssl(), "Sent", crlf_message("after a refusal"), seen());
    EXPECT_TRUE(ok.ok()) << ok.error().display();
    EXPECT_EQ(c.pool.sign_ins(), 1u);
    // A line break cannot stand in a quoted string, so this fails while the command is being
    // built. The error repeats the folder name as given, line break included.
    auto broken = co_await append_message(c.pool, ssl(), "a\r\nb", "m", no_flags());
    CO_ASSERT(!broken.ok());
    EXPECT_EQ(broken.error().display(), "imap: append to a\r\nb: validate: quoted string holds a line break or NUL");
  });
}

TEST_F(DovecotAppend, WrongPasswordIsTheSignInsError) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    ImapConfig wrong = ssl();
    wrong.username = "bob@example.test";
    wrong.password = "not-bobs";
    // The sign-in happens inside the pool, so its error comes back as it is, without the "append
    // to Sent" that the append's own errors carry.
    auto r = co_await append_message(c.pool, wrong, "Sent", crlf_message("x"), seen());
    CO_ASSERT(!r.ok());
    EXPECT_EQ(r.error().display(), "imap: login: no response: [AUTHENTICATIONFAILED] Authentication failed.");
  });
}

}  // namespace
}  // namespace pelory::imap
