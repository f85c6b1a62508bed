/*
 * Shows desktop notifications through libnotify and routes a click back to the registered handler.
 * Start-up asks the notification server over D-Bus whether it reads markup in bodies; a
 * notification is built with whatever answer is held at that moment and does not wait for one. The
 * page's extra object is attached to the notification itself, so the click callback can hand it on
 * without a separate table. The handler has to be set before a notification is built, because the
 * default action is added only when one exists.
 */
#include "host/notifications.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <memory>
#include <string_view>

#include "core/log.h"
#include "host/host_state.h"
#include "host/notification_text.h"
#include "host/services.h"

namespace pelory::host {

namespace {

NotificationActivated& activated_handler() {
  static NotificationActivated h;
  return h;
}

// The extra object travels with the notification until it is closed.
constexpr const char* kExtraKey = "pelory-extra";

// The reference points into the notification's own data or at the shared empty object, so it must
// not be kept after the notification is released.
const nlohmann::json& extra_of(NotifyNotification* n) {
  static const nlohmann::json empty = nlohmann::json::object();
  auto* extra = static_cast<nlohmann::json*>(g_object_get_data(G_OBJECT(n), kExtraKey));
  return extra ? *extra : empty;
}

// The notification server's capabilities, asked once without blocking the window's thread (a hung server would
// stall it on every notification otherwise). Until the answer comes, and when asking failed, bodies go out as
// plain text; a failed ask is tried again at the next notification. Main thread only.
enum class CapsState { unasked, asking, known };
struct ServerCaps {
  CapsState state = CapsState::unasked;
  bool body_markup = false;
};
ServerCaps& server_caps() {
  static ServerCaps caps;
  return caps;
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  ServerCaps& caps = server_caps();
  if (!reply) {
    log::warn(kLog, "notification server capabilities unknown: {}", error ? error->message : "no answer");
    if (error) g_error_free(error);
    caps.state = CapsState::unasked;
    return;
  }
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const char* name = nullptr;
  bool markup = false;
  // With "&s" the name is borrowed from the reply: nothing is freed per pass, and the reply must
  // outlive the loop.
  while (g_variant_iter_next(names, "&s", &name))
    if (std::string_view(name) == "body-markup") markup = true;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  caps.body_markup = markup;
  caps.state = CapsState::known;
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    log::warn(kLog, "notification server capabilities unknown: {}", error ? error->message : "no session bus");
    if (error) g_error_free(error);
    server_caps().state = CapsState::unasked;
    return;
  }
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities, nullptr);
  g_object_unref(bus);  // the call holds its own reference
}

void ask_server_caps() {
  ServerCaps& caps = server_caps();
  if (caps.state != CapsState::unasked) return;
  // Set before the request starts, so that notifications sent while it is pending do not start a
  // second one.
  caps.state = CapsState::asking;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr);
}

bool server_reads_body_markup() {
  // This only starts the request; the answer arrives later through the main loop, so the first
  // call still returns false.
  ask_server_caps();
  return server_caps().body_markup;
}

void on_default_action(NotifyNotification* n, char*, gpointer) {
  const char* token = notify_notification_get_activation_token(n);
  // The handler is looked up at the click, so one set after the notification was sent is the one
  // that runs.
  if (auto& h = activated_handler()) h(extra_of(n), token ? token : "");
}

void notify(ipc::Args& a, const nlohmann::json&, std::shared_ptr<ipc::Responder> r) {
  const std::string title = a.required<std::string>("title");
  const std::string body = notification_body_text(a.optional<std::string>("body").value_or(""), server_reads_body_markup());
  nlohmann::json extra = a.optional<nlohmann::json>("extra").value_or(nlohmann::json::object());

  const std::string& app_id = state().config.app_id;
  NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), app_id.c_str());
  notify_notification_set_hint_string(n, "desktop-entry", app_id.c_str());
  // The notification takes ownership of the heap copy, and the destroy function frees it together
  // with the notification.
  g_object_set_data_full(G_OBJECT(n), kExtraKey, std::make_unique<nlohmann::json>(std::move(extra)).release(),
                         [](gpointer p) { delete static_cast<nlohmann::json*>(p); });
  if (activated_handler())
    notify_notification_add_action(n, "default", "Open", on_default_action, nullptr, nullptr);

  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    std::string text = error ? error->message : "the notification could not be shown";
    if (error) g_error_free(error);
    log::warn(kLog, "notification failed: {}", text);
    // The closed signal is not connected yet on this path, so the reference has to be dropped
    // here; that frees the extra object too.
    g_object_unref(n);
    r->reject(nlohmann::json(text));
    return;
  }
  // Kept alive until the server closes it, so that its action can still arrive.
  g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }), nullptr);
  // The page is answered once the server has accepted the notification, not when the user reacts
  // to it.
  r->resolve(nullptr);
}

}  // namespace

void init_notifications(const std::string& app_id) {
  if (!notify_init(app_id.c_str())) {
    log::warn(kLog, "notifications could not be initialised");
    return;
  }
  // Asked already at start-up so that the answer has a chance to be there before the first
  // notification.
  ask_server_caps();
}

void set_notification_activated_handler(NotificationActivated handler) {
  activated_handler() = std::move(handler);
}

void add_notification_services(ServiceTable& t) {
  // Both permission calls answer at once with a fixed yes; the user is not asked.
  t["host:notification|is_permission_granted"] = [](ipc::Args&, const nlohmann::json&, auto r) { r->resolve(true); };
  t["host:notification|request_permission"] = [](ipc::Args&, const nlohmann::json&, auto r) { r->resolve("granted"); };
  t["host:notification|notify"] = notify;
}

}  // namespace pelory::host
