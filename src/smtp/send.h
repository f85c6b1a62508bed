#pragma once
// Sending a message over SMTP, with the Sent copy.
#include <optional>

#include "core/async.h"
#include "core/result.h"
#include "smtp/message/records.h"
#include "smtp/transport.h"

namespace pelory::smtp {

// Builds the transport, then the message; sends it to every To, Cc and Bcc address on one connection; appends
// the same bytes to saveToSent's folder with \Seen. messageId is the first line of the final reply. Writes the
// smtp_send command log lines.
core::Task<core::Result<SendResult>> smtp_send(SmtpConfig config, OutgoingMessage message,
                                               std::optional<SaveToSent> save_to_sent,
                                               TransportSettings settings = {});

}  // namespace pelory::smtp
