#include "send/sent_copy.h"

#include <atomic>
#include <vector>

#include "core/log.h"
#include "imap/ops/append.h"
#include "imap/pool/pool.h"

namespace pelory::send {

namespace {

std::atomic<imap::ConnectionPool*> chosen_pool{nullptr};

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
  std::string folder = target.folder;
  core::Status st = co_await append_sent_copy(std::move(target), std::move(bytes));
  if (st) co_return true;
  log::warn(log_target, "APPEND to Sent folder {} failed: {}", folder, st.error().display());
  co_return false;
}

}  // namespace pelory::send
