#pragma once
#include "ipc/dispatcher.h"

namespace pelory::secrets {

// secrets_save, secrets_load, secrets_delete and cloud_forget_session: main-thread commands.
void register_secrets_commands(ipc::Registry& registry);

}  // namespace pelory::secrets
