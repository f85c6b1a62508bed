#include "discover/commands.h"

#include "ipc/dispatcher.h"

namespace pelory::discover {

void register_discover_commands(ipc::Registry& registry) { register_discover_commands(registry, DiscoverySettings{}); }

void register_discover_commands(ipc::Registry& r, const DiscoverySettings& settings) {
  auto s = std::make_shared<const DiscoverySettings>(settings);
  r.add_task("discover_mail_settings", {"domain"}, [s](ipc::Args a) -> core::Task<ipc::Answer> {
    auto domain = a.required<std::string>("domain");
    DiscoveryResult result = co_await discover_mail_settings(std::move(domain), *s);
    co_return to_json(result);
  });
}

}  // namespace pelory::discover
