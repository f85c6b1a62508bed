/*
 * Registers the cloud commands and passes their arguments on to cloud_call or the browser sign-in.
 * The two request handlers share one const Settings object, which their captured pointers keep
 * alive, and each call works on its own copy. Failures are returned as the command's error.
 */
#include "cloud/commands.h"

#include <memory>

#include "cloud/client.h"
#include "cloud/sign_in.h"
#include "ipc/dispatcher.h"

namespace pelory::cloud {

void register_cloud_commands(ipc::Registry& registry) { register_cloud_commands(registry, production_settings()); }

void register_cloud_commands(ipc::Registry& r, Settings settings) {
  auto s = std::make_shared<const Settings>(std::move(settings));

  r.add_task("cloud_request", {"method", "path", "body?", "auth"}, [s](ipc::Args a) -> core::Task<ipc::Answer> {
    auto method = a.required<std::string>("method");
    auto path = a.required<std::string>("path");
    auto body = a.optional<nlohmann::json>("body");
    auto auth = a.required<bool>("auth");
    std::optional<nlohmann::ordered_json> sent;
    // nlohmann::json keeps its keys sorted, so the body is sent in that order and not in the one
    // the page wrote.
    if (body) sent = nlohmann::ordered_json(*body);
    auto call = cloud_call(*s, std::move(method), std::move(path), std::move(sent), auth);
    core::Result<CloudAnswer> answer = co_await std::move(call);
    if (!answer.ok()) co_return std::move(answer).error();
    co_return cloud_response_json(answer.value());
  });

  r.add_task("cloud_browser_sign_in", {"provider"}, [s](ipc::Args a) -> core::Task<ipc::Answer> {
    auto provider = a.required<std::string>("provider");
    auto sign_in = cloud_browser_sign_in(*s, std::move(provider));
    core::Result<nlohmann::ordered_json> user = co_await std::move(sign_in);
    if (!user.ok()) co_return std::move(user).error();
    co_return std::move(user).value();
  });

  // Answers null whether or not a sign-in was waiting. The cancelled sign-in reports "cancelled"
  // through its own command's answer.
  r.add_main("cloud_cancel_sign_in", {}, [](ipc::Args&) -> ipc::Answer {
    fire_cloud_cancel();
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace pelory::cloud
