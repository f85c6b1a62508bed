#include "host/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "host/desktop_entry.h"
#include "host/host_state.h"
#include "host/key_file.h"
#include "host/services.h"
#include "host/window.h"

namespace pelory::host {

namespace {

struct Tray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkStatusIcon* fallback = nullptr;  // the XEmbed icon, once the indicator fell back to one
  TrayActions actions;
};

Tray& tray() {
  static Tray t;
  return t;
}

void run_show() {
  if (auto& f = tray().actions.show) f();
}

void remember_fallback(GtkStatusIcon* icon) {
  GtkStatusIcon*& kept = tray().fallback;
  if (kept) g_object_remove_weak_pointer(G_OBJECT(kept), reinterpret_cast<gpointer*>(&kept));
  kept = icon;
  g_object_add_weak_pointer(G_OBJECT(icon), reinterpret_cast<gpointer*>(&kept));
}

// An XEmbed tray (a system tray manager of the X screen) holds the fallback icon.
bool fallback_embedded() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return tray().fallback && gtk_status_icon_is_embedded(tray().fallback);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kWatcherTimeoutMs = 1000;

using Held = std::shared_ptr<ipc::Responder>;

void on_watcher_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Held> r(static_cast<Held*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  bool registered = false;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) registered = g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  } else {
    // No watcher on the bus (no panel shows StatusNotifierItems) answers as an error.
    g_clear_error(&error);
  }
  (*r)->resolve(registered || fallback_embedded());
}

// Where no StatusNotifierItem host runs, the indicator falls back to an XEmbed status icon whose left click
// would open the menu; there the left click shows the window and the right click keeps the menu.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_status_icon_activate(GtkStatusIcon*, gpointer) { run_show(); }
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

}  // namespace pelory::host

// An indicator whose XEmbed fallback shows the window on a left click.
struct PeloryIndicator {
  AppIndicator parent;
};
struct PeloryIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(PeloryIndicator, pelory_indicator, APP_INDICATOR_TYPE)

static GtkStatusIcon* pelory_indicator_fallback(AppIndicator* self) {
  GtkStatusIcon* icon = APP_INDICATOR_CLASS(pelory_indicator_parent_class)->fallback(self);
  if (icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const guint activate = g_signal_lookup("activate", GTK_TYPE_STATUS_ICON);
    g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_ID, activate, 0, nullptr, nullptr, nullptr);
    g_signal_connect(icon, "activate", G_CALLBACK(pelory::host::on_status_icon_activate), nullptr);
    // The icon's own window takes the title: it must not pass for the main window "Pelory".
    const std::string& product = pelory::host::state().config.product_name;
    gtk_status_icon_set_title(icon, (product + " tray icon").c_str());
    gtk_status_icon_set_tooltip_text(icon, product.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    pelory::host::remember_fallback(icon);
  }
  return icon;
}

static void pelory_indicator_class_init(PeloryIndicatorClass* klass) {
  APP_INDICATOR_CLASS(klass)->fallback = pelory_indicator_fallback;
}

static void pelory_indicator_init(PeloryIndicator*) {}

namespace pelory::host {

namespace {

// The program's icon as a file: the one the desktop entry installs, written here when it is missing.
std::string icon_file(const HostConfig& config, const std::string& png) {
  auto data = desktop_entry::user_data_dir();
  if (!data) return {};
  const std::filesystem::path p = desktop_entry::icon_path(*data, config.app_id, 256);
  std::error_code ec;
  if (!std::filesystem::exists(p, ec) && !key_file::write_atomically(p, png)) return {};
  return p.string();
}

GtkWidget* menu_item(const char* label, void (*on_activate)(GtkMenuItem*, gpointer)) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  if (item) g_signal_connect(item, "activate", G_CALLBACK(on_activate), nullptr);
  return item;
}

}  // namespace

std::optional<std::string> create_tray(const HostConfig& config, TrayActions actions) {
  Tray& t = tray();
  if (t.indicator) return std::nullopt;
  const auto png = icon_png(256);
  if (!png) return std::string("no default window icon");
  t.actions = std::move(actions);

  GtkWidget* show = menu_item("Show Pelory", [](GtkMenuItem*, gpointer) { run_show(); });
  GtkWidget* quit = menu_item("Quit", [](GtkMenuItem*, gpointer) {
    if (auto& f = tray().actions.quit) f();
  });
  GtkWidget* menu = gtk_menu_new();
  if (!show || !quit || !menu) return std::string("the tray menu could not be created");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);

  // An absolute file works with every host; without one the host looks the id up in the icon theme.
  std::string icon = icon_file(config, *png);
  if (icon.empty()) icon = config.app_id;
  auto* indicator = APP_INDICATOR(g_object_new(pelory_indicator_get_type(), "id", config.app_id.c_str(), "category",
                                               "ApplicationStatus", "icon-name", icon.c_str(), nullptr));
  if (!indicator) {
    gtk_widget_destroy(menu);
    return std::string("the tray icon could not be created");
  }
  app_indicator_set_title(indicator, config.product_name.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // Hosts of the StatusNotifierItem protocol open the menu on a left click; the middle click shows.
  app_indicator_set_secondary_activate_target(indicator, show);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  t.indicator = indicator;
  t.menu = menu;
  return std::nullopt;
}

void set_tray_label(const std::string& label) {
  if (AppIndicator* i = tray().indicator) app_indicator_set_label(i, label.c_str(), "99+");
}

bool tray_exists() { return tray().indicator != nullptr; }

void add_tray_services(ServiceTable& t) {
  // Whether a hidden window can be brought back: the icon exists and something shows it, a panel that hosts
  // StatusNotifierItems (the watcher has a host registered) or an XEmbed tray holding the fallback icon.
  t["host:tray|shown"] = [](ipc::Args&, const nlohmann::json&, std::shared_ptr<ipc::Responder> r) {
    if (!tray_exists()) {
      r->resolve(false);
      return;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      r->resolve(fallback_embedded());
      return;
    }
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs, nullptr,
                           on_watcher_answer, new Held(std::move(r)));
    g_object_unref(bus);
  };
}

}  // namespace pelory::host
