#pragma once
#include <filesystem>
#include <functional>

#include "ipc/dispatcher.h"

namespace pelory::updater {

// What the updater takes from the program above it: where the running executable and its data folder are, and
// how the process ends with a code.
struct UpdaterHost {
  std::filesystem::path exe;
  std::filesystem::path data_dir;
  std::function<void(int)> request_exit;
};

// updater_status and updater_apply (main thread) and updater_stage (task, progress on its channel). host is asked
// when the first command needs the updater (its places) and at each apply (the exit hook).
void register_updater_commands(ipc::Registry& registry, std::function<UpdaterHost()> host);

}  // namespace pelory::updater
