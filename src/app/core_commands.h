#pragma once
#include "ipc/dispatcher.h"

namespace pelory::app {

// ping, app_quit, get_database_url, get_logs_dir, log_frontend.
void register_core_commands(ipc::Registry& registry);

}  // namespace pelory::app
