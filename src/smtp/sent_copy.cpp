/*
 * Holds one process-wide callback behind a mutex; keep_sent_copy runs whatever set_sent_copy
 * stored last.
 */
#include "smtp/sent_copy.h"

#include <mutex>

#include "core/log.h"

namespace pelory::smtp {

namespace {

std::mutex slot_mutex;
SentCopy& slot() {
  static SentCopy copy;
  return copy;
}

}  // namespace

void set_sent_copy(SentCopy copy) {
  std::lock_guard g(slot_mutex);
  slot() = std::move(copy);
}

core::Task<bool> keep_sent_copy(SaveToSent target, std::string bytes, std::string_view log_target) {
  SentCopy copy;
  {
    // Copied out so that the lock is not held across the co_await; a later set_sent_copy does not
    // disturb this run.
    std::lock_guard g(slot_mutex);
    copy = slot();
  }
  if (!copy) {
    log::warn(log_target, "APPEND to Sent folder {} failed: no Sent copy in this program", target.folder);
    co_return false;
  }
  bool kept = co_await copy(std::move(target), std::move(bytes), log_target);
  co_return kept;
}

}  // namespace pelory::smtp
