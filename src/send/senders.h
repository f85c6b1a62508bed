#pragma once
// The page's two sends that may keep a Sent copy: the sender first, then the copy of what it sent.
#include <optional>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "smtp/message/records.h"
#include "smtp/resend.h"
#include "smtp/transport.h"

namespace pelory::send {

using smtp::OutgoingMessage;
using smtp::SaveToSent;
using smtp::SendResult;

// smtp::smtp_deliver; answers once the server accepted the message, and the same bytes then go to saveToSent's
// folder with \Seen on their own (start_sent_copy), so imapAppended is never set. messageId is the first line of
// the final reply. Writes the smtp_send command log lines.
core::Task<core::Result<SendResult>> smtp_send(smtp::SmtpConfig config, OutgoingMessage message,
                                               std::optional<SaveToSent> save_to_sent,
                                               smtp::TransportSettings settings = {});

// smtp::resend_deliver with the idempotency key when given; answers once the API accepted the message, and with
// saveToSent a copy built locally is then appended on its own. Writes the resend_send log lines.
core::Task<core::Result<SendResult>> resend_send(std::string api_key, OutgoingMessage message,
                                                 std::optional<SaveToSent> save_to_sent,
                                                 std::optional<std::string> idempotency_key = std::nullopt,
                                                 smtp::ResendSettings settings = {});

}  // namespace pelory::send
