/*
 * Registers the page's commands for testing an SMTP server, using Resend templates and
 * unsubscribing. Every handler has the same shape: read the required arguments, await one library
 * call with the matching part of the shared settings, then return its error or a JSON answer.
 */
#include "smtp/commands.h"

#include "ipc/dispatcher.h"

namespace pelory::smtp {

// The explicit CommandSettings{} selects the overload below, which does the registering.
void register_smtp_commands(ipc::Registry& registry) { register_smtp_commands(registry, CommandSettings{}); }

void register_smtp_commands(ipc::Registry& r, const CommandSettings& settings) {
  // Each handler holds a reference to this one copy, so the caller's settings may go once
  // registration is done.
  auto s = std::make_shared<const CommandSettings>(settings);

  r.add_task("smtp_test_connection", {"config"}, [s](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<SmtpConfig>("config");
    // s belongs to the handler's closure and not to the coroutine's frame, so the registered
    // handler must still exist when this line reads it.
    auto st = co_await test_smtp_transport(std::move(config), s->transport);
    if (!st) co_return std::move(st).error();
    // Success has no data to report, so the page gets JSON null.
    co_return nlohmann::ordered_json(nullptr);
  });

  r.add_task("resend_send_template", {"apiKey", "templateId", "from", "to", "variables"},
             [s](ipc::Args a) -> core::Task<ipc::Answer> {
               auto key = a.required<std::string>("apiKey");
               auto id = a.required<std::string>("templateId");
               auto from = a.required<std::string>("from");
               auto to = a.required<std::vector<std::string>>("to");
               // Kept as raw JSON: no shape is checked here, and the value goes on to
               // resend_send_template as it came.
               auto variables = a.required<nlohmann::json>("variables");
               auto sent = co_await resend_send_template(std::move(key), std::move(id), std::move(from),
                                                         std::move(to), std::move(variables), s->resend);
               if (!sent) co_return std::move(sent).error();
               co_return send_result_json(sent.value());
             });

  r.add_task("resend_list_templates", {"apiKey"}, [s](ipc::Args a) -> core::Task<ipc::Answer> {
    auto key = a.required<std::string>("apiKey");
    auto list = co_await resend_list_templates(std::move(key), s->resend);
    if (!list) co_return std::move(list).error();
    co_return templates_json(list.value());
  });

  r.add_task("unsubscribe_one_click", {"url"}, [s](ipc::Args a) -> core::Task<ipc::Answer> {
    auto url = a.required<std::string>("url");
    auto st = co_await unsubscribe_one_click(std::move(url), s->unsubscribe);
    if (!st) co_return std::move(st).error();
    co_return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace pelory::smtp
