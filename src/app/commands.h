#pragma once
#include "ipc/dispatcher.h"

namespace pelory::app {

// Every command that is built, as start-up registers them.
void register_all_commands(ipc::Registry& registry);

}  // namespace pelory::app
