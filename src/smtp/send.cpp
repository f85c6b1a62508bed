/*
 * Chains one delivery, from transport to built message to send, and stops at the first error; only
 * a failed send is labelled with its step.
 */
#include "smtp/send.h"

namespace pelory::smtp {

core::Task<core::Result<Delivery>> smtp_deliver(SmtpConfig config, OutgoingMessage message,
                                                TransportSettings settings) {
  auto transport = co_await build_smtp_transport(std::move(config), std::move(settings));
  if (!transport) co_return std::move(transport).error();
  auto built = build_message(std::move(message));
  if (!built) co_return std::move(built).error();

  auto sent = co_await transport.value().send(built.value());
  if (!sent) co_return at_step("send", sent.error());
  // Moved only now, since send() works on a reference to it.
  co_return Delivery{sent->first_line(), std::move(built).value()};
}

}  // namespace pelory::smtp
