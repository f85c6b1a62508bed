#pragma once
// The Sent copy the senders keep after a send. It needs IMAP, which this library does not link: the step is
// handed in from above (start-up wires send::keep_sent_copy).
#include <functional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "smtp/message/records.h"

namespace pelory::smtp {

// Keeps the copy of bytes in target's folder: true when it was stored; a failure is a warning under log_target.
using SentCopy = std::function<core::Task<bool>(SaveToSent target, std::string bytes, std::string_view log_target)>;
void set_sent_copy(SentCopy copy);

// What a sender answers as imapAppended: the wired step's answer, never a failed send; false (and a warning)
// while nothing is wired.
core::Task<bool> keep_sent_copy(SaveToSent target, std::string bytes, std::string_view log_target);

}  // namespace pelory::smtp
