#pragma once
#include "ipc/dispatcher.h"

namespace pelory::updater {

// updater_status and updater_apply (main thread) and updater_stage (task, progress on its channel).
void register_updater_commands(ipc::Registry& registry);

// Start-up clean-up for the running executable and data folder of app::shared_state(): removes the previous
// executable left by an update and everything in the staging folder. Call it once logging runs.
void cleanup_after_update();

}  // namespace pelory::updater
