#pragma once
// Start at login: an XDG autostart entry for the running executable.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pelory::host::autostart {

// <config dir>/autostart/<app id>.desktop
std::filesystem::path entry_path(const std::filesystem::path& config_dir, std::string_view app_id);

// The whole entry for the executable.
std::string entry_text(const std::filesystem::path& exe, std::string_view name, std::string_view app_id);

// The service: is_enabled = the entry exists; enable writes it anew through a temp file and a rename;
// disable removes it (a missing entry is fine).
bool is_enabled(const std::filesystem::path& config_dir, std::string_view app_id);
core::Status enable(const std::filesystem::path& config_dir, std::string_view app_id,
                    const std::filesystem::path& exe, std::string_view name);
core::Status disable(const std::filesystem::path& config_dir, std::string_view app_id);

}  // namespace pelory::host::autostart
