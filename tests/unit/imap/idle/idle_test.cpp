// The IDLE watch against scripted servers: what a real server will not do on demand (a renewal in milliseconds,
// a dropped connection, no IDLE at all, a slow sign-in), and the table of watches under stops and restarts.
// Every row states the exact client lines the server expects.
#include <gtest/gtest.h>

#include <fstream>

#include <asio/this_coro.hpp>

#include "core/log.h"
#include "idle_test_support.h"
#include "imap/commands.h"
#include "imap/ops/idle.h"
#include "imap_test_support.h"
#include "ipc/dispatcher.h"
#include "servers/common/process.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::imap {
namespace {

using nlohmann::json;
using pelory::test::run_coro;
using pelory::test::Script;
using pelory::test::ScriptedServer;
using pelory::test::ScriptedServerOptions;
using test::EventLog;
using test::eventually;
using test::quick_limits;
using test::TappedClient;
using test::TimedTap;
using namespace pelory::test::script;
using namespace std::chrono_literals;

// ---- scripts -------------------------------------------------------------------------------------------------

ScriptedServerOptions tls_server() {
  ScriptedServerOptions o;
  o.tls_from_start = true;
  return o;
}

Script operator+(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Script sign_in(std::string capabilities = "IMAP4rev1 IDLE") {
  return {expect(R"(A1 LOGIN "u" "p")"),
          send("* OK ready\r\nA1 OK [CAPABILITY " + capabilities + "] Logged in\r\n")};
}
// The folder holds two messages unless a row says otherwise (after news of a third, it holds three).
Script select(const std::string& quoted_folder = R"("INBOX")", const std::string& exists = "2") {
  return {expect("A2 SELECT " + quoted_folder),
          send("* " + exists + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] UIDs valid\r\nA2 OK [READ-WRITE] Select "
               "completed\r\n")};
}
Script idle_begins() { return {expect("A3 IDLE"), send("+ idling\r\n")}; }
Script done_and_logout() {
  return {expect("DONE"), send("A3 OK Idle completed\r\n"), expect("A4 LOGOUT"),
          send("* BYE Logging out\r\nA4 OK Logout completed\r\n"), expect_close()};
}
// A cycle that idles until the client ends it (a stop, or the renewal).
Script quiet_cycle(const std::string& quoted_folder = R"("INBOX")", const std::string& exists = "2") {
  return sign_in() + select(quoted_folder, exists) + idle_begins() + done_and_logout();
}

ImapConfig config_for(const ScriptedServer& s, Security security = Security::Ssl, std::string user = "u") {
  return {s.host(), s.port(), std::move(user), "p", security};
}

IdleTimes quick_times() {
  IdleTimes t;
  t.renewal = 10s;
  t.backoff = 1s;
  t.login_backoff = 120s;
  return t;
}

struct Watcher {
  explicit Watcher(asio::any_io_executor ex, IdleTimes times = quick_times())
      : tap(std::make_shared<TimedTap>()), client(ex, tap), events(tap) {
    runtime.executor = ex;
    runtime.connector = &client.connector;
    runtime.emit = events.emitter();
    runtime.times = times;
  }

  asio::awaitable<void> start(std::int64_t account, const ImapConfig& config, std::string folder) {
    co_await imap_idle_start(manager, runtime, account, config, std::move(folder));
  }
  asio::awaitable<void> stop(std::int64_t account, std::string folder) {
    co_await imap_idle_stop(manager, account, std::move(folder));
  }
  // The client lines IDLE cycles have read "+ idling" for so far.
  std::size_t idling() const { return tap->count(false, "+ idling"); }
  // Waits for every task to end, so that nothing outlives the connector.
  asio::awaitable<bool> all_ended(std::chrono::milliseconds limit = 5s) {
    bool ended = co_await eventually([&] { return manager->tasks_running() == 0; }, limit);
    co_return ended;
  }

  std::shared_ptr<TimedTap> tap;
  TappedClient client;
  EventLog events;
  std::shared_ptr<IdleManager> manager = std::make_shared<IdleManager>();
  IdleRuntime runtime;
};

long long ms_between(test::Instant a, test::Instant b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// The warn lines of the watch's target, without their time stamps.
class IdleLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logs_ = std::make_unique<pelory::test::TempDir>("pelory-imap-idle-log");
    ASSERT_TRUE(log::start({.dir = logs_->path(), .clock = {}}));
  }
  static void TearDownTestSuite() { logs_.reset(); }
  static std::vector<std::string> warnings_for(const std::string& key) {
    std::ifstream in(logs_->path() / "Pelory.log");
    std::vector<std::string> out;
    const std::string marker = "[pelory_lib::imap::idle][WARN] ";
    const std::string prefix = "IDLE for " + key + ": ";
    for (std::string line; std::getline(in, line);) {
      auto at = line.find(marker);
      if (at == std::string::npos) continue;
      std::string message = line.substr(at + marker.size());
      if (message.rfind(prefix, 0) == 0) out.push_back(message);
    }
    return out;
  }
  static inline std::unique_ptr<pelory::test::TempDir> logs_;
};

// ---- keys ----------------------------------------------------------------------------------------------------

TEST(IdleKey, AccountAndFolderExactlyAsSent) {
  const std::vector<std::tuple<std::int64_t, std::string, std::string>> rows = {
      {7, "INBOX", "7:INBOX"},
      {-7, "INBOX", "-7:INBOX"},
      {7, "Inbox", "7:Inbox"},
      {0, " Work/a:b ", "0: Work/a:b "},
      {INT64_MIN, "", "-9223372036854775808:"},
  };
  for (const auto& [account, folder, key] : rows) EXPECT_EQ(idle_key(account, folder), key);
}

TEST(IdleStopSignal, StaysGivenAndCallsEachWaiterOnce) {
  StopSignal s;
  int early = 0, forgotten = 0, late = 0;
  s.on_give([&] { ++early; });
  auto ticket = s.on_give([&] { ++forgotten; });
  s.forget(ticket);
  EXPECT_FALSE(s.given());
  s.give();
  s.give();
  EXPECT_TRUE(s.given());
  s.on_give([&] { ++late; });  // after the stop: at once
  EXPECT_EQ(std::make_tuple(early, forgotten, late), std::make_tuple(1, 0, 1));
}

// ---- the watch -----------------------------------------------------------------------------------------------

TEST(IdleWatch, EachKindOfServerNewsIsOneEventAfterDoneAndLogout) {
  // The folder name travels quoted; the event carries it and the account exactly as the start received them.
  const std::string folder = R"(Team "A"\x)";
  const std::string quoted = R"("Team \"A\"\\x")";
  // Each with the folder's size that the next SELECT shows after it.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"* 3 EXISTS", "3"}, {"* 1 EXPUNGE", "1"}, {"* 2 FETCH (FLAGS (\\Seen))", "2"}, {"* 4 RECENT", "2"},
      {"* NO [ALERT] x", "2"}};
  for (const auto& [news, after] : rows) {
    SCOPED_TRACE(news);
    Script first = sign_in() + select(quoted) + Script{expect("A3 IDLE"), send("+ idling\r\n" + news + "\r\n")} +
                   done_and_logout();
    ScriptedServer server({first, quiet_cycle(quoted, after)}, tls_server());
    run_coro([&]() -> asio::awaitable<void> {
      Watcher w(co_await asio::this_coro::executor);
      co_await w.start(-7, config_for(server), folder);
      // The news ends the first cycle; the second one idles until the stop.
      bool second = co_await eventually([&] { return w.idling() == 2; });
      CO_ASSERT(second);
      co_await w.stop(-7, folder);
      bool ended = co_await w.all_ended();
      CO_ASSERT(ended);
      auto events = w.events.events();
      CO_ASSERT(events.size() == 1u);
      EXPECT_EQ(events[0].name, "imap-update");
      EXPECT_EQ(events[0].payload.dump(), R"({"accountId":-7,"folder":"Team \"A\"\\x"})");
      // Emitted once DONE succeeded and LOGOUT went out, before the next connection.
      std::vector<std::string> before = events[0].client_lines_before;
      EXPECT_EQ(before, (std::vector<std::string>{"A1 LOGIN ***", "A2 SELECT " + quoted, "A3 IDLE", "DONE",
                                                  "A4 LOGOUT"}));
    });
    EXPECT_EQ(server.wait(), "");
    EXPECT_EQ(server.connections(), 2u);
  }
}

TEST(IdleWatch, RenewalEndsIdleAndIdlesAgainOnANewConnectionWithoutAnEvent) {
  // Status lines and continuation requests are not news: each restarts the limit.
  Script first = sign_in() + select() +
                 Script{expect("A3 IDLE"), send("+ idling\r\n"), pause(200ms), send("* OK Still here\r\n"),
                        pause(200ms), send("+ still idling\r\n"), pause(200ms), send("* OK Still here\r\n")} +
                 done_and_logout();
  ScriptedServer server({first, quiet_cycle()}, tls_server());
  IdleTimes times = quick_times();
  // A renewal five pauses long: a pause stretched by a busy machine still ends well before it.
  times.renewal = 1000ms;
  run_coro([&]() -> asio::awaitable<void> {
    Watcher w(co_await asio::this_coro::executor, times);
    co_await w.start(1, config_for(server), "INBOX");
    bool again = co_await eventually([&] { return w.tap->count(true, "A3 IDLE") == 2; }, 10s);
    CO_ASSERT(again);
    co_await w.stop(1, "INBOX");
    bool ended = co_await w.all_ended();
    CO_ASSERT(ended);
    EXPECT_EQ(w.events.size(), 0u);
    EXPECT_EQ(w.tap->client_lines(),
              (std::vector<std::string>{"A1 LOGIN ***", R"(A2 SELECT "INBOX")", "A3 IDLE", "DONE", "A4 LOGOUT",
                                        "A1 LOGIN ***", R"(A2 SELECT "INBOX")", "A3 IDLE", "DONE", "A4 LOGOUT"}));
    // DONE came no earlier than the renewal after the last status line (600 ms of lines, then 1000 ms).
    auto idling = w.tap->time_of(false, "+ idling");
    auto done = w.tap->time_of(true, "DONE");
    CO_ASSERT(idling && done);
    EXPECT_GE(ms_between(*idling, *done), 1550);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(IdleWatch, ACompletionDuringTheWaitIsNotNewsAndDoneDoesNotWaitForASecondOne) {
  // The server ends IDLE by itself: not news. The EXISTS after it is; DONE then finds its completion already read.
  Script first = sign_in() + select() +
                 Script{expect("A3 IDLE"), send("+ idling\r\n"), pause(100ms), send("A3 OK Idle ended\r\n"),
                        pause(100ms), send("* 3 EXISTS\r\n"), expect("DONE"), expect("A4 LOGOUT"),
                        send("* BYE Logging out\r\nA4 OK Logout completed\r\n"), expect_close()};
  ScriptedServer server({first, quiet_cycle(R"("INBOX")", "3")}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Watcher w(co_await asio::this_coro::executor);
    co_await w.start(13, config_for(server), "INBOX");
    bool second = co_await eventually([&] { return w.idling() == 2; });
    CO_ASSERT(second);
    co_await w.stop(13, "INBOX");
    bool ended = co_await w.all_ended();
    CO_ASSERT(ended);
    auto events = w.events.events();
    CO_ASSERT(events.size() == 1u);
    // Not woken by the completion: DONE follows the EXISTS.
    auto exists = w.tap->time_of(false, "* 3 EXISTS");
    auto done = w.tap->time_of(true, "DONE");
    CO_ASSERT(exists && done);
    EXPECT_GE(ms_between(*exists, *done), 0);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(IdleWatch, ASelectUnlikeWhatTheWatchKnewIsAnEventBeforeItsIdle) {
  // Mail that lands between two cycles shows only in the next SELECT. The first cycle's SELECT is not news; its
  // wait ends on news, which the cycle's own event reports. The second cycle's SELECT is compared with the first
  // one's as that news changed it: k new messages' EXISTS raise UIDNEXT by k at least, an EXPUNGE lowers EXISTS.
  auto select_with = [](const std::string& exists, const std::string& uid_next) {
    return Script{expect(R"(A2 SELECT "INBOX")"),
                  send("* " + exists + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n" +
                       "* OK [UIDNEXT " + uid_next + "] Predicted next UID\r\nA2 OK [READ-WRITE] Select completed\r\n")};
  };
  struct Row {
    std::string name, news, exists, uid_next;
    bool second_event;
  };
  const std::string flag = "* 1 FETCH (FLAGS (\\Seen))";
  const std::vector<Row> rows = {
      {"a flag change, then one more message", flag, "3", "4", true},
      {"a flag change, then one came and another went", flag, "2", "4", true},
      {"a flag change, then the same values", flag, "2", "3", false},
      {"the news of a message, then that message", "* 3 EXISTS", "3", "4", false},
      {"the news of a message, then one more", "* 3 EXISTS", "4", "5", true},
      {"the news of a message, then one came and another went", "* 3 EXISTS", "3", "5", true},
      {"the news of two messages, then those two", "* 4 EXISTS", "4", "5", false},
      {"an expunge, then the folder as it told", "* 1 EXPUNGE", "1", "3", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Script first = sign_in() + select_with("2", "3") +
                   Script{expect("A3 IDLE"), send("+ idling\r\n" + row.news + "\r\n")} + done_and_logout();
    Script second = sign_in() + select_with(row.exists, row.uid_next) + idle_begins() + done_and_logout();
    ScriptedServer server({first, second}, tls_server());
    run_coro([&]() -> asio::awaitable<void> {
      Watcher w(co_await asio::this_coro::executor);
      co_await w.start(8, config_for(server), "INBOX");
      bool second_idles = co_await eventually([&] { return w.idling() == 2; });
      CO_ASSERT(second_idles);
      co_await w.stop(8, "INBOX");
      bool ended = co_await w.all_ended();
      CO_ASSERT(ended);
      const std::vector<std::string> first_cycle = {"A1 LOGIN ***", R"(A2 SELECT "INBOX")", "A3 IDLE", "DONE",
                                                    "A4 LOGOUT"};
      auto events = w.events.events();
      CO_ASSERT(events.size() == (row.second_event ? 2u : 1u));
      EXPECT_EQ(events[0].client_lines_before, first_cycle);
      if (row.second_event) {
        std::vector<std::string> before = first_cycle;
        before.insert(before.end(), {"A1 LOGIN ***", R"(A2 SELECT "INBOX")"});
        EXPECT_EQ(events[1].client_lines_before, before);
        EXPECT_EQ(events[1].payload.dump(), R"({"accountId":8,"folder":"INBOX"})");
      }
    });
    EXPECT_EQ(server.wait(), "");
  }
}

TEST_F(IdleLog, DroppedConnectionIsRetriedAfterTheBackOffWithoutAnEvent) {
  Script dropped = sign_in() + select() + idle_begins() + Script{pause(50ms), close()};
  ScriptedServer server({dropped, quiet_cycle()}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Watcher w(co_await asio::this_coro::executor);
    co_await w.start(2, config_for(server), "INBOX");
    bool second = co_await eventually([&] { return w.idling() == 2; });
    CO_ASSERT(second);
    co_await w.stop(2, "INBOX");
    bool ended = co_await w.all_ended();
    CO_ASSERT(ended);
    EXPECT_EQ(w.events.size(), 0u);
    // DONE failed on the closed connection (the client knows it is gone and writes nothing), no LOGOUT went
    // out, and the next sign-in waited for the back-off.
    auto lines = w.tap->client_lines();
    CO_ASSERT(lines.size() >= 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"A1 LOGIN ***", R"(A2 SELECT "INBOX")", "A3 IDLE", "A1 LOGIN ***"}));
    auto idling = w.tap->time_of(false, "+ idling");
    auto relogin = w.tap->time_of(true, "A1 LOGIN ***", 1);
    CO_ASSERT(idling && relogin);
    EXPECT_GE(ms_between(*idling, *relogin), 1000);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(warnings_for("2:INBOX"),
            (std::vector<std::string>{"IDLE for 2:INBOX: imap: idle done: connection lost, backing off 1s"}));
}

TEST_F(IdleLog, ServerWithoutIdleFailsEachCycleAndTriesAgainAfterTheBackOff) {
  // No IDLE in the capabilities: the server turns the command down; the connection is dropped without LOGOUT.
  Script refused = sign_in("IMAP4rev1") + select() +
                   Script{expect("A3 IDLE"), send("A3 BAD Unknown command\r\n"), expect_close()};
  ScriptedServer server({refused, refused}, tls_server());
  IdleTimes times = quick_times();
  times.backoff = 1s;
  run_coro([&]() -> asio::awaitable<void> {
    Watcher w(co_await asio::this_coro::executor, times);
    co_await w.start(3, config_for(server), "INBOX");
    bool twice = co_await eventually([&] { return server.connections() == 2 && w.tap->count(false, "A3 BAD Unknown command") == 2; });
    CO_ASSERT(twice);
    co_await w.stop(3, "INBOX");
    bool ended = co_await w.all_ended();
    CO_ASSERT(ended);
    EXPECT_EQ(w.events.size(), 0u);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.received(0).find("LOGOUT"), std::string::npos);
  const std::string line = "IDLE for 3:INBOX: imap: idle init: bad response: Unknown command, backing off 1s";
  EXPECT_EQ(warnings_for("3:INBOX"), (std::vector<std::string>{line, line}));
}

TEST_F(IdleLog, SignInFailuresWaitTheLongBackOffOthersTheShortOne) {
  Script refused{expect(R"(A1 LOGIN "u" "p")"),
                 send("* OK ready\r\nA1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), expect_close()};
  ScriptedServer server(refused, tls_server());
  IdleTimes times = quick_times();
  times.backoff = 45s;
  times.login_backoff = 120s;
  run_coro([&]() -> asio::awaitable<void> {
    Watcher w(co_await asio::this_coro::executor, times);
    co_await w.start(4, config_for(server), "INBOX");
    // Plain IMAP is a configuration error: accepted by the start, never connected. Both back-offs last
    // minutes; the stops end them at once.
    // (Another user: the refused one is blocked by the throttle before its configuration is looked at.)
    co_await w.start(5, config_for(server, Security::None, "v"), "INBOX");
    bool logged = co_await eventually([&] { return warnings_for("4:INBOX").size() == 1 && warnings_for("5:INBOX").size() == 1; });
    CO_ASSERT(logged);
    co_await w.stop(4, "INBOX");
    co_await w.stop(5, "INBOX");
    bool ended = co_await w.all_ended(2s);
    CO_ASSERT(ended);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(warnings_for("4:INBOX"),
            (std::vector<std::string>{"IDLE for 4:INBOX: imap: login: no response: [AUTHENTICATIONFAILED] "
                                      "Authentication failed., backing off 120s"}));
  EXPECT_EQ(warnings_for("5:INBOX"),
            (std::vector<std::string>{"IDLE for 5:INBOX: config: Plain IMAP is not supported — choose SSL or "
                                      "STARTTLS, backing off 45s"}));
  // Nothing secret reaches the log.
  std::ifstream in(logs_->path() / "Pelory.log");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("\"p\""), std::string::npos);
}

TEST(IdleWatch, StopDuringTheWaitSendsDoneAndLogoutAndNoFurtherCycle) {
  ScriptedServer server({quiet_cycle()}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Watcher w(co_await asio::this_coro::executor);
    co_await w.start(6, config_for(server), "INBOX");
    bool idling = co_await eventually([&] { return w.idling() == 1; });
    CO_ASSERT(idling);
    co_await w.stop(6, "INBOX");
    bool ended = co_await w.all_ended();
    CO_ASSERT(ended);
    auto signal = co_await w.manager->signal_of(idle_key(6, "INBOX"));
    EXPECT_EQ(signal, nullptr);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.connections(), 1u);
}

TEST(IdleWatch, StopWhileSigningInEndsTheTaskWithinThatCycle) {
  // The server takes its time over LOGIN; the stop arrives meanwhile. The wait then ends at once.
  Script slow = Script{expect(R"(A1 LOGIN "u" "p")"), pause(300ms),
                       send("* OK ready\r\nA1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n")} +
                select() + idle_begins() + done_and_logout();
  ScriptedServer server({slow}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Watcher w(co_await asio::this_coro::executor);
    co_await w.start(8, config_for(server), "INBOX");
    bool asked = co_await eventually([&] { return server.received(0).find("LOGIN") != std::string::npos; });
    CO_ASSERT(asked);
    co_await w.stop(8, "INBOX");
    bool ended = co_await w.all_ended();
    CO_ASSERT(ended);
    EXPECT_EQ(w.events.size(), 0u);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.connections(), 1u);
}

TEST(IdleWatch, StopBeforeTheTaskRunsMeansNoConnectionAtAll) {
  ScriptedServer server(std::vector<Script>{}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Watcher w(co_await asio::this_coro::executor);
    co_await w.start(9, config_for(server), "INBOX");
    co_await w.stop(9, "INBOX");
    bool ended = co_await w.all_ended();
    CO_ASSERT(ended);
    // A stop of a key without a watch changes nothing.
    co_await w.stop(9, "INBOX");
    co_await w.stop(10, "Nothing");
  });
  EXPECT_EQ(server.connections(), 0u);
}

TEST(IdleWatch, RestartLeavesOneWatchAndTheOldTaskKeepsTheNewEntry) {
  ScriptedServer server({quiet_cycle(), quiet_cycle()}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Watcher w(co_await asio::this_coro::executor);
    const std::string key = idle_key(11, "INBOX");
    co_await w.start(11, config_for(server), "INBOX");
    bool first = co_await eventually([&] { return w.idling() == 1; });
    CO_ASSERT(first);
    auto old_signal = co_await w.manager->signal_of(key);
    CO_ASSERT(old_signal != nullptr);
    co_await w.start(11, config_for(server), "INBOX");
    EXPECT_TRUE(old_signal->given());
    // The old task finishes its cycle (DONE, LOGOUT) and ends; the new one idles on its own connection.
    bool replaced = co_await eventually([&] { return w.manager->tasks_running() == 1 && w.idling() == 2; });
    CO_ASSERT(replaced);
    auto current = co_await w.manager->signal_of(key);
    CO_ASSERT(current != nullptr);
    EXPECT_NE(current, old_signal);
    EXPECT_FALSE(current->given());
    co_await w.stop(11, "INBOX");
    EXPECT_TRUE(current->given());
    bool ended = co_await w.all_ended();
    CO_ASSERT(ended);
    auto none = co_await w.manager->signal_of(key);
    EXPECT_EQ(none, nullptr);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.connections(), 2u);
}

TEST(IdleWatch, KeysThatDifferOnlyInCaseOrSignAreSeparateWatches) {
  ScriptedServer server({quiet_cycle(), quiet_cycle(R"("Inbox")"), quiet_cycle()}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Watcher w(co_await asio::this_coro::executor);
    co_await w.start(7, config_for(server), "INBOX");
    bool one = co_await eventually([&] { return w.idling() == 1; });
    CO_ASSERT(one);
    co_await w.start(7, config_for(server), "Inbox");
    bool two = co_await eventually([&] { return w.idling() == 2; });
    CO_ASSERT(two);
    co_await w.start(-7, config_for(server), "INBOX");
    bool three = co_await eventually([&] { return w.idling() == 3; });
    CO_ASSERT(three);
    EXPECT_EQ(w.manager->tasks_running(), 3u);
    co_await w.stop(7, "INBOX");
    co_await w.stop(7, "Inbox");
    co_await w.stop(-7, "INBOX");
    bool ended = co_await w.all_ended();
    CO_ASSERT(ended);
  });
  EXPECT_EQ(server.wait(), "");
}

// ---- the commands --------------------------------------------------------------------------------------------

asio::awaitable<std::string> call(ipc::Registry& r, std::string name, json args) {
  return test::call_command(r, std::move(name), std::move(args));
}

TEST(IdleCommands, StartAndStopAnswerNullAndTheEventReachesTheHostHook) {
  Script first = sign_in() + select() + Script{expect("A3 IDLE"), send("+ idling\r\n* 3 EXISTS\r\n")} +
                 done_and_logout();
  ScriptedServer server({first, quiet_cycle(R"("INBOX")", "3")}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    auto tap = std::make_shared<TimedTap>();
    TappedClient client(co_await asio::this_coro::executor, tap);
    EventLog events;
    auto manager = std::make_shared<IdleManager>();
    set_idle_hooks({.manager = manager, .emit = events.emitter()});
    ipc::Registry r;
    register_imap_commands(r, client.pool);
    const ImapConfig cfg = config_for(server);
    const json config = {{"host", cfg.host}, {"port", cfg.port}, {"username", "u"}, {"password", "p"}};

    // Named first: g++ 12 mishandles brace-initialised temporaries inside a co_await expression.
    const json no_config = {{"accountId", 12}, {"folder", "INBOX"}};
    const json start_args = {{"accountId", 12}, {"config", config}, {"folder", "INBOX"}};
    const json stop_args = {{"accountId", 12}, {"folder", "INBOX"}};
    std::string missing = co_await call(r, "imap_idle_start", no_config);
    EXPECT_EQ(missing,
              "refused: invalid args `config` for command `imap_idle_start`: command imap_idle_start missing "
              "required key config");
    std::string started = co_await call(r, "imap_idle_start", start_args);
    EXPECT_EQ(started, "null");
    bool second = co_await eventually([&] { return tap->count(false, "+ idling") == 2; });
    EXPECT_TRUE(second);
    std::string stopped = co_await call(r, "imap_idle_stop", stop_args);
    EXPECT_EQ(stopped, "null");
    std::string again = co_await call(r, "imap_idle_stop", stop_args);
    EXPECT_EQ(again, "null");
    bool ended = co_await eventually([&] { return manager->tasks_running() == 0; });
    set_idle_hooks({});
    CO_ASSERT(ended);
    auto got = events.events();
    CO_ASSERT(got.size() == 1u);
    EXPECT_EQ(got[0].name, "imap-update");
    EXPECT_EQ(got[0].payload, (json{{"accountId", 12}, {"folder", "INBOX"}}));
  });
  EXPECT_EQ(server.wait(), "");
}

}  // namespace
}  // namespace pelory::imap
