#include "imap/ops/idle.h"

#include <optional>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "imap/ops/messages.h"
#include "imap/pool/pool.h"
#include "imap/session/connect.h"
#include "imap/session/session.h"
#include "imap/session/step_error.h"
#include "core/run_elsewhere.h"

namespace pelory::imap {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

bool is_interruption(const core::AppError& e) { return e.reason() == core::ErrorReason::interrupted; }

enum class Outcome { new_data, timed_out, stopped };

// Turns the stop signal and the renewal timer into one session interrupt per wait. Whoever sets `sent` first
// interrupts; the wait consumes that interrupt before the session is used again, so no stale one cuts short DONE.
struct Interrupter {
  explicit Interrupter(Session& s) : session(&s) {}
  void fire() {
    if (!sent.exchange(true)) session->interrupt();
  }
  std::atomic<bool> sent{false};
  Session* session;
  // On the session's strand only.
  std::uint64_t generation = 0;
  bool timed_out = false;
};

// Awaits the next response, skipping nothing; used to swallow the interrupt still owed to a finished wait.
asio::awaitable<void> consume_interrupt(Session& s, const std::string& idle_tag,
                                        std::optional<codec::StatusResponse>& idle_completion) {
  for (;;) {
    auto r = co_await s.next_response();
    if (!r) {
      if (is_interruption(r.error()) || !s.usable()) co_return;
      continue;
    }
    if (auto* st = std::get_if<codec::StatusResponse>(&r.value()); st && st->tag == idle_tag) idle_completion = *st;
  }
}

struct WaitResult {
  std::optional<core::AppError> error;  // a read or parse failure: the cycle ends without DONE
  Outcome outcome = Outcome::timed_out;
  std::optional<codec::StatusResponse> idle_completion;  // the server ended IDLE by itself during the wait
  std::optional<codec::Decoded> news;                    // the response that was new data
};

// The IDLE wait: server data, raced against the stop and the renewal limit. On the session's strand.
asio::awaitable<WaitResult> wait_for_data(Session& s, StopSignal& stop, const std::string& idle_tag,
                                          Duration renewal) {
  WaitResult out;
  auto intr = std::make_shared<Interrupter>(s);
  asio::steady_timer timer(s.executor());
  auto arm = [&] {
    const std::uint64_t gen = ++intr->generation;
    intr->timed_out = false;
    timer.expires_after(renewal);
    timer.async_wait([intr, gen](std::error_code ec) {
      if (ec || gen != intr->generation) return;
      intr->timed_out = true;
      intr->fire();
    });
  };
  const std::uint64_t ticket = stop.on_give([intr] { intr->fire(); });
  // The session's own silence limit would drop the connection; this wait keeps it and ends through the interrupt.
  s.set_response_idle(no_limit);
  arm();
  for (;;) {
    if (stop.given()) {
      out.outcome = Outcome::stopped;
      break;
    }
    auto r = co_await s.next_response();
    if (!r) {
      const core::AppError& e = r.error();
      if (is_interruption(e)) {
        if (stop.given()) {
          out.outcome = Outcome::stopped;
          intr->sent = false;  // consumed; a later fire() is swallowed below
          break;
        }
        if (intr->timed_out) {
          out.outcome = Outcome::timed_out;
          intr->sent = false;
          break;
        }
        // A renewal that was overtaken by a response restarting the limit.
        intr->sent = false;
        continue;
      }
      if (!s.usable() && s.closed_by_peer()) {
        out.outcome = Outcome::new_data;  // DONE fails on the closed connection; nothing is emitted
        break;
      }
      out.error = step_error("idle wait", e);
      break;
    }
    codec::Decoded& d = r.value();
    if (std::holds_alternative<codec::Continuation>(d)) {
      arm();
      continue;
    }
    if (auto* st = std::get_if<codec::StatusResponse>(&d)) {
      if (st->tagged() || st->status == codec::StatusWord::Ok) {
        if (st->tag == idle_tag) out.idle_completion = *st;
        arm();
        continue;
      }
    }
    out.outcome = Outcome::new_data;
    out.news = std::move(d);
    break;
  }
  stop.forget(ticket);
  ++intr->generation;  // a renewal already queued finds itself outdated
  timer.cancel();
  if (intr->sent.exchange(true) && !out.error) co_await consume_interrupt(s, idle_tag, out.idle_completion);
  s.set_response_idle(s.options().limits.response_idle);
  co_return out;
}

// The folder's size as the watch last knew it: from a cycle's SELECT, then as the news of its wait told. Mail that
// came between two cycles makes the next SELECT differ from it.
struct FolderMark {
  std::uint32_t exists = 0;
  // Unknown when a SELECT named none. After news of k new messages it is the lowest the folder can show: the
  // news took k UIDs at least; one higher in the next SELECT is mail nobody reported (perhaps one arrival and
  // one expunge, which leave EXISTS as it was).
  std::optional<std::uint32_t> uid_next;

  bool differs_from(const FolderMark& now) const {
    return exists != now.exists || (uid_next && now.uid_next && *uid_next != *now.uid_next);
  }
  // What the news that ended the wait changed; it was reported with the cycle's own event.
  void follow(const codec::Decoded& news) {
    if (auto* e = std::get_if<codec::Exists>(&news)) {
      if (uid_next && e->count > exists)
        *uid_next += e->count - exists;
      else if (e->count != exists)
        uid_next.reset();
      exists = e->count;
    } else if (std::holds_alternative<codec::Expunge>(news) && exists > 0) {
      --exists;
    }
  }
};

// One cycle on a signed-in session, on its strand: SELECT, IDLE, the wait, DONE, LOGOUT. An error leaves the
// connection to be dropped. `mark` holds what the previous cycle knew (nothing in the first) and takes this one's;
// `changed` runs before IDLE when this SELECT differs from it, since nobody reported what arrived between the
// cycles; `idling` runs once the server has accepted IDLE.
asio::awaitable<core::Result<Outcome>> idle_on_session(Session& s, std::string folder, StopSignal& stop,
                                                       Duration renewal, std::optional<FolderMark>& mark,
                                                       const std::function<void()>& changed,
                                                       const std::function<void()>& idling) {
  auto selected = co_await select_folder(s, folder, "idle select");
  if (!selected) co_return std::move(selected).error();
  {
    const FolderMark now{selected.value().exists, selected.value().uid_next};
    const bool differs = mark && mark->differs_from(now);
    mark = now;
    if (differs) changed();
  }

  // IDLE, up to the continuation request.
  const std::string idle_tag = s.next_tag();
  {
    auto cmd = codec::CommandBuilder(idle_tag).word("IDLE").build();
    if (!cmd) co_return step_error("idle init", cmd.error());
    auto sent = co_await s.send(cmd.value());
    if (!sent) co_return step_error("idle init", sent.error());
    for (;;) {
      auto r = co_await s.next_response();
      if (!r) {
        if (!s.usable()) co_return step_error("idle init", r.error());
        continue;  // one response that could not be read; the stream is still in step
      }
      codec::Decoded& d = r.value();
      if (std::holds_alternative<codec::Continuation>(d)) break;
      if (auto* st = std::get_if<codec::StatusResponse>(&d); st && st->tagged()) {
        if (st->tag != idle_tag) continue;  // a late completion of an earlier command
        switch (st->status) {
          case codec::StatusWord::Bad: co_return step_error("idle init", "bad response: " + st->rest);
          case codec::StatusWord::No: co_return step_error("idle init", "no response: " + st->rest);
          default: co_return step_error("idle init", "validate: IDLE completed without waiting");
        }
      }
      s.unsolicited().push(std::move(d));  // set aside: what happened before IDLE began is not this cycle's news
    }
  }
  idling();

  // The wait.
  WaitResult waited = co_await wait_for_data(s, stop, idle_tag, renewal);
  if (waited.error) co_return std::move(*waited.error);
  if (waited.news) mark->follow(*waited.news);

  // DONE and the completion of IDLE.
  {
    codec::Command done;
    done.tag = idle_tag;
    done.parts.push_back("DONE\r\n");
    auto sent = co_await s.send(done);
    if (!sent) co_return step_error("idle done", sent.error());
    // A completion that came during the wait is the one DONE waits for.
    std::optional<Reply> completed;
    if (waited.idle_completion) completed.emplace(Reply{std::move(*waited.idle_completion), std::nullopt});
    if (!completed) {
      auto reply = co_await s.read_reply(idle_tag);
      if (!reply) co_return step_error("idle done", reply.error());
      completed.emplace(std::move(reply).value());
    }
    if (auto refused = completed->refusal()) co_return step_error("idle done", *refused);
  }

  // LOGOUT, its answer ignored, within the client's logout limit.
  {
    s.set_deadline(Clock::now() + s.options().limits.logout);
    auto cmd = codec::CommandBuilder(s.next_tag()).word("LOGOUT").build();
    if (cmd) {
      auto reply = co_await s.run(std::move(cmd).value());
      (void)reply;
    }
    co_await s.close();
  }
  co_return waited.outcome;
}

// The back-off, raced against the stop; true when stopped. On the task's strand.
asio::awaitable<bool> stopped_during(StopSignal& stop, Duration pause) {
  if (stop.given()) co_return true;
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, pause);
  const std::uint64_t ticket = stop.on_give([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
  auto [ec] = co_await timer->async_wait(use_tuple);
  (void)ec;
  stop.forget(ticket);
  co_return stop.given();
}

Duration backoff_for(const core::AppError& e, const IdleTimes& times) {
  const core::ErrorReason r = e.reason();
  if (r == core::ErrorReason::login || r == core::ErrorReason::login_refused) return times.login_backoff;
  return times.backoff;
}

// "30s"; a pause of a fraction of a second (tests) in milliseconds.
std::string pause_text(Duration d) {
  if (d % std::chrono::seconds(1) == Duration::zero())
    return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
  return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void emit_update(const IdleTask& task) {
  if (!task.runtime.emit) return;
  try {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["accountId"] = task.account_id;
    payload["folder"] = task.folder;
    task.runtime.emit(kImapUpdateEvent, payload);
  } catch (const std::exception& e) {
    log::debug(log::kImapIdle, "IDLE for {}: the update could not be emitted: {}", task.key, e.what());
  }
}

std::mutex hooks_mutex;
IdleHooks& hooks_slot() {
  static IdleHooks h;
  return h;
}

}  // namespace

std::shared_ptr<IdleManager> idle_manager() {
  IdleHooks h = idle_hooks();
  if (h.manager) return h.manager;
  static auto fallback = std::make_shared<IdleManager>();
  return fallback;
}

// ---- StopSignal -------------------------------------------------------------------------------------------------

void StopSignal::give() {
  std::vector<std::pair<std::uint64_t, Callback>> run;
  {
    std::lock_guard g(m_);
    if (given_) return;
    given_ = true;
    run.swap(callbacks_);
  }
  for (auto& [ticket, fn] : run) fn();
}

bool StopSignal::given() const {
  std::lock_guard g(m_);
  return given_;
}

std::uint64_t StopSignal::on_give(Callback fn) {
  std::unique_lock g(m_);
  const std::uint64_t ticket = ++next_ticket_;
  if (given_) {
    g.unlock();
    fn();
    return ticket;
  }
  callbacks_.emplace_back(ticket, std::move(fn));
  return ticket;
}

void StopSignal::forget(std::uint64_t ticket) {
  std::lock_guard g(m_);
  std::erase_if(callbacks_, [ticket](const auto& c) { return c.first == ticket; });
}

// ---- IdleManager ------------------------------------------------------------------------------------------------

std::string idle_key(std::int64_t account_id, std::string_view folder) { return fmt::format("{}:{}", account_id, folder); }

core::Task<void> IdleManager::stop_idle_task(std::string key) {
  auto held = co_await lock_.lock();
  if (!held) co_return;
  auto it = table_.find(key);
  if (it == table_.end()) co_return;
  std::shared_ptr<StopSignal> signal = std::move(it->second);
  table_.erase(it);
  signal->give();
}

core::Task<void> IdleManager::put(std::string key, std::shared_ptr<StopSignal> signal) {
  auto held = co_await lock_.lock();
  if (!held) co_return;
  auto& slot = table_[key];
  if (slot) slot->give();
  slot = std::move(signal);
}

core::Task<void> IdleManager::remove_own(std::string key, std::shared_ptr<StopSignal> signal) {
  auto held = co_await lock_.lock();
  if (!held) co_return;
  auto it = table_.find(key);
  if (it != table_.end() && it->second == signal) table_.erase(it);
}

core::Task<std::shared_ptr<StopSignal>> IdleManager::signal_of(std::string key) {
  auto held = co_await lock_.lock();
  if (!held) co_return nullptr;
  auto it = table_.find(key);
  co_return it == table_.end() ? nullptr : it->second;
}

// Counts a spawned task from before it starts until after it ended.
struct IdleTaskCount {
  static void started(IdleManager& m) { ++m.running_; }
  static void ended(IdleManager& m) { --m.running_; }
};

// ---- the task ---------------------------------------------------------------------------------------------------

core::Task<void> run_idle_task(IdleTask task) {
  Connector& connector = task.runtime.connector ? *task.runtime.connector : default_connector();
  const IdleTimes times = task.runtime.times;
  log::debug(log::kImapIdle, "IDLE for {}: watching", task.key);
  std::optional<FolderMark> mark;
  const std::function<void()> between_cycles = [&task] {
    log::debug(log::kImapIdle, "IDLE for {}: the folder changed between two cycles", task.key);
    emit_update(task);
  };
  // Said once per watch: from here on every change to the folder is reported, by IDLE or by the next SELECT.
  bool said_idling = false;
  const std::function<void()> idling = [&task, &said_idling] {
    if (said_idling) return;
    said_idling = true;
    log::info(log::kImapIdle, "IDLE for {}: idling", task.key);
  };
  for (;;) {
    // No new cycle after a stop.
    if (task.stop->given()) break;

    std::optional<core::AppError> error;
    Outcome outcome = Outcome::timed_out;
    auto connected = co_await connector.connect(task.config, false);
    if (!connected) {
      error = std::move(connected).error();
    } else {
      Session session = std::move(connected).value();
      auto steps = idle_on_session(session, task.folder, *task.stop, times.renewal, mark, between_cycles, idling);
      auto r = co_await core::run_on(session.executor(), std::move(steps));
      if (r)
        outcome = r.value();
      else
        error = std::move(r).error();
    }  // the connection is dropped here when a step failed

    if (!error) {
      if (outcome == Outcome::stopped) break;
      if (outcome == Outcome::new_data) {
        log::debug(log::kImapIdle, "IDLE for {}: the server reported a change", task.key);
        emit_update(task);
      }
      continue;
    }

    const Duration pause = backoff_for(*error, times);
    log::warn(log::kImapIdle, "IDLE for {}: {}, backing off {}", task.key, error->display(), pause_text(pause));
    const bool stopped = co_await stopped_during(*task.stop, pause);
    if (stopped) break;
  }
  log::debug(log::kImapIdle, "IDLE for {}: stopped", task.key);
  co_await task.manager->remove_own(task.key, task.stop);
}

core::Task<void> imap_idle_start(std::shared_ptr<IdleManager> manager, IdleRuntime runtime, std::int64_t account_id,
                                 ImapConfig config, std::string folder) {
  std::string key = idle_key(account_id, folder);
  co_await manager->stop_idle_task(key);
  auto signal = std::make_shared<StopSignal>();
  co_await manager->put(key, signal);

  asio::any_io_executor ex = runtime.executor ? runtime.executor : core::io().get_executor();
  IdleTask task{std::move(config), std::move(folder), std::move(key), account_id, std::move(signal), manager,
                std::move(runtime)};
  IdleTaskCount::started(*manager);
  // Named first: g++ 12 mishandles a capturing lambda temporary handed straight to co_spawn.
  auto body = [task = std::move(task)]() mutable -> asio::awaitable<void> {
    std::shared_ptr<IdleManager> m = task.manager;
    const std::string key = task.key;
    // The start answers first; the task runs after it (co_spawn alone may run it inline up to its first wait).
    auto here = co_await asio::this_coro::executor;
    co_await asio::post(here, asio::use_awaitable);
    try {
      co_await run_idle_task(std::move(task));
    } catch (const std::exception& e) {
      log::error(log::kImapIdle, "IDLE for {}: ended by an exception: {}", key, e.what());
    }
    IdleTaskCount::ended(*m);
  };
  asio::co_spawn(asio::make_strand(ex), std::move(body), asio::detached);
  co_return;
}

core::Task<void> imap_idle_stop(std::shared_ptr<IdleManager> manager, std::int64_t account_id, std::string folder) {
  co_await manager->stop_idle_task(idle_key(account_id, folder));
}

void set_idle_hooks(IdleHooks hooks) {
  std::lock_guard g(hooks_mutex);
  hooks_slot() = std::move(hooks);
}

IdleHooks idle_hooks() {
  std::lock_guard g(hooks_mutex);
  return hooks_slot();
}

}  // namespace pelory::imap
