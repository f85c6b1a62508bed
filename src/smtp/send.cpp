#include "smtp/send.h"

#include "core/log.h"
#include "core/log_notation.h"
#include "smtp/sent_copy.h"

namespace pelory::smtp {

namespace {


core::Task<core::Result<SendResult>> send_steps(SmtpConfig config, OutgoingMessage message,
                                                std::optional<SaveToSent> save_to_sent, TransportSettings settings) {
  auto transport = co_await build_smtp_transport(std::move(config), std::move(settings));
  if (!transport) co_return std::move(transport).error();
  auto built = build_message(std::move(message));
  if (!built) co_return std::move(built).error();

  auto sent = co_await transport.value().send(built.value());
  if (!sent.ok()) co_return core::AppError::smtp("send: " + sent.error->description());

  SendResult result;
  result.message_id = sent.reply->first_line();
  if (save_to_sent) {
    // The built message gives the same bytes every time, so the copy is what the server received.
    bool appended = co_await keep_sent_copy(std::move(*save_to_sent), built.value().bytes(), log::kSmtpTransport);
    result.imap_appended = appended;
  }
  co_return result;
}

}  // namespace

core::Task<core::Result<SendResult>> smtp_send(SmtpConfig config, OutgoingMessage message,
                                               std::optional<SaveToSent> save_to_sent, TransportSettings settings) {
  if (log::enabled(log::kCommands, log::Level::Info))
    log::info(log::kCommands, "smtp_send → host={} port={} from={} to={} subj={}", config.host, config.port,
              message.from, log::quoted_list(message.to), log::quote(message.subject));
  auto r = co_await send_steps(std::move(config), std::move(message), std::move(save_to_sent), std::move(settings));
  if (!r) {
    log::error(log::kCommands, "smtp_send failed: {}", r.error().display());
    co_return r;
  }
  log::info(log::kCommands, "smtp_send ok: id={} appended={}", log::optional_quoted(r.value().message_id),
            log::optional_bool(r.value().imap_appended));
  co_return r;
}

}  // namespace pelory::smtp
