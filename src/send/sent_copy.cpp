/*
 * Appends sent messages to a mail folder in the background. start_sent_copy counts the copy and
 * spawns keep_sent_copy, which awaits append_sent_copy and logs the outcome. The pool choice and
 * the counter are atomics shared by all copies.
 */
#include "send/sent_copy.h"

#include <atomic>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <vector>

#include "core/log.h"
#include "imap/ops/append.h"
#include "imap/pool/pool.h"

namespace pelory::send {

namespace {

// Null stands for the default pool. It is read when an append begins, so a later change does not
// move a running copy.
std::atomic<imap::ConnectionPool*> chosen_pool{nullptr};
std::atomic<std::size_t> in_flight{0};

imap::ConnectionPool& copy_pool() {
  imap::ConnectionPool* p = chosen_pool.load();
  return p ? *p : imap::default_pool();
}

}  // namespace

void use_sent_copy_pool(imap::ConnectionPool* pool) { chosen_pool.store(pool); }

core::Task<core::Status> append_sent_copy(SaveToSent target, std::string bytes) {
  std::vector<std::string> flags{"\\Seen"};
  auto r = co_await imap::append_message(copy_pool(), std::move(target.imap), std::move(target.folder),
                                         std::move(bytes), std::move(flags));
  if (!r) co_return std::move(r).error();
  co_return core::ok_status();
}

core::Task<bool> keep_sent_copy(SaveToSent target, std::string bytes, std::string_view log_target) {
  // target is moved into the append, so the log lines need their own copy of the name.
  std::string folder = target.folder;
  core::Status st = co_await append_sent_copy(std::move(target), std::move(bytes));
  if (st) {
    log::info(log_target, "Sent copy kept in {}", folder);
    co_return true;
  }
  log::warn(log_target, "APPEND to Sent folder {} failed: {}", folder, st.error().display());
  co_return false;
}

core::Task<void> start_sent_copy(SaveToSent target, std::string bytes, std::string_view log_target) {
  auto executor = co_await asio::this_coro::executor;
  // Raised before the spawn: a copy that ended first would otherwise take the unsigned count below
  // 0.
  in_flight.fetch_add(1);
  // The handler lowers the count after an exception too. The copy owns target and bytes, but
  // log_target is only a view and its text must outlive the copy.
  asio::co_spawn(executor, keep_sent_copy(std::move(target), std::move(bytes), log_target),
                 [](std::exception_ptr, bool) { in_flight.fetch_sub(1); });
}

std::size_t sent_copies_in_flight() { return in_flight.load(); }

}  // namespace pelory::send
