#include "send/commands.h"

#include "ipc/dispatcher.h"
#include "send/senders.h"

namespace pelory::send {

namespace {

// A send that keeps a copy: its target (the server or the API key), the message and saveToSent?, answered as a
// SendResult.
template <class Target, class Send>
void add_send(ipc::Registry& r, std::string name, std::string_view target_key, Send send) {
  r.add_task(std::move(name), {target_key, "message", "saveToSent?"},
             [key = std::string(target_key), send](ipc::Args a) -> core::Task<ipc::Answer> {
               auto target = a.required<Target>(key);
               auto message = a.required<OutgoingMessage>("message");
               auto save = a.optional<SaveToSent>("saveToSent");
               auto sent = co_await send(std::move(target), std::move(message), std::move(save));
               if (!sent) co_return std::move(sent).error();
               co_return send_result_json(sent.value());
             });
}

}  // namespace

void register_send_commands(ipc::Registry& r, const smtp::CommandSettings& settings) {
  auto s = std::make_shared<const smtp::CommandSettings>(settings);
  add_send<smtp::SmtpConfig>(r, "smtp_send", "config",
                             [s](smtp::SmtpConfig config, OutgoingMessage message, std::optional<SaveToSent> save) {
                               return smtp_send(std::move(config), std::move(message), std::move(save), s->transport);
                             });
  add_send<std::string>(r, "resend_send", "apiKey",
                        [s](std::string key, OutgoingMessage message, std::optional<SaveToSent> save) {
                          return resend_send(std::move(key), std::move(message), std::move(save), s->resend);
                        });
}

}  // namespace pelory::send
