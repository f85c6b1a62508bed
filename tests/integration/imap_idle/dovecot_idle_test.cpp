// The IDLE watch against a real Dovecot: changes made from a second connection (a new message, a flag, an
// expunge) each reach the page as one event naming the watched account and folder, and a folder that does not
// exist is logged with the server's words and retried.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "idle_test_support.h"
#include "imap/ops/idle.h"
#include "core/run_elsewhere.h"
#include "imap_test_support.h"
#include "servers/common/process.h"
#include "servers/coro.h"
#include "servers/dovecot/dovecot.h"

namespace pelory::imap {
namespace {

using pelory::test::Dovecot;
using pelory::test::run_coro;
using test::Client;
using test::TappedClient;
using test::EventLog;
using test::eventually;
using test::TimedTap;
using namespace std::chrono_literals;

// Watches folders with IDLE on one set of connections while changes are made on another, and
// checks the emitted events, the wire lines and the log. A change travels from make_change, which
// opens and closes a session, through change_on, which picks the commands, to checked, which
// reduces each reply to a status. Tests wait until the server has answered IDLE before changing
// anything, and until the manager has no running tasks before they finish, because the watches use
// objects that live in the test's coroutine.
class DovecotIdle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logs_ = std::make_unique<pelory::test::TempDir>("pelory-imap-idle-dovecot-log");
    // The log is started before the server. On failure ASSERT_TRUE returns from this function at
    // once, leaving server_ null.
    ASSERT_TRUE(log::start({.dir = logs_->path(), .clock = {}}));
    server_ = std::make_unique<Dovecot>();
    server_->seed_generated("alice@example.test", "INBOX", 2);
    server_->seed_generated("alice@example.test", "Work/Projects", 2);
  }
  static void TearDownTestSuite() { server_.reset(); }

  static ImapConfig ssl() {
    return {Dovecot::host(), server_->imaps_port(), "alice@example.test", "alicepass", Security::Ssl};
  }
  // Rereads the whole file on each call, so a polling caller sees lines added since the last look.
  // A file that does not exist yet gives an empty string.
  static std::string log_text() {
    std::ifstream in(logs_->path() / "Pelory.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static std::unique_ptr<Dovecot> server_;
  static std::unique_ptr<pelory::test::TempDir> logs_;
};
std::unique_ptr<Dovecot> DovecotIdle::server_;
std::unique_ptr<pelory::test::TempDir> DovecotIdle::logs_;

enum class Change { append, flag, expunge };

// Succeeds only if the command could be built, a reply came back and that reply was not a refusal;
// otherwise the first of these errors is returned.
core::Task<core::Status> checked(Session& s, codec::CommandBuilder builder) {
  auto cmd = builder.build();
  if (!cmd) co_return cmd.error();
  auto reply = co_await s.run(std::move(cmd).value());
  if (!reply) co_return reply.error();
  if (auto refused = reply->refusal()) co_return *refused;
  co_return core::ok_status();
}

// One change to the folder, made on a session of its own.
core::Task<core::Status> change_on(Session& s, std::string folder, Change change) {
  // APPEND names its folder itself and needs no selected one, so this case returns before the
  // SELECT.
  if (change == Change::append) {
    pelory::test::TestMessage m;
    m.subject = "Pushed";
    const std::string raw = pelory::test::make_message(m);
    codec::CommandBuilder b(s.next_tag());
    b.word("APPEND").quoted(folder).literal(raw, true);
    auto st = co_await checked(s, std::move(b));
    co_return st;
  }
  codec::CommandBuilder sel(s.next_tag());
  sel.word("SELECT").quoted(folder);
  auto selected = co_await checked(s, std::move(sel));
  if (!selected) co_return selected;
  codec::CommandBuilder store(s.next_tag());
  // STORE takes a sequence number, not a UID: "1" is the first message of the selected folder, so
  // the SELECT above must have succeeded.
  store.word("STORE").word("1").word(change == Change::flag ? "+FLAGS (\\Flagged)" : "+FLAGS (\\Deleted)");
  auto stored = co_await checked(s, std::move(store));
  // A flag change is complete here, and a failed store ends either case. Only an expunge goes on,
  // with message 1 now marked \Deleted.
  if (!stored || change == Change::flag) co_return stored;
  codec::CommandBuilder expunge(s.next_tag());
  expunge.word("EXPUNGE");
  auto st = co_await checked(s, std::move(expunge));
  co_return st;
}

core::Task<core::Status> make_change(Connector& connector, ImapConfig config, std::string folder, Change change) {
  auto connected = co_await connector.connect(std::move(config), false);
  if (!connected) co_return connected.error();
  Session s = std::move(connected).value();
  auto work = change_on(s, std::move(folder), change);
  // change_on holds a reference to s, so it must be awaited before s leaves scope. The work runs
  // on the session's own executor.
  auto st = co_await core::run_on(s.executor(), std::move(work));
  // The session is closed whether or not the change worked; the change's own status is still what
  // the caller gets.
  co_await core::run_on(s.executor(), s.close());
  co_return st;
}

TEST_F(DovecotIdle, ChangesFromAnotherConnectionEachGiveOneEventForTheWatchedFolderOnly) {
  run_coro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto tap = std::make_shared<TimedTap>();
    TappedClient watcher(ex, tap);
    Client changer(ex);
    // The log shares the watcher's tap, which lets each event be matched with the client lines
    // sent before it.
    EventLog events(tap);
    auto manager = std::make_shared<IdleManager>();
    IdleRuntime rt;
    rt.executor = ex;
    // Only a pointer is stored, so the watcher has to outlive both watches.
    rt.connector = &watcher.connector;
    rt.emit = events.emitter();
    co_await imap_idle_start(manager, rt, 41, ssl(), "INBOX");
    co_await imap_idle_start(manager, rt, -42, ssl(), "Work/Projects");
    // One "+ idling" per watch makes 2. Without this wait a change could land before the watch is
    // idling and would not be pushed to it.
    bool idling = co_await eventually([&] { return tap->count(false, "+ idling") == 2; }, 10s);
    CO_ASSERT_MSG(idling, server_->log());

    std::size_t cycles = 2;
    // Starting from two messages, the append makes three, the flag marks message 1, and the
    // expunge removes that same message, leaving two.
    const std::array<Change, 3> changes = {Change::append, Change::flag, Change::expunge};
    for (Change change : changes) {
      auto st = co_await make_change(changer.connector, ssl(), "Work/Projects", change);
      CO_ASSERT_MSG(st.ok(), st.error().display());
      const std::size_t want = events.size() + 1;
      bool got = co_await eventually([&] { return events.size() == want; }, 10s);
      CO_ASSERT_MSG(got, server_->log());
      // The watch idles again on a new connection before the next change.
      ++cycles;
      // The expected total rises to 3, 4 and 5. Changing the folder sooner could hit the gap
      // between two connections, when nobody is idling.
      bool again = co_await eventually([&] { return tap->count(false, "+ idling") == cycles; }, 10s);
      CO_ASSERT(again);
    }
    co_await imap_idle_stop(manager, 41, "INBOX");
    co_await imap_idle_stop(manager, -42, "Work/Projects");
    // Stopping is not instant: the watches still have to send DONE and wind down, and the totals
    // below are only final once no task runs.
    bool ended = co_await eventually([&] { return manager->tasks_running() == 0; }, 10s);
    CO_ASSERT(ended);

    for (const auto& e : events.events()) {
      EXPECT_EQ(e.name, "imap-update");
      // The INBOX watch ran the whole time, so an event wrongly raised for account 41 would show
      // up here. The negative id must come through unchanged.
      EXPECT_EQ(e.payload.dump(), R"({"accountId":-42,"folder":"Work/Projects"})");
      // Each after DONE was answered and LOGOUT sent.
      CO_ASSERT(e.client_lines_before.size() >= 2u);
      // Cuts off the tag up to the first space, so a line like "A4 LOGOUT" compares as "LOGOUT".
      EXPECT_EQ(e.client_lines_before.back().substr(e.client_lines_before.back().find(' ') + 1), "LOGOUT");
    }
    EXPECT_EQ(events.size(), 3u);
    // Tags start afresh on each connection, so the SELECT is A2 in every cycle and can be counted
    // by its full text.
    EXPECT_EQ(tap->count(true, R"(A2 SELECT "Work/Projects")"), 4u);  // three news, then the stopped cycle
    EXPECT_EQ(tap->count(true, R"(A2 SELECT "INBOX")"), 1u);          // never woken, stopped once
    // Each cycle ends with one DONE: four for Work/Projects and one for INBOX.
    EXPECT_EQ(tap->count(true, "DONE"), 5u);
  });
}

TEST_F(DovecotIdle, MissingFolderIsLoggedWithTheServersWordsAndTheShortBackOff) {
  run_coro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Client watcher(ex);
    auto manager = std::make_shared<IdleManager>();
    IdleRuntime rt;
    rt.executor = ex;
    rt.connector = &watcher.connector;
    // Longer than the waits in this test, so the watch is still backing off when it is stopped,
    // and distinctive enough to be recognised in the log line.
    rt.times.backoff = 45s;
    co_await imap_idle_start(manager, rt, 43, ssl(), "Nope");
    bool logged = co_await eventually([&] { return log_text().find("IDLE for 43:Nope: ") != std::string::npos; }, 10s);
    CO_ASSERT(logged);
    co_await imap_idle_stop(manager, 43, "Nope");
    // The 2s limit is far below the 45s back-off, so this passes only if stopping cuts the wait
    // short.
    bool ended = co_await eventually([&] { return manager->tasks_running() == 0; }, 2s);
    CO_ASSERT(ended);
  });
  const std::string log = log_text();
  // (Which name Dovecot puts after "doesn't exist:" depends on the state of its folder list.)
  const std::string head = "IDLE for 43:Nope: imap: idle select Nope: no response: Mailbox doesn't exist: ";
  const auto at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  // Takes the text from the match to the end of its line. If no newline follows, the length is
  // larger than what remains and substr simply stops at the end of the log.
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(", backing off 45s")) << line;
  // Searches the complete log, not just the one line, for the account's password.
  EXPECT_EQ(log.find("alicepass"), std::string::npos);
}

}  // namespace
}  // namespace pelory::imap
