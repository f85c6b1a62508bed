#pragma once
// One signed-in session per account key for the life of the process, and the one road for the IMAP work of a
// command: find or add the key's slot (under the map lock, nothing else), wait for the slot (fair, held for the
// whole use), sign in when it is empty, run the operation on the session's strand.
//
// A session from an earlier command that turns out dead, or that fails at the transport level before the server
// answered anything of this use, is replaced once and the operation runs again; a server's answer (a refusal
// included) is never repeated. The operation may therefore run twice and keeps its own copies of its inputs.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/async.h"
#include "core/async_mutex.h"
#include "core/result.h"
#include "core/run_elsewhere.h"
#include "imap/session/config.h"
#include "imap/session/connect.h"
#include "imap/session/session.h"

namespace pelory::imap {

// "{host}:{port}:{username}:{Ssl|StartTls|None}", fields as configured. No password: a new password reaches the
// server only with the next sign-in.
std::string pool_key(const ImapConfig& config);

template <class T>
using SessionOperation = std::function<core::Task<core::Result<T>>(Session&)>;

class ConnectionPool {
 public:
  explicit ConnectionPool(Connector& connector) : connector_(connector) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  template <class T>
  core::Task<core::Result<T>> with_pooled_connection(ImapConfig config, SessionOperation<T> operation) {
    auto leased = co_await lease(config);
    if (!leased) co_return std::move(leased).error();
    Lease& l = leased.value();
    if (Session* cached = reusable(l, config)) {
      const std::uint64_t before = cached->answers();
      auto r = co_await invoke(l, *cached, operation);
      if (r || !replaced(l, config, before, r.error())) co_return r;
    }
    auto fresh = co_await sign_in(l, config);
    if (!fresh) co_return std::move(fresh).error();
    auto r = co_await invoke(l, *fresh.value(), operation);
    // A session that failed for this operation stays for the next one, unless its connection is gone.
    if (!r) drop_if_dead(l);
    co_return r;
  }

  // Sign-ins the pool has started (for tests and benchmarks).
  std::size_t sign_ins() const { return sign_ins_.load(); }
  // Whether the key's slot holds a session right now (for tests).
  core::Task<bool> holds_session(ImapConfig config);

  Connector& connector() const { return connector_; }

 private:
  struct Slot {
    core::AsyncMutex lock;
    std::optional<Session> session;
  };
  // A slot held for one use: the whole operation, a repeat and a sign-in included.
  struct Lease {
    std::shared_ptr<Slot> slot;
    core::AsyncMutex::Guard held;
  };

  core::Task<core::Result<Lease>> lease(const ImapConfig& config);
  core::Task<std::shared_ptr<Slot>> slot_for(const ImapConfig& config);
  // The slot's session if it is still usable (a dead one is dropped), else nothing.
  static Session* reusable(Lease& lease, const ImapConfig& config);
  // After a failure on a cached session: whether it was dropped for a new one, which only a failure that never
  // reached an answer earns (a broken connection, not a server's refusal), or a session retired as stale.
  static bool replaced(Lease& lease, const ImapConfig& config, std::uint64_t answers_before,
                       const core::AppError& error);
  core::Task<core::Result<Session*>> sign_in(Lease& lease, const ImapConfig& config);
  static void drop_if_dead(Lease& lease);

  // The operation runs on the session's strand; the pool waits for it here.
  template <class T>
  static core::Task<core::Result<T>> invoke(Lease& lease, Session& s, const SessionOperation<T>& operation) {
    try {
      auto r = co_await core::run_on(s.executor(), operation(s));
      co_return r;
    } catch (...) {
      lease.slot->session.reset();  // whatever it left unread would confuse the next command
      throw;
    }
  }

  Connector& connector_;
  core::AsyncMutex map_lock_;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
  std::atomic<std::size_t> sign_ins_{0};
};

// The program's pool, on default_connector().
ConnectionPool& default_pool();

}  // namespace pelory::imap
