#include "secrets/commands.h"

#include "core/run_elsewhere.h"
#include "secrets/credential_store.h"

namespace pelory::secrets {

namespace {

ipc::Answer unit_answer(core::Status st) {
  if (!st) return std::move(st).error();
  return nlohmann::ordered_json(nullptr);
}

// The keyring's calls block (a locked keyring waits for its prompt), so they run on the blocking pool: the window
// keeps drawing and the page's reads of several secrets overlap.
template <class F>
core::Task<ipc::Answer> on_pool(F body) {
  co_return co_await core::run_blocking(std::move(body));
}

}  // namespace

void register_secrets_commands(ipc::Registry& r) {
  r.add_task("secrets_save", {"key", "value"}, [](ipc::Args a) -> core::Task<ipc::Answer> {
    auto key = a.required<std::string>("key");
    auto value = a.required<std::string>("value");
    if (auto st = check_secret_key(key); !st) {
      wipe(value);
      co_return std::move(st).error();
    }
    auto job = [key = std::move(key), value = std::move(value)]() mutable -> ipc::Answer {
      core::Status st = credential_save(key, value);
      wipe(value);
      return unit_answer(std::move(st));
    };
    co_return co_await on_pool(std::move(job));
  });

  r.add_task("secrets_load", {"key"}, [](ipc::Args a) -> core::Task<ipc::Answer> {
    auto key = a.required<std::string>("key");
    if (auto st = check_secret_key(key); !st) co_return std::move(st).error();
    auto job = [key = std::move(key)]() -> ipc::Answer {
      auto loaded = credential_load(key);
      if (!loaded) return std::move(loaded).error();
      if (!loaded.value()) return nlohmann::ordered_json(nullptr);
      std::string& secret = *loaded.value();
      nlohmann::ordered_json value(std::move(secret));
      wipe(secret);  // what the move left behind (a short text stays in the string's own buffer)
      return value;
    };
    co_return co_await on_pool(std::move(job));
  });

  r.add_task("secrets_delete", {"key"}, [](ipc::Args a) -> core::Task<ipc::Answer> {
    auto key = a.required<std::string>("key");
    if (auto st = check_secret_key(key); !st) co_return std::move(st).error();
    auto job = [key = std::move(key)] { return unit_answer(credential_delete(key)); };
    co_return co_await on_pool(std::move(job));
  });

  // The page cannot name the cloud session through secrets_delete; this is its one way to forget it.
  r.add_task("cloud_forget_session", {}, [](ipc::Args) -> core::Task<ipc::Answer> {
    auto job = [] { return unit_answer(credential_delete(kCloudSessionKey)); };
    co_return co_await on_pool(std::move(job));
  });
}

}  // namespace pelory::secrets
