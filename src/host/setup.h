#pragma once
// What the program does for its one window once it exists: the set-up hook (tray, notification click),
// finding the window and bringing it forward. Main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

typedef struct _GtkWindow GtkWindow;

namespace pelory::host {

// The window that holds the web view of window "main"; null before it exists or when the view has no
// top-level window.
GtkWindow* main_webview_window();

// Unminimises, shows and focuses the main window, each step tried whatever the others did; nothing without
// a window. activation_token is the launcher's or the notification server's token when there is one (the
// Wayland activation token or an X11 startup id).
void show_main_window(std::string_view activation_token = {});

// The X11 timestamp carried by a startup id ("…_TIME<ms>"); 0 (the current time) when it has none.
std::uint32_t startup_id_time(std::string_view startup_id);

// A click on a notification's body: log, bring the window forward, emit notification-open with the extra.
void on_notification_action(const nlohmann::json& extra, const std::string& activation_token);

// The process's desktop identity, before the framework is built: the desktop entry and icons named by the
// application id in the user's data folder, written anew. Every failure is ignored (start-up goes on).
void write_desktop_identity(const std::filesystem::path& exe, const std::string& name, const std::string& app_id);

struct SetupHooks {
  std::function<void()> cleanup_after_update;  // removes what an update left behind; never fails the hook
};

// The set-up hook, run once when the window exists: clean-up after an update, the tray, the notification
// click. The error text (for "Failed to setup app: …") when the tray cannot be built.
std::optional<std::string> setup_app(const SetupHooks& hooks);

}  // namespace pelory::host
