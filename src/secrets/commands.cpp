#include "secrets/commands.h"

#include "secrets/credential_store.h"

namespace pelory::secrets {

namespace {

ipc::Answer unit_answer(core::Status st) {
  if (!st) return std::move(st).error();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_secrets_commands(ipc::Registry& r) {
  r.add_main("secrets_save", {"key", "value"}, [](ipc::Args& a) -> ipc::Answer {
    auto key = a.required<std::string>("key");
    auto value = a.required<std::string>("value");
    core::Status st = check_secret_key(key);
    if (st) st = credential_save(key, value);
    wipe(value);
    return unit_answer(std::move(st));
  });

  r.add_main("secrets_load", {"key"}, [](ipc::Args& a) -> ipc::Answer {
    auto key = a.required<std::string>("key");
    if (auto st = check_secret_key(key); !st) return std::move(st).error();
    auto loaded = credential_load(key);
    if (!loaded) return std::move(loaded).error();
    if (!loaded.value()) return nlohmann::ordered_json(nullptr);
    std::string& secret = *loaded.value();
    nlohmann::ordered_json value(std::move(secret));
    wipe(secret);  // what the move left behind (a short text stays in the string's own buffer)
    return value;
  });

  r.add_main("secrets_delete", {"key"}, [](ipc::Args& a) -> ipc::Answer {
    auto key = a.required<std::string>("key");
    if (auto st = check_secret_key(key); !st) return std::move(st).error();
    return unit_answer(credential_delete(key));
  });

  // The page cannot name the cloud session through secrets_delete; this is its one way to forget it.
  r.add_main("cloud_forget_session", {},
             [](ipc::Args&) -> ipc::Answer { return unit_answer(credential_delete(kCloudSessionKey)); });
}

}  // namespace pelory::secrets
