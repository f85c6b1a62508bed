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
    std::optional<core::Result<T>> out;
    ErasedOperation erased = [&out, &operation](Session& s) -> core::Task<core::Status> {
      auto r = co_await operation(s);
      core::Status st = r.ok() ? core::ok_status() : core::Status(r.error());
      out.emplace(std::move(r));
      co_return st;
    };
    auto st = co_await run(std::move(config), std::move(erased));
    if (!st) co_return std::move(st).error();
    co_return std::move(*out);
  }

  // Sign-ins the pool has started (for tests and benchmarks).
  std::size_t sign_ins() const { return sign_ins_.load(); }
  // Whether the key's slot holds a session right now (for tests).
  core::Task<bool> holds_session(ImapConfig config);

  Connector& connector() const { return connector_; }

 private:
  using ErasedOperation = std::function<core::Task<core::Status>(Session&)>;
  struct Slot {
    core::AsyncMutex lock;
    std::optional<Session> session;
  };

  core::Task<core::Status> run(ImapConfig config, ErasedOperation operation);
  core::Task<std::shared_ptr<Slot>> slot_for(const ImapConfig& config);

  Connector& connector_;
  core::AsyncMutex map_lock_;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
  std::atomic<std::size_t> sign_ins_{0};
};

// The program's pool, on default_connector().
ConnectionPool& default_pool();

}  // namespace pelory::imap
