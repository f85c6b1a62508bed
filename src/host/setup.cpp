#include "host/setup.h"

#include <gtk/gtk.h>

#include <charconv>

#include "core/log.h"
#include "host/desktop_entry.h"
#include "host/events.h"
#include "host/host_state.h"
#include "host/notifications.h"
#include "host/tray.h"
#include "host/window.h"

// Last: Xlib defines macros (Status, None) that clash with names above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status
#undef None
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace pelory::host {

GtkWindow* main_webview_window() {
  WebKitWebView* view = state().view;
  if (!view) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return top && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

std::uint32_t startup_id_time(std::string_view id) {
  const auto at = id.rfind("_TIME");
  if (at == std::string_view::npos) return 0;
  const std::string_view digits = id.substr(at + 5);
  std::uint32_t t = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return t;
}

void show_main_window(std::string_view activation_token) {
  GtkWindow* w = main_webview_window();
  if (!w) return;
  std::uint32_t time = GDK_CURRENT_TIME;
  if (!activation_token.empty()) {
    // GDK presents with the display's startup id: the Wayland compositor only lets a window take the focus
    // with the token of the user's action, and an X11 id carries the action's timestamp.
    const std::string token(activation_token);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, token.c_str());
#endif
    time = startup_id_time(token);
  }
  gtk_window_deiconify(w);
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_present_with_time(w, time);
}

void on_notification_action(const nlohmann::json& extra, const std::string& activation_token) {
  log::info(log::kApp, "notification clicked");
  show_main_window(activation_token);
  // The extra object came through the call's arguments, which are read unordered.
  emit("notification-open", extra.is_object() ? nlohmann::ordered_json(extra) : nlohmann::ordered_json::object());
}

void write_desktop_identity(const std::filesystem::path& exe, const std::string& name, const std::string& app_id) {
  // Logging has not started yet, so these lines are written nowhere; they say what happened to a reader.
  constexpr std::string_view target = log::kNotifySetup;
  const auto data = desktop_entry::user_data_dir();
  if (!data) {
    log::warn(target, "desktop entry setup failed: no user data folder (XDG_DATA_HOME or HOME)");
    return;
  }
  desktop_entry::Icons icons;
  for (int size : {32, 128, 256})
    if (auto png = icon_png(size)) icons[size] = std::move(*png);
  if (auto st = desktop_entry::ensure(*data, exe, name, app_id, icons); !st)
    log::warn(target, "desktop entry setup failed: {}", st.error().display());
  else
    log::info(target, "desktop entry ensured for '{}'", app_id);
}

std::optional<std::string> setup_app(const SetupHooks& hooks) {
  if (hooks.cleanup_after_update) {
    try {
      hooks.cleanup_after_update();
    } catch (const std::exception& e) {
      log::warn(kLog, "clean-up after an update failed: {}", e.what());
    }
  }
  TrayActions actions;
  actions.show = [] { show_main_window(); };
  actions.quit = [] { request_exit(0); };
  if (auto error = create_tray(state().config, std::move(actions))) return error;
  set_notification_activated_handler(on_notification_action);
  return std::nullopt;
}

}  // namespace pelory::host
