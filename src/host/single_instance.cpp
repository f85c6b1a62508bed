#include "host/single_instance.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/host_state.h"

namespace pelory::host {

namespace {

// How long a second start waits for the running instance to answer before it ends anyway.
constexpr int kHandOverTimeoutMs = 10'000;

using PlatformData = std::vector<std::pair<std::string, std::string>>;

// Asks the running instance to activate (it brings its window forward). Every failure is ignored: the
// second start ends with code 0 either way.
void hand_over(const std::string& app_id, const PlatformData& platform_data) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : platform_data)
    g_variant_builder_add(&data, "{sv}", key.c_str(), g_variant_new_string(value.c_str()));
  const std::string path = application_object_path(app_id);
  GVariant* reply = g_dbus_connection_call_sync(bus, app_id.c_str(), path.c_str(), "org.freedesktop.Application",
                                                "Activate", g_variant_new("(a{sv})", &data), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOverTimeoutMs, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

bool name_has_owner(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> activation_platform_data(const char* xdg_activation_token,
                                                                           const char* desktop_startup_id) {
  std::string token;
  if (xdg_activation_token && *xdg_activation_token)
    token = xdg_activation_token;
  else if (desktop_startup_id && *desktop_startup_id)
    token = desktop_startup_id;
  if (token.empty() || !g_utf8_validate(token.c_str(), -1, nullptr)) return {};
  return {{"activation-token", token}, {"desktop-startup-id", token}};
}

std::string application_object_path(std::string_view app_id) {
  std::string path = "/";
  for (char c : app_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

InstanceClaim claim_single_instance(const HostConfig& config) {
  HostState& s = state();
  InstanceClaim claim;
  if (!g_application_id_is_valid(config.app_id.c_str())) {
    s.app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    claim.warning = "single instance is off: the application id '" + config.app_id + "' is not valid";
    return claim;
  }

  // Read first: GTK takes DESKTOP_STARTUP_ID out of the environment once it looks at it.
  const PlatformData platform_data =
      activation_platform_data(std::getenv("XDG_ACTIVATION_TOKEN"), std::getenv("DESKTOP_STARTUP_ID"));
  GtkApplication* app = gtk_application_new(config.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    // Someone owns the id but does not answer as an application: a running instance that cannot be
    // reached, and a second start still ends there.
    if (name_has_owner(config.app_id)) {
      std::fflush(nullptr);
      ::_exit(0);
    }
    // The name cannot be owned (a bus policy, a broken bus): run alone rather than not at all.
    claim.warning = std::string("single instance is off: ") + (error ? error->message : "registration failed");
    if (error) g_error_free(error);
    g_object_unref(app);
    s.app = gtk_application_new(config.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
    return claim;
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    hand_over(config.app_id, platform_data);
    std::fflush(nullptr);
    ::_exit(0);
  }
  if (!g_application_get_dbus_connection(G_APPLICATION(app)))
    claim.warning = "single instance is off: no session bus";
  s.app = app;
  return claim;
}

}  // namespace pelory::host
