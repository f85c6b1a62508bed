#pragma once
// Watching a shown folder with IDLE: one long-running task per account folder, each with a connection of its own
// outside the pool and its own stop signal, registered in one table that the two commands and the tasks share.
// A task never reports to the page; it logs its errors and tries again after a pause until it is stopped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "core/async.h"
#include "core/async_mutex.h"
#include "imap/session/config.h"
#include "imap/session/limits.h"

namespace pelory::imap {

class Connector;

// Asks one task to end. Once given it stays given, so a task that looks after the stop still sees it.
class StopSignal {
 public:
  using Callback = std::function<void()>;

  // Any thread. Runs the registered callbacks on the calling thread, each once.
  void give();
  bool given() const;

  // fn runs once when the signal is given: at once, here, when it already is. The ticket takes it back; a
  // callback that is running while forget() is called may still finish afterwards, so it owns what it uses.
  std::uint64_t on_give(Callback fn);
  void forget(std::uint64_t ticket);

 private:
  mutable std::mutex m_;
  bool given_ = false;
  std::uint64_t next_ticket_ = 0;
  std::vector<std::pair<std::uint64_t, Callback>> callbacks_;
};

// The durations of a watch; tests shorten them.
struct IdleTimes {
  Duration renewal = std::chrono::seconds(1500);       // the longest IDLE wait without a word from the server
  Duration login_backoff = std::chrono::seconds(300);  // after a failed sign-in
  Duration backoff = std::chrono::seconds(30);         // after any other failure
};

// Pushes an event to the page (every web view); callable from any thread.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

inline constexpr std::string_view kImapUpdateEvent = "imap-update";

// What the tasks of a start run on besides their own data.
struct IdleRuntime {
  asio::any_io_executor executor;  // empty: the task run-time
  Connector* connector = nullptr;  // null: default_connector()
  EventEmitter emit;               // empty: changes are noticed but not reported
  IdleTimes times;
};

// "{accountId}:{folder}", the folder exactly as the page sent it.
std::string idle_key(std::int64_t account_id, std::string_view folder);

// The table of watches: key text → the stop signal of the task that watches it. The lock is held for one lookup,
// insertion or removal at a time, never across a network wait; a signal is given under the lock, right after its
// entry left the table.
class IdleManager {
 public:
  IdleManager() = default;
  IdleManager(const IdleManager&) = delete;
  IdleManager& operator=(const IdleManager&) = delete;

  // Removes the key's entry and gives its signal; does not wait for the task to end.
  core::Task<void> stop_idle_task(std::string key);
  // Stores signal under the key, giving the signal of an entry that was there.
  core::Task<void> put(std::string key, std::shared_ptr<StopSignal> signal);
  // Removes the key's entry only when it holds this signal (a newer watch keeps its own).
  core::Task<void> remove_own(std::string key, std::shared_ptr<StopSignal> signal);
  // The key's signal, or null (for tests).
  core::Task<std::shared_ptr<StopSignal>> signal_of(std::string key);

  // Tasks spawned by imap_idle_start that have not ended yet (for tests; tasks live as long as the process).
  std::size_t tasks_running() const { return running_.load(); }

 private:
  friend struct IdleTaskCount;
  core::AsyncMutex lock_;
  std::unordered_map<std::string, std::shared_ptr<StopSignal>> table_;
  std::atomic<std::size_t> running_{0};
};

// Everything a watch's task owns for its whole life.
struct IdleTask {
  ImapConfig config;
  std::string folder;
  std::string key;
  std::int64_t account_id = 0;
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<IdleManager> manager;
  IdleRuntime runtime;
};

// Cycles of connect, SELECT, IDLE, wait, DONE, LOGOUT (and the event on new data) until stopped; after an error
// a back-off raced against the stop. At its end it removes its own entry from the manager.
core::Task<void> run_idle_task(IdleTask task);

// Replaces any watch of the key with a new task and returns at once; the task makes the first connection.
core::Task<void> imap_idle_start(std::shared_ptr<IdleManager> manager, IdleRuntime runtime, std::int64_t account_id,
                                 ImapConfig config, std::string folder);
// Ends the key's watch if there is one.
core::Task<void> imap_idle_stop(std::shared_ptr<IdleManager> manager, std::int64_t account_id, std::string folder);

// Start-up hands the commands the process's manager and the host's event sink (this library does not link the
// host). Without a manager set, the commands use one of their own.
struct IdleHooks {
  std::shared_ptr<IdleManager> manager;
  EventEmitter emit;
};
void set_idle_hooks(IdleHooks hooks);
IdleHooks idle_hooks();
// The hooks' manager, else the commands' own.
std::shared_ptr<IdleManager> idle_manager();

}  // namespace pelory::imap
