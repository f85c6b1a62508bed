#pragma once
// The Sent copy of a sent message: the very bytes handed to the server, appended with \Seen to the account's
// Sent folder through the IMAP connection pool. It sits above both IMAP and the senders (send/senders.h calls
// a sender, then this).
#include <cstddef>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"
#include "smtp/message/records.h"

namespace pelory::imap {
class ConnectionPool;
}

namespace pelory::send {

using smtp::SaveToSent;

// Nothing, or the AppError of the append ("imap: append to {folder}: …", or the sign-in's error).
core::Task<core::Status> append_sent_copy(SaveToSent target, std::string bytes);

// True when the copy was stored (an info line under the sender's log target); a failure is a warning there and
// false, never a failed send.
core::Task<bool> keep_sent_copy(SaveToSent target, std::string bytes, std::string_view log_target);

// Starts keep_sent_copy on the caller's executor without waiting for it: a sender answers as soon as the server
// accepted the message, so nothing that happens to the copy can make the page send it again.
core::Task<void> start_sent_copy(SaveToSent target, std::string bytes, std::string_view log_target);

// Copies started and not yet ended (a test waits for 0 before its pool goes).
std::size_t sent_copies_in_flight();

// The pool the copies go through: the program's own, unless a test puts its own in place (null: the program's
// again). The pool must outlive every copy started while it is in place.
void use_sent_copy_pool(imap::ConnectionPool* pool);

}  // namespace pelory::send
