#pragma once
// The unread badge: the dock's count (the Unity LauncherEntry signal that docks and panels follow) and the
// tray icon's label.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/dispatcher.h"

typedef struct _GDBusConnection GDBusConnection;

namespace pelory::host {

// The tray label of a count: "" for 0 (hidden), "1" … "99", "99+" from 100 on.
std::string badge_label(std::uint32_t count);

// "application://<app id>.desktop": how docks name the desktop entry a launcher entry belongs to.
std::string launcher_app_uri(std::string_view app_id);

inline constexpr const char* kLauncherEntryPath = "/com/canonical/Unity/LauncherEntry";
inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";

// Broadcasts Update(app_uri, {count: int64, count-visible: bool}) on the connection; 0 hides the count.
// The error text when it cannot be sent.
std::optional<std::string> emit_launcher_entry(GDBusConnection* bus, std::string_view app_id, std::uint32_t count);

// window_set_unread_badge {count}: a task that draws on the main thread.
void register_badge_command(ipc::Registry& registry);

}  // namespace pelory::host
