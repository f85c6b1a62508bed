#pragma once
// Sending a message over SMTP.
#include <optional>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "smtp/message/message.h"
#include "smtp/transport.h"

namespace pelory::smtp {

// A message the server accepted: the first line of its final reply, and the message as built, whose bytes are
// the ones the server received.
struct Delivery {
  std::optional<std::string> message_id;
  BuiltMessage message;
};

// Builds the transport, then the message; sends it to every To, Cc and Bcc address on one connection.
core::Task<core::Result<Delivery>> smtp_deliver(SmtpConfig config, OutgoingMessage message,
                                                TransportSettings settings = {});

}  // namespace pelory::smtp
