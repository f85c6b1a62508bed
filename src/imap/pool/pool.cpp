#include "imap/pool/pool.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "core/run_elsewhere.h"

namespace pelory::imap {

namespace {


core::AppError cancelled() { return core::AppError::imap("cancelled"); }

}  // namespace

std::string pool_key(const ImapConfig& config) {
  return fmt::format("{}:{}:{}:{}", config.host, config.port, config.username,
                     security_display_name(config.security));
}

core::Task<std::shared_ptr<ConnectionPool::Slot>> ConnectionPool::slot_for(const ImapConfig& config) {
  auto held = co_await map_lock_.lock();
  if (!held) co_return nullptr;
  auto& slot = slots_[pool_key(config)];
  if (!slot) slot = std::make_shared<Slot>();
  co_return slot;  // the map lock goes with `held`, before the slot is awaited
}

core::Task<bool> ConnectionPool::holds_session(ImapConfig config) {
  auto slot = co_await slot_for(config);
  if (!slot) co_return false;
  auto held = co_await slot->lock.lock();
  co_return held && slot->session.has_value();
}

core::Task<core::Status> ConnectionPool::run(ImapConfig config, ErasedOperation operation) {
  std::shared_ptr<Slot> slot = co_await slot_for(config);
  if (!slot) co_return cancelled();
  auto held = co_await slot->lock.lock();
  if (!held) co_return cancelled();

  // The operation runs on the session's strand; the pool waits for it here.
  auto invoke = [&](Session& s) -> core::Task<core::Status> {
    try {
      auto st = co_await core::run_on(s.executor(), operation(s));
      co_return st;
    } catch (...) {
      slot->session.reset();  // whatever it left unread would confuse the next command
      throw;
    }
  };

  if (slot->session) {
    Session& s = *slot->session;
    if (!s.usable()) {
      log::info(log::kImapPool, "imap pool: cached session for {} failed (connection lost); reconnecting", config.host);
      slot->session.reset();
    } else {
      const std::uint64_t before = s.answers();
      auto st = co_await invoke(s);
      if (st) co_return st;
      // Repeat only what never reached an answer: a broken connection, not a server's refusal.
      const bool transport_only = !s.usable() && s.answers() == before;
      if (!transport_only) {
        if (!s.usable()) slot->session.reset();
        co_return st;
      }
      log::info(log::kImapPool, "imap pool: cached session for {} failed ({}); reconnecting", config.host,
                st.error().display());
      slot->session.reset();
    }
  }

  ++sign_ins_;
  auto connected = co_await connector_.connect(config, false);
  if (!connected) co_return std::move(connected).error();
  slot->session.emplace(std::move(connected).value());
  auto st = co_await invoke(*slot->session);
  // A session that failed for this operation stays for the next one, unless its connection is gone.
  if (!st && slot->session && !slot->session->usable()) slot->session.reset();
  co_return st;
}

ConnectionPool& default_pool() {
  static auto* p = new ConnectionPool(default_connector());  // never destroyed: tasks may run at exit
  return *p;
}

}  // namespace pelory::imap
