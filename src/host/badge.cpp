#include "host/badge.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <type_traits>

#include "core/log.h"
#include "core/run_elsewhere.h"
#include "host/host_state.h"
#include "host/main_thread.h"
#include "host/setup.h"
#include "host/tray.h"

// Last: Xlib defines macros (Status, None) that clash with names above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status
#undef None
#endif

namespace pelory::host {

namespace {

// Runs fn on the main thread and resumes the coroutine on its own executor with the result.
template <class F>
auto on_main(F fn) -> core::Task<std::invoke_result_t<F&>> {
  auto to_main = [](auto job) { run_on_main(std::move(job)); };
  return core::run_elsewhere(to_main, std::move(fn));
}

// The window's native handle for the log: the X11 window id once the window is realized, else its address.
std::uintptr_t window_handle(GtkWindow* w) {
#ifdef GDK_WINDOWING_X11
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w)); gw && GDK_IS_X11_WINDOW(gw))
    return std::uintptr_t(gdk_x11_window_get_xid(gw));
#endif
  return reinterpret_cast<std::uintptr_t>(w);
}

// Main thread: the answer's error when there is no window; drawing failures are only logged.
std::optional<core::AppError> draw_badge(std::uint32_t count) {
  GtkWindow* w = main_webview_window();
  if (!w) return core::AppError::config("no main window");
  log::info(log::kCommands, "  hwnd = 0x{:x}", window_handle(w));

  std::optional<std::string> failure;
  GDBusConnection* bus = state().app ? g_application_get_dbus_connection(G_APPLICATION(state().app)) : nullptr;
  if (bus)
    failure = emit_launcher_entry(bus, state().config.app_id, count);
  else
    failure = "no session bus";
  set_tray_label(badge_label(count));

  if (failure)
    log::warn(log::kCommands, "  badge failed: {}", core::AppError::config(*failure).display());
  else
    log::info(log::kCommands, "  badge set ok");
  return std::nullopt;
}

}  // namespace

std::string badge_label(std::uint32_t count) {
  if (count == 0) return {};
  if (count > 99) return "99+";
  return std::to_string(count);
}

std::string launcher_app_uri(std::string_view app_id) { return "application://" + std::string(app_id) + ".desktop"; }

std::optional<std::string> emit_launcher_entry(GDBusConnection* bus, std::string_view app_id, std::uint32_t count) {
  if (!bus) return std::string("no session bus");
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(gint64(count)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  const std::string uri = launcher_app_uri(app_id);
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(bus, nullptr, kLauncherEntryPath, kLauncherEntryInterface, "Update",
                                     g_variant_new("(sa{sv})", uri.c_str(), &props), &error)) {
    std::string text = error ? error->message : "the signal could not be sent";
    if (error) g_error_free(error);
    return text;
  }
  return std::nullopt;
}

void register_badge_command(ipc::Registry& r) {
  r.add_task("window_set_unread_badge", {"count"}, [](ipc::Args a) -> core::Task<ipc::Answer> {
    const auto count = a.required<std::uint32_t>("count");
    log::info(log::kCommands, "window_set_unread_badge(count={}) invoked", count);
    auto draw = [count] { return draw_badge(count); };
    std::optional<core::AppError> refused = co_await on_main(std::move(draw));
    if (refused) co_return std::move(*refused);
    co_return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace pelory::host
