#pragma once
// The page's command for mail-settings discovery.
#include "discover/discover.h"

namespace pelory::ipc {
class Registry;
}

namespace pelory::discover {

void register_discover_commands(ipc::Registry& registry);
// Tests pass their own resolver and autoconfig server.
void register_discover_commands(ipc::Registry& registry, const DiscoverySettings& settings);

}  // namespace pelory::discover
