#pragma once
// The program's identity on the desktop: a desktop entry <app id>.desktop in the user's applications folder
// and its icon in the user's hicolor theme. Notifications (desktop-entry hint), the window class, the Wayland
// app id and the dock's badge all name the entry by the application id. Written anew at every start.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pelory::host::desktop_entry {

// $XDG_DATA_HOME when it is set to an absolute path, else $HOME/.local/share; nothing without either.
std::optional<std::filesystem::path> user_data_dir();

// <data dir>/applications/<app id>.desktop
std::filesystem::path entry_path(const std::filesystem::path& data_dir, std::string_view app_id);
// <data dir>/icons/hicolor/<size>x<size>/apps/<app id>.png
std::filesystem::path icon_path(const std::filesystem::path& data_dir, std::string_view app_id, int size);

// The whole entry: Exec quoted by the Desktop Entry rules, Path = the executable's folder, Icon = the app id
// (installed into the user's hicolor theme), StartupWMClass = the app id.
std::string entry_text(const std::filesystem::path& exe, std::string_view name, std::string_view app_id);

// Icons by size in pixels, PNG bytes.
using Icons = std::map<int, std::string>;

// Installs the icons, then the entry. The first failure ends it; the caller ignores it.
core::Status ensure(const std::filesystem::path& data_dir, const std::filesystem::path& exe, std::string_view name,
                    std::string_view app_id, const Icons& icons);

}  // namespace pelory::host::desktop_entry
