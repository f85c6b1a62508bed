#pragma once
// Files written for the user at a path they chose (a saved message or attachment). The bytes go to a temp file
// beside the target, which is then renamed over it: a failure never leaves a half-written file under the chosen
// name, and a file that was there stays whole until the new one is complete.
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"

namespace pelory::imap {

// Writes bytes to path, creating the file or replacing an existing one. No folder is created. A symbolic link
// is followed: its target is replaced, as writing through the link would. An existing file keeps its permission
// bits. Failures are Io errors with the system's text ("No such file or directory").
core::Status write_file_replacing(const std::string& path, std::string_view bytes);

// The same on the blocking pool, so that a large write holds no worker of the run-time.
core::Task<core::Status> write_file_off_thread(std::string path, std::string bytes);

}  // namespace pelory::imap
