// Whole-message fetches against scripted servers, for what a real server will not do on request: a FETCH answered
// NO or BAD, answers without the message, an unreadable answer, and a connection dropped inside the literal.
// Each row states the exact client lines the server expects.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "imap/ops/bodies.h"
#include "imap_test_support.h"
#include "scripted_support.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::imap {
namespace {

namespace fs = std::filesystem;
using namespace test::scripted;
using test::tls_server;

// The tag must be the one the client puts on that SELECT, as the last line completes the command
// by tag: A2 is the first command after the sign-in, and a later SELECT on the same connection is
// A4, A6 and so on.
std::string selected(const std::string& tag) {
  return "* 3 EXISTS\r\n* 0 RECENT\r\n" + tag + " OK [READ-WRITE] Select completed.\r\n";
}

// One FETCH answer carrying bytes as a literal under the given item name.
std::string body_answer(int seq, std::uint32_t uid, const std::string& bytes, const std::string& item = "BODY[]") {
  // In a format string {{{}}} prints a brace, the count and a brace, so the body "hi\r\n" is
  // announced as {4}. The count comes from bytes.size(), which covers CR, LF and 8-bit bytes, and
  // the closing parenthesis follows the last byte directly. No completion is added: the caller
  // appends its own tagged line, which also lets two answers stand before one completion.
  return fmt::format("* {} FETCH (UID {} {} {{{}}}\r\n{})\r\n", seq, uid, item, bytes.size(), bytes);
}

// Sign-in, SELECT "INBOX" and the UID FETCH of uid 7 with tags A1..A3, then the given answer.
Script fetch_script(const std::string& answer) {
  // The answer has to bring its own A3 completion, because nothing is sent after it here. The tags
  // hold for a fresh connection, so this script also fits as the second connection of a test,
  // where counting starts again at A1.
  return {expect(kLogin), send(kLoginOk), expect(R"(A2 SELECT "INBOX")"), send(selected("A2")),
          expect("A3 UID FETCH 7 BODY.PEEK[]"), send(answer), stall()};
}

// Binary mode keeps line ends as they were written. A file that cannot be opened reads as an empty
// string, so tests check for a missing file with TempDir::names().
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns a fresh directory for one test and removes it with its contents at the end of scope.
// Listing it shows leftovers beside the destination file, which reading the destination alone
// would miss.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that ends in
    // them.
    std::string tmpl = (fs::temp_directory_path() / "imap_body_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Sorted because directory_iterator gives entries in no fixed order and the tests compare whole
  // vectors. It does not descend into subdirectories.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

// Two fetches run over one pooled session. The first gets two answers for the same UID, the second
// gets the message under another item name than the one requested.
TEST(ScriptedBody, TheLastWholeMessageAnswerWinsByteForByte) {
  // Bytes that any rewriting would disturb: mixed line ends, 8-bit bytes, no final line end.
  const std::string older = "Subject: old\r\n\r\nold\r\n";
  // The bytes \xc3\xa9 are valid UTF-8 but \xff\xfe are not, so a pass through a text conversion
  // would change the string and fail the comparison.
  const std::string raw = "Subject: caf\xc3\xa9\r\nX-Bare: lf\n\r\n\xff\xfe body\r\nlast line";
  ScriptedServer server(
      {expect(kLogin), send(kLoginOk), expect(R"(A2 SELECT "INBOX")"), send(selected("A2")),
       expect("A3 UID FETCH 7 BODY.PEEK[]"),
       // A flag change made elsewhere, then two answers with the message: the later one counts.
       send("* 2 FETCH (FLAGS (\\Flagged))\r\n" + body_answer(1, 7, older) + body_answer(1, 7, raw) +
            "A3 OK Fetch completed.\r\n"),
       expect(R"(A4 SELECT "Work/Projects")"), send(selected("A4")), expect("A5 UID FETCH 4294967295 BODY.PEEK[]"),
       send(body_answer(3, 4294967295u, raw, "RFC822") + "A5 OK done\r\n"), stall()},
      tls_server());
  // The lambda captures by reference and its body runs as a coroutine, so the server and the
  // strings must outlive the run; they are declared before it for that reason.
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto got = co_await fetch_raw(c.pool, config_for(server), "INBOX", 7);
    // A gtest ASSERT contains a plain return, which a coroutine may not have, so checks that must
    // stop the body use the CO_ forms. Stopping matters here, as the next line reads the value.
    CO_ASSERT_MSG(got.ok(), got.error().display());
    // The older text under the same UID must be replaced, not joined to the later one.
    EXPECT_EQ(got.value(), raw);
    // 4294967295 is the largest 32-bit UID, which a signed conversion would turn into -1 in the
    // command line. The answer calls the item RFC822, and it still counts as the whole message.
    auto rfc822 = co_await fetch_raw(c.pool, config_for(server), "Work/Projects", 4294967295u);
    CO_ASSERT_MSG(rfc822.ok(), rfc822.error().display());
    EXPECT_EQ(rfc822.value(), raw);
    // The second fetch changes folder with a new SELECT on the same session, so one sign-in serves
    // both.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
  EXPECT_EQ(server.wait(), "");
}

// What the rows fix is the order of judgement: a refused completion outweighs a message already
// received, and an OK completion without a whole message for the UID is still an error.
TEST(ScriptedBody, FailuresOfTheFetchAndTheirTexts) {
  // The answer is everything the server says to A3, completion included, and the error is the full
  // displayed text. The name serves to tell rows apart in a failure report.
  struct Row {
    std::string name;
    std::string answer;
    std::string error;
  };
  // In the header-only row the literal "A: b" is 4 bytes long and well formed, but BODY[HEADER] is
  // not the message, so it ends as "no body". In the last row the UID cannot be read, and the
  // parse error wins over the OK that follows.
  const std::vector<Row> rows = {
      {"no", "A3 NO [SERVERBUG] Internal error occurred.\r\n",
       "imap: uid_fetch: no response: [SERVERBUG] Internal error occurred."},
      {"no after the message", body_answer(1, 7, "Subject: x\r\n\r\nx\r\n") + "A3 NO Some messages vanished\r\n",
       "imap: uid_fetch: no response: Some messages vanished"},
      {"bad", "A3 BAD Error in IMAP command UID FETCH: Invalid uidset\r\n",
       "imap: uid_fetch: bad response: Error in IMAP command UID FETCH: Invalid uidset"},
      {"missing message", "A3 OK Fetch completed.\r\n", "imap: no body for UID 7"},
      {"nil body", "* 1 FETCH (UID 7 BODY[] NIL)\r\nA3 OK done\r\n", "imap: no body for UID 7"},
      {"flags only", "* 1 FETCH (UID 7 FLAGS (\\Seen))\r\nA3 OK done\r\n", "imap: no body for UID 7"},
      {"header only", "* 1 FETCH (UID 7 BODY[HEADER] {4}\r\nA: b)\r\nA3 OK done\r\n", "imap: no body for UID 7"},
      {"unreadable answer", "* 1 FETCH (UID x BODY[] {3}\r\nabc)\r\nA3 OK done\r\n",
       "imap: fetch item: parse: bad UID in FETCH"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server and a new client per row, since the script counts on tags that start at A1.
    ScriptedServer server(fetch_script(row.answer), tls_server());
    run_coro([&]() -> asio::awaitable<void> {
      Client c(co_await asio::this_coro::executor);
      auto got = co_await fetch_raw(c.pool, config_for(server), "INBOX", 7);
      CO_ASSERT(!got.ok());
      EXPECT_EQ(got.error().display(), row.error);
      // A server's answer is final: no second sign-in, no second fetch.
      EXPECT_EQ(c.pool.sign_ins(), 1u);
      // The tap sees the commands the client wrote, so a silent retry would make this 2.
      EXPECT_EQ(c.tap->count("UID FETCH"), 1u);
    });
    EXPECT_EQ(server.wait(), "");
  }
}

// Two failures on one session: the first comes from the server, the second from the client's own
// check of the folder name.
TEST(ScriptedBody, RefusedSelectAndRefusedNameSendNoFetch) {
  ScriptedServer server({expect(kLogin), send(kLoginOk), expect(R"(A2 SELECT "Nope")"),
                         send("A2 NO [NONEXISTENT] Mailbox doesn't exist: Nope\r\n"), stall()},
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto missing = co_await fetch_raw(c.pool, config_for(server), "Nope", 7);
    CO_ASSERT(!missing.ok());
    EXPECT_EQ(missing.error().display(), "imap: select Nope: no response: [NONEXISTENT] Mailbox doesn't exist: Nope");
    auto broken = co_await fetch_raw(c.pool, config_for(server), "a\r\nb", 7);
    CO_ASSERT(!broken.ok());
    // The error shows the name as given, line break included.
    EXPECT_EQ(broken.error().display(), "imap: select a\r\nb: validate: quoted string holds a line break or NUL");
    // The broken name left no trace among the written commands: the check comes before the write.
    // The tap masks the sign-in's arguments.
    EXPECT_EQ(c.tap->commands(), (std::vector<std::string>{"LOGIN ***", "SELECT \"Nope\""}));
  });
  EXPECT_EQ(server.wait(), "");
}

// The outer braces hold two scripts, one per connection in order. The first announces 500 bytes
// and sends the 12 of "Subject: cut", so the close finds the client in the middle of the literal.
TEST(ScriptedBody, ConnectionDroppedInsideTheMessage) {
  const std::string raw = "Subject: whole\r\n\r\nwhole\r\n";
  ScriptedServer server(
      {{expect(kLogin), send(kLoginOk), expect(R"(A2 SELECT "INBOX")"), send(selected("A2")),
        expect("A3 UID FETCH 7 BODY.PEEK[]"), send("* 1 FETCH (UID 7 BODY[] {500}\r\nSubject: cut"), close()},
       // The slot was emptied: the next command signs in afresh.
       fetch_script(body_answer(1, 7, raw) + "A3 OK done\r\n")},
      tls_server());
  TempDir dir;
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    const fs::path dest = dir.path() / "cut.eml";
    auto cut = co_await save_raw_message(c.pool, config_for(server), "INBOX", 7, dest.string());
    CO_ASSERT(!cut.ok());
    EXPECT_EQ(cut.error().display(), "imap: uid_fetch: connection lost");
    // The server had answered this use: the fetch is not repeated behind the caller's back.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
    // An empty directory means that neither the destination nor a partial file under another name
    // was left behind.
    EXPECT_TRUE(dir.names().empty());
    auto again = co_await save_raw_message(c.pool, config_for(server), "INBOX", 7, dest.string());
    CO_ASSERT_MSG(again.ok(), again.error().display());
    EXPECT_EQ(read_file(dest), raw);
    // The second save succeeds because the pool dropped the broken session and signed in once
    // more.
    EXPECT_EQ(c.pool.sign_ins(), 2u);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.connections(), 2u);
}

// Here the session is dead before the second fetch has had an answer, so the pool replaces it and
// the caller sees a plain success. A drop after the SELECT was answered is an error instead, as
// the test above shows.
TEST(ScriptedBody, SessionThatDiedBetweenCommandsIsReplacedOnce) {
  const std::string raw = "Subject: hi\r\n\r\nhi\r\n";
  ScriptedServer server(
      {{expect(kLogin), send(kLoginOk), expect(R"(A2 SELECT "INBOX")"), send(selected("A2")),
        expect("A3 UID FETCH 7 BODY.PEEK[]"), send(body_answer(1, 7, raw) + "A3 OK done\r\n"),
        send("* BYE Server shutting down.\r\n"), close()},
       fetch_script(body_answer(1, 7, raw) + "A3 OK done\r\n")},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto first = co_await fetch_message_body(c.pool, config_for(server), "INBOX", 7);
    CO_ASSERT_MSG(first.ok(), first.error().display());
    // The text is the part after the blank line; the Subject header is not in it.
    EXPECT_EQ(first->text, std::optional<std::string>("hi\r\n"));
    // Let the BYE and the close arrive: the pooled session is dead before the next command.
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    co_await pause.async_wait(asio::use_awaitable);
    auto second = co_await fetch_message_body(c.pool, config_for(server), "INBOX", 7);
    CO_ASSERT_MSG(second.ok(), second.error().display());
    EXPECT_EQ(second->uid, 7u);
    EXPECT_EQ(second->text, std::optional<std::string>("hi\r\n"));
    EXPECT_EQ(c.pool.sign_ins(), 2u);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.connections(), 2u);
}

// The limit is passed by the length of one literal: 4000 bytes against 1000 for the first message,
// 25 bytes for the second.
TEST(ScriptedBody, MessageOverTheLimitIsRefusedWithItsSizeAndTheConnectionGoesOn) {
  const std::string big(4000, 'b');
  const std::string raw = "Subject: small\r\n\r\nsmall\r\n";
  ScriptedServer server({expect(kLogin), send(kLoginOk), expect(R"(A2 SELECT "INBOX")"), send(selected("A2")),
                         expect("A3 UID FETCH 7 BODY.PEEK[]"), send(body_answer(1, 7, big) + "A3 OK done\r\n"),
                         expect(R"(A4 SELECT "INBOX")"), send(selected("A4")), expect("A5 UID FETCH 8 BODY.PEEK[]"),
                         send(body_answer(2, 8, raw) + "A5 OK done\r\n"), stall()},
                        tls_server());
  // Built outside the coroutine: g++ 12 destroys temporaries of a braced initialiser twice inside one.
  LoginThrottle throttle;
  HostGates gates;
  // The throttle and the gates go in by pointer, so both must outlive the connector. They are
  // declared outside the coroutine, ahead of it.
  ConnectorOptions options{SessionOptions{test::quick_limits(), pelory::test::test_ca_tls()}, {}, &throttle, &gates};
  options.session.framer.max_kept_literal = 1000;
  run_coro([&]() -> asio::awaitable<void> {
    Connector connector(co_await asio::this_coro::executor, options);
    ConnectionPool pool(connector);
    auto refused = co_await fetch_raw(pool, config_for(server), "INBOX", 7);
    CO_ASSERT(!refused.ok());
    EXPECT_EQ(refused.error().display(), "imap: fetch item: parse: a literal of 4000 bytes is over the limit of 1000 bytes");
    // This works only if the client read past all 4000 refused bytes and the A3 completion;
    // otherwise the rest of the old answer would be taken for the reply to A4.
    auto next = co_await fetch_raw(pool, config_for(server), "INBOX", 8);
    CO_ASSERT_MSG(next.ok(), next.error().display());
    EXPECT_EQ(next.value(), raw);
    EXPECT_EQ(pool.sign_ins(), 1u) << "the refusal leaves the connection usable";
  });
  EXPECT_EQ(server.wait(), "");
}

// A raw save never holds the message: the framer's cap on one response is far below the message's size, so a fetch
// that held it would fail ("response too large"); the save streams every byte to the file and commits it whole.
TEST(ScriptedBody, RawSaveStreamsTheMessageInsteadOfHoldingIt) {
  std::string raw = "Subject: large\r\nContent-Type: application/octet-stream\r\n\r\n";
  // Adds one byte at a time until header and body together are exactly 6 MiB, 6291456 bytes. The
  // bytes are computed from i, for example 0xEF for i = 1, so each run has the same data and a
  // lost or swapped block shows in the comparison.
  for (std::size_t i = 0; raw.size() < (std::size_t{6} << 20); ++i) raw += char((i * 2654435761u) >> 11);
  ScriptedServer server(fetch_script(body_answer(1, 7, raw) + "A3 OK done\r\n"), tls_server());
  LoginThrottle throttle;
  HostGates gates;
  ConnectorOptions options{SessionOptions{test::quick_limits(), pelory::test::test_ca_tls()}, {}, &throttle, &gates};
  // 1 MiB, a sixth of the message.
  options.session.framer.max_response = std::size_t{1} << 20;
  TempDir dir;
  const fs::path dest = dir.path() / "large.eml";
  run_coro([&]() -> asio::awaitable<void> {
    Connector connector(co_await asio::this_coro::executor, options);
    ConnectionPool pool(connector);
    auto saved = co_await save_raw_message(pool, config_for(server), "INBOX", 7, dest.string());
    CO_ASSERT_MSG(saved.ok(), saved.error().display());
  });
  EXPECT_EQ(server.wait(), "");
  const std::string written = read_file(dest);
  EXPECT_EQ(written.size(), raw.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 6 MiB; the size
  // check above gives the first hint.
  EXPECT_TRUE(written == raw) << "the saved bytes differ from the message";
  // The destination is the sole entry, so no working file stays after the commit.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"large.eml"});
}

// Four fetches share one session and fail at different depths: no message, a message without
// attachments, and twice a blank message the parser makes nothing of. The order of the calls must
// follow the order of the answers in the script.
TEST(ScriptedBody, NothingIsWrittenWhenTheMessageOrAttachmentIsMissing) {
  const std::string plain = "Subject: no attachments\r\nContent-Type: text/plain\r\n\r\njust text\r\n";
  ScriptedServer server(
      {expect(kLogin), send(kLoginOk), expect(R"(A2 SELECT "INBOX")"), send(selected("A2")),
       expect("A3 UID FETCH 7 BODY.PEEK[]"), send("A3 OK Fetch completed.\r\n"), expect(R"(A4 SELECT "INBOX")"),
       send(selected("A4")), expect("A5 UID FETCH 7 BODY.PEEK[]"), send(body_answer(1, 7, plain) + "A5 OK done\r\n"),
       expect(R"(A6 SELECT "INBOX")"), send(selected("A6")), expect("A7 UID FETCH 7 BODY.PEEK[]"),
       send(body_answer(1, 7, "\r\n \r\n") + "A7 OK done\r\n"), expect(R"(A8 SELECT "INBOX")"), send(selected("A8")),
       expect("A9 UID FETCH 7 BODY.PEEK[]"), send(body_answer(1, 7, "\r\n \r\n") + "A9 OK done\r\n"), stall()},
      tls_server());
  TempDir dir;
  // The destination exists with content before the first call, so the checks at the end can tell
  // an untouched file from one that was truncated or replaced.
  const fs::path dest = dir.path() / "out.bin";
  { std::ofstream(dest, std::ios::binary) << "kept"; }
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto gone = co_await save_attachment(c.pool, config_for(server), "INBOX", 7, 0, dest.string());
    CO_ASSERT(!gone.ok());
    EXPECT_EQ(gone.error().display(), "imap: no body for UID 7");
    // Indexes start at 0, and this message has no attachment, so even 0 is out of range.
    auto range = co_await save_attachment(c.pool, config_for(server), "INBOX", 7, 0, dest.string());
    CO_ASSERT(!range.ok());
    EXPECT_EQ(range.error().display(), "parse: attachment index 0 out of range");
    auto empty = co_await save_attachment(c.pool, config_for(server), "INBOX", 7, 0, dest.string());
    CO_ASSERT(!empty.ok());
    EXPECT_EQ(empty.error().display(), "parse: the MIME parser returned no message");
    // Reading the body of the same blank message ends in the same parser error as saving from it.
    auto body = co_await fetch_message_body(c.pool, config_for(server), "INBOX", 7);
    CO_ASSERT(!body.ok());
    EXPECT_EQ(body.error().display(), "parse: the MIME parser returned no message");
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(read_file(dest), "kept");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});
}

}  // namespace
}  // namespace pelory::imap
