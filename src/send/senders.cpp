/*
 * Runs each send between two log lines: the public function logs the request, awaits its steps
 * coroutine, and logs the outcome. The steps deliver first and start the Sent copy only after
 * delivery succeeded, so a refused message leaves no copy. A problem with the copy is logged and
 * does not turn the send into a failure.
 */
#include "send/senders.h"

#include "core/log.h"
#include "core/log_notation.h"
#include "send/sent_copy.h"
#include "smtp/send.h"

namespace pelory::send {

namespace {

// The command's closing log line: its failure, or its id and whether the copy was kept.
core::Result<SendResult> logged(std::string_view command, core::Result<SendResult> r) {
  // The result passes through unchanged. The steps fill in message_id only, so appended shows an
  // unset value even when a copy was started.
  if (!r)
    log::error(log::kCommands, "{} failed: {}", command, r.error().display());
  else
    log::info(log::kCommands, "{} ok: id={} appended={}", command, log::optional_quoted(r.value().message_id),
              log::optional_bool(r.value().imap_appended));
  return r;
}

core::Task<core::Result<SendResult>> smtp_steps(smtp::SmtpConfig config, OutgoingMessage message,
                                                std::optional<SaveToSent> save_to_sent,
                                                smtp::TransportSettings settings) {
  // All three arguments are given away here; what the copy needs comes back in sent.
  auto sent = co_await smtp::smtp_deliver(std::move(config), std::move(message), std::move(settings));
  if (!sent) co_return std::move(sent).error();
  SendResult result;
  // Only message_id is moved out of sent, because its message is still read for the copy below.
  result.message_id = std::move(sent.value().message_id);
  // The built message gives the same bytes every time, so the copy is what the server received.
  if (save_to_sent)
    co_await start_sent_copy(std::move(*save_to_sent), sent.value().message.bytes(), log::kSmtpTransport);
  co_return result;
}

core::Task<core::Result<SendResult>> resend_steps(std::string api_key, OutgoingMessage message,
                                                  std::optional<SaveToSent> save_to_sent,
                                                  std::optional<std::string> idempotency_key,
                                                  smtp::ResendSettings settings) {
  // message is passed without a move, since the Sent copy is built from it after the API has
  // accepted the send.
  auto id = co_await smtp::resend_deliver(std::move(api_key), message, std::move(settings), std::move(idempotency_key));
  if (!id) co_return std::move(id).error();
  SendResult result;
  result.message_id = std::move(id).value();
  if (save_to_sent) {
    // Built only when a copy is wanted, and this is the last use of message. A build failure costs
    // the copy alone: the mail is already accepted, and an error answer could make the page send
    // it again.
    auto built = smtp::build_message(std::move(message));
    if (!built)
      log::warn(log::kSmtpResend, "build_message for Sent copy failed: {}", built.error().display());
    else
      co_await start_sent_copy(std::move(*save_to_sent), built.value().bytes(), log::kSmtpResend);
  }
  co_return result;
}

}  // namespace

core::Task<core::Result<SendResult>> smtp_send(smtp::SmtpConfig config, OutgoingMessage message,
                                               std::optional<SaveToSent> save_to_sent,
                                               smtp::TransportSettings settings) {
  // Logged before the call below moves config and message away. The level check spares the quoting
  // of recipients and subject when the line would not be written.
  if (log::enabled(log::kCommands, log::Level::Info))
    log::info(log::kCommands, "smtp_send → host={} port={} from={} to={} subj={}", config.host, config.port,
              message.from, log::quoted_list(message.to), log::quote(message.subject));
  auto r = co_await smtp_steps(std::move(config), std::move(message), std::move(save_to_sent), std::move(settings));
  co_return logged("smtp_send", std::move(r));
}

core::Task<core::Result<SendResult>> resend_send(std::string api_key, OutgoingMessage message,
                                                 std::optional<SaveToSent> save_to_sent,
                                                 std::optional<std::string> idempotency_key,
                                                 smtp::ResendSettings settings) {
  if (log::enabled(log::kCommands, log::Level::Info))
    log::info(log::kCommands, "resend_send → from={} to={} subj={} attachments={}", message.from,
              log::quoted_list(message.to), log::quote(message.subject), message.attachments.size());
  // As in smtp_send, the request line has to come first, because message is given away here.
  auto r =
      co_await resend_steps(std::move(api_key), std::move(message), std::move(save_to_sent),
                            std::move(idempotency_key), std::move(settings));
  co_return logged("resend_send", std::move(r));
}

}  // namespace pelory::send
