/*
 * Registers one command that runs discovery for a given domain and answers its result as JSON. The
 * overload without settings builds them from compile-time choices and hands on to the other, which
 * does the registering.
 */
#include "discover/commands.h"

#include "ipc/dispatcher.h"

namespace pelory::discover {

namespace {

DiscoverySettings build_discovery_settings() {
  DiscoverySettings s;
#ifdef PELORY_DISCOVER_TEST_CA
  // A test-settings build only (PELORY_TEST_SETTINGS): loopback stand-ins for DNS and every autoconfig host.
  s.dns.server = PELORY_DISCOVER_TEST_DNS;
  s.connect_to = {PELORY_DISCOVER_TEST_CONNECT_TO};
  s.ca_file = PELORY_DISCOVER_TEST_CA;
  s.system_proxy = false;
#endif
  return s;
}

}  // namespace

void register_discover_commands(ipc::Registry& registry) {
  register_discover_commands(registry, build_discovery_settings());
}

void register_discover_commands(ipc::Registry& r, const DiscoverySettings& settings) {
  // The handler runs after this call has returned, so it shares ownership of a copy instead of
  // keeping the caller's reference.
  auto s = std::make_shared<const DiscoverySettings>(settings);
  r.add_task("discover_mail_settings", {"domain"}, [s](ipc::Args a) -> core::Task<ipc::Answer> {
    auto domain = a.required<std::string>("domain");
    DiscoveryResult result = co_await discover_mail_settings(std::move(domain), *s);
    co_return to_json(result);
  });
}

}  // namespace pelory::discover
