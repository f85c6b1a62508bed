#include "smtp/sent_copy.h"

#include "core/log.h"

namespace pelory::smtp {

// The IMAP side has no APPEND yet; until it does, a copy is reported as not made, never as made.
core::Task<core::Status> append_sent_copy(SaveToSent target, std::string bytes) {
  (void)target;
  (void)bytes;
  co_return core::AppError::imap("append: not available in this build");
}

core::Task<bool> keep_sent_copy(SaveToSent target, std::string bytes, std::string_view log_target) {
  std::string folder = target.folder;
  core::Status st = co_await append_sent_copy(std::move(target), std::move(bytes));
  if (st) co_return true;
  log::warn(log_target, "APPEND to Sent folder {} failed: {}", folder, st.error().display());
  co_return false;
}

}  // namespace pelory::smtp
