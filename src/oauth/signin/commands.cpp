/*
 * Connects the page's OAuth commands to the token cache and the sign-in flow. A successful sign-in
 * answers with a handle, which the page passes back either to keep, together with an account id,
 * or to discard. Handlers await the work and turn a failed result into the command's error answer;
 * those with nothing to report answer null.
 */
#include "oauth/signin/commands.h"

#include <memory>

#include "ipc/dispatcher.h"
#include "oauth/send_as.h"
#include "oauth/signin/sign_in.h"

namespace pelory::oauth {

void register_oauth_commands(ipc::Registry& registry) {
  register_oauth_commands(registry, token_cache(), production_sign_in_settings());
}

void register_oauth_commands(ipc::Registry& r, TokenCache& cache, const SignInSettings& settings) {
  TokenCache* c = &cache;
  // The handlers share this copy, so the caller's settings may be gone once registration returns;
  // the overload above passes a temporary.
  auto s = std::make_shared<const SignInSettings>(settings);

  r.add_main("oauth_providers", {}, [c](ipc::Args&) -> ipc::Answer {
    return provider_descriptions(c->settings()->providers);
  });

  // A coroutine lambda's captures live in the closure, not in the coroutine's frame. The handlers
  // here read them only before their first await; keep it so when adding steps.
  r.add_task("oauth_sign_in", {"provider", "loginHint?"}, [c, s](ipc::Args a) -> core::Task<ipc::Answer> {
    auto provider = a.required<std::string>("provider");
    auto hint = a.optional<std::string>("loginHint");
    auto signing_in = oauth_sign_in(*c, *s, std::move(provider), std::move(hint));
    core::Result<SignInResult> result = co_await std::move(signing_in);
    if (!result.ok()) co_return std::move(result).error();
    co_return sign_in_result_json(result.value());
  });

  // Takes no handle: the signal is one for the whole process, not one per sign-in.
  r.add_main("oauth_cancel_sign_in", {}, [](ipc::Args&) -> ipc::Answer {
    fire_oauth_cancel();
    return nlohmann::ordered_json(nullptr);
  });

  r.add_task("oauth_keep", {"handle", "accountId"}, [c](ipc::Args a) -> core::Task<ipc::Answer> {
    auto handle = a.required<std::string>("handle");
    auto account_id = a.required<std::int64_t>("accountId");
    auto keeping = c->keep(std::move(handle), account_id);
    core::Status kept = co_await std::move(keeping);
    if (!kept.ok()) co_return std::move(kept).error();
    co_return nlohmann::ordered_json(nullptr);
  });

  // Unlike keep and forget, discard gives back no status, so there is no error to pass on.
  r.add_task("oauth_discard", {"handle"}, [c](ipc::Args a) -> core::Task<ipc::Answer> {
    auto handle = a.required<std::string>("handle");
    auto discarding = c->discard(std::move(handle));
    co_await std::move(discarding);
    co_return nlohmann::ordered_json(nullptr);
  });

  r.add_task("oauth_forget", {"accountId"}, [c](ipc::Args a) -> core::Task<ipc::Answer> {
    auto account_id = a.required<std::int64_t>("accountId");
    auto forgetting = c->forget(account_id);
    core::Status forgotten = co_await std::move(forgetting);
    if (!forgotten.ok()) co_return std::move(forgotten).error();
    co_return nlohmann::ordered_json(nullptr);
  });

  // A plain password or another provider's marker gives an empty array, not an error.
  r.add_task("oauth_google_send_as", {"password"}, [c](ipc::Args a) -> core::Task<ipc::Answer> {
    auto password = a.required<std::string>("password");
    auto reading = google_send_as(*c, std::move(password));
    core::Result<std::vector<SendAsIdentity>> list = co_await std::move(reading);
    if (!list.ok()) co_return std::move(list).error();
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& id : list.value()) out.push_back(send_as_json(id));
    co_return out;
  });
}

}  // namespace pelory::oauth
