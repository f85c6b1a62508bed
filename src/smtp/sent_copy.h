#pragma once
// The Sent copy of a sent message: the very bytes handed to the server, appended with \Seen to the account's
// Sent folder through the IMAP connection pool.
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "smtp/message/records.h"

namespace pelory::smtp {

// Nothing, or the AppError of the append (the caller logs it as a warning and answers imapAppended false).
core::Task<core::Status> append_sent_copy(SaveToSent target, std::string bytes);

}  // namespace pelory::smtp
