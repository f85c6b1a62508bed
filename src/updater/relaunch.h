#pragma once
// The delayed relaunch: a detached process (its own session, adopted by init) that waits for the old process
// to end, so the new one does not find the single-instance name still taken, and then execs the new file.
#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "core/result.h"

namespace pelory::updater {

// Waits at most `limit` for old_pid to end, then starts exe with its folder as the working folder. The path
// reaches execv as an argument; no shell is involved. Fails only when the process cannot be created.
core::Status arm_relauncher(const std::filesystem::path& exe, pid_t old_pid, std::chrono::milliseconds limit);

}  // namespace pelory::updater
