#include "smtp/sent_copy.h"

namespace pelory::smtp {

// The IMAP side has no APPEND yet; until it does, a copy is reported as not made, never as made.
core::Task<core::Status> append_sent_copy(SaveToSent target, std::string bytes) {
  (void)target;
  (void)bytes;
  co_return core::AppError::imap("append: not available in this build");
}

}  // namespace pelory::smtp
