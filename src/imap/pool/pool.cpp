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

core::Task<core::Result<ConnectionPool::Lease>> ConnectionPool::lease(const ImapConfig& config) {
  std::shared_ptr<Slot> slot = co_await slot_for(config);
  if (!slot) co_return cancelled();
  auto held = co_await slot->lock.lock();
  if (!held) co_return cancelled();
  co_return Lease{std::move(slot), std::move(*held)};
}

Session* ConnectionPool::reusable(Lease& lease, const ImapConfig& config) {
  std::optional<Session>& session = lease.slot->session;
  if (!session) return nullptr;
  if (session->usable() && !session->retired()) return &*session;
  log::info(log::kImapPool, "imap pool: cached session for {} failed (connection lost); reconnecting", config.host);
  session.reset();
  return nullptr;
}

bool ConnectionPool::replaced(Lease& lease, const ImapConfig& config, std::uint64_t answers_before,
                              const core::AppError& error) {
  std::optional<Session>& session = lease.slot->session;
  if (!session) return false;
  const bool transport_only = !session->usable() && session->answers() == answers_before;
  if (!transport_only && !session->retired()) {
    if (!session->usable()) session.reset();
    return false;
  }
  log::info(log::kImapPool, "imap pool: cached session for {} failed ({}); reconnecting", config.host, error.display());
  session.reset();
  return true;
}

core::Task<core::Result<Session*>> ConnectionPool::sign_in(Lease& lease, const ImapConfig& config) {
  ++sign_ins_;
  auto connected = co_await connector_.connect(config, false);
  if (!connected) co_return std::move(connected).error();
  lease.slot->session.emplace(std::move(connected).value());
  co_return &*lease.slot->session;
}

void ConnectionPool::drop_if_dead(Lease& lease) {
  std::optional<Session>& session = lease.slot->session;
  if (session && (!session->usable() || session->retired())) session.reset();
}

ConnectionPool& default_pool() {
  static auto* p = new ConnectionPool(default_connector());  // never destroyed: tasks may run at exit
  return *p;
}

}  // namespace pelory::imap
