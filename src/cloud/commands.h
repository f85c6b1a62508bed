#pragma once
// The cloud commands of the page: cloud_request, cloud_browser_sign_in, cloud_cancel_sign_in.
// (cloud_forget_session belongs to the secrets commands.)
#include "cloud/settings.h"

namespace pelory::ipc {
class Registry;
}

namespace pelory::cloud {

// With production_settings(); the host's opener and window come through loopback::set_host_hooks().
void register_cloud_commands(ipc::Registry& registry);
void register_cloud_commands(ipc::Registry& registry, Settings settings);

}  // namespace pelory::cloud
