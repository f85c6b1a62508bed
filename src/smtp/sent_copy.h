#pragma once
// The Sent copy of a sent message: the very bytes handed to the server, appended with \Seen to the account's
// Sent folder through the IMAP connection pool.
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"
#include "smtp/message/records.h"

namespace pelory::smtp {

// Nothing, or the AppError of the append.
core::Task<core::Status> append_sent_copy(SaveToSent target, std::string bytes);

// What a sender answers as imapAppended: true when the copy was stored; a failure is a warning under the
// sender's log target and false, never a failed send.
core::Task<bool> keep_sent_copy(SaveToSent target, std::string bytes, std::string_view log_target);

}  // namespace pelory::smtp
