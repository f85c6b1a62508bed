/*
 * Binds the page's two sending commands to the coroutines that do the sending. Each handler reads
 * its arguments, awaits the send with its own part of one shared settings copy, and passes the
 * outcome through the same helper, which makes it the command's answer.
 */
#include "send/commands.h"

#include "ipc/dispatcher.h"
#include "send/senders.h"

namespace pelory::send {

namespace {

// A failed send becomes the command's error; send_result_json sees only a result that holds a
// value.
core::Task<ipc::Answer> answered(core::Result<SendResult> sent) {
  if (!sent) co_return std::move(sent).error();
  co_return send_result_json(sent.value());
}

}  // namespace

void register_send_commands(ipc::Registry& r, const smtp::CommandSettings& settings) {
  // Handlers can run after this call returns, and settings may be the defaulted temporary, so they
  // share a copy on the heap.
  auto s = std::make_shared<const smtp::CommandSettings>(settings);
  r.add_task("smtp_send", {"config", "message", "saveToSent?"}, [s](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<smtp::SmtpConfig>("config");
    auto message = a.required<OutgoingMessage>("message");
    auto save = a.optional<SaveToSent>("saveToSent");
    co_return co_await answered(
        co_await smtp_send(std::move(config), std::move(message), std::move(save), s->transport));
  });
  r.add_task("resend_send", {"apiKey", "message", "saveToSent?", "idempotencyKey?"},
             [s](ipc::Args a) -> core::Task<ipc::Answer> {
               auto key = a.required<std::string>("apiKey");
               auto message = a.required<OutgoingMessage>("message");
               auto save = a.optional<SaveToSent>("saveToSent");
               auto idempotency = a.optional<std::string>("idempotencyKey");
               co_return co_await answered(co_await resend_send(std::move(key), std::move(message), std::move(save),
                                                                std::move(idempotency), s->resend));
             });
}

}  // namespace pelory::send
