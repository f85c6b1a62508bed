#include "app/commands.h"

#include "app/core_commands.h"

namespace pelory::app {

void register_all_commands(ipc::Registry& registry) { register_core_commands(registry); }

}  // namespace pelory::app
