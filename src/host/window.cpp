// The window "main": created hidden, without a system title bar (client-side decorations with an empty title
// bar keep the resize borders and the shadow); its operations for the page and its events.
#include "host/window.h"

#include <cmath>
#ifdef PELORY_TEST_PRINT_TO_FILE
#include <filesystem>
#include <string>
#include <utility>
#endif

#include "core/log.h"
#include "host/embedded.h"
#include "host/events.h"
#include "host/host_state.h"
#include "host/services.h"

namespace pelory::host {

namespace {

// known tells a geometry that was never read from a real one at 0,0. current_geometry sets it, and
// the numbers stored beside it are already in physical pixels.
struct Geometry {
  bool known = false;
  int x = 0, y = 0, width = 0, height = 0;
};

struct WindowState {
  Geometry emitted;       // last position and size sent to the page, physical pixels
  guint pending_idle = 0;  // a geometry check queued after configure-event
  // The last button press in the view: start_dragging hands it to the window manager.
  bool have_press = false;
  guint press_button = 0;
  double press_x_root = 0, press_y_root = 0;
  guint32 press_time = 0;
};

// The signal handlers are connected without user data, so they and start_dragging meet in this one
// record, created on first use.
WindowState& ws() {
  static WindowState s;
  return s;
}

// The floor of 1 also keeps logical() from dividing by zero.
int scale_of(GtkWindow* w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))); }

// GTK answers in logical pixels while the page works in physical ones: at scale 2, a window of 800
// x 600 at 100,50 is returned as 1600 x 1200 at 200,100.
Geometry current_geometry(GtkWindow* w) {
  Geometry g;
  const int s = scale_of(w);
  gtk_window_get_position(w, &g.x, &g.y);
  gtk_window_get_size(w, &g.width, &g.height);
  g.x *= s;
  g.y *= s;
  g.width *= s;
  g.height *= s;
  g.known = true;
  return g;
}

// Compares the window with the geometry last sent and emits just the half that changed, so a pure
// move sends no window:resized. The first check of a visible window sends both, because nothing is
// known yet.
gboolean check_geometry(gpointer) {
  // Cleared first: the source ends with this call, and a configure-event that arrives during the
  // emits below must be able to queue a new check.
  ws().pending_idle = 0;
  GtkWindow* w = state().window;
  // A hidden window leaves the emitted geometry untouched, so a change made meanwhile is still
  // reported by the next check that finds the window visible.
  if (!w || !gtk_widget_get_visible(GTK_WIDGET(w))) return G_SOURCE_REMOVE;
  const Geometry g = current_geometry(w);
  Geometry& last = ws().emitted;
  if (!last.known || g.x != last.x || g.y != last.y) emit("window:moved", {{"x", g.x}, {"y", g.y}});
  if (!last.known || g.width != last.width || g.height != last.height)
    emit("window:resized", {{"width", g.width}, {"height", g.height}});
  last = g;
  return G_SOURCE_REMOVE;
}

// GTK updates its own idea of position and size in its handler of the same event, so read them afterwards.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer) {
  // A burst of configure-events, as in a resize drag, shares one queued check, which then reads
  // the latest values.
  if (!ws().pending_idle) ws().pending_idle = g_idle_add(check_geometry, nullptr);
  // FALSE lets GTK's own handler run, on which the delayed reading depends.
  return FALSE;
}

// The close button of the system (or Alt+F4): the page decides; without a listener the window hides.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  // The callback captures nothing and reads state() when it runs, so it does not rely on a window
  // pointer taken at the time of the request.
  emit_counted("window:close-requested", nlohmann::ordered_json::object(), [](int listeners) {
    if (listeners <= 0 && state().window) gtk_widget_hide(GTK_WIDGET(state().window));
  });
  // TRUE stops GTK's default handling, which would destroy the window and leave state().window
  // dangling.
  return TRUE;
}

gboolean on_view_button_press(GtkWidget*, GdkEventButton* e, gpointer) {
  // Double and triple clicks arrive through the same signal with types of their own, after the
  // plain presses they consist of. Only plain presses are kept, each replacing the one before, and
  // have_press stays set from the first one on.
  if (e->type == GDK_BUTTON_PRESS) {
    ws().have_press = true;
    ws().press_button = e->button;
    ws().press_x_root = e->x_root;
    ws().press_y_root = e->y_root;
    ws().press_time = e->time;
  }
  // FALSE passes the press on to the web view, so the page still receives its click.
  return FALSE;
}

// The caller owns the list and one reference to each pixbuf in it. A size that is missing or
// cannot be decoded is left out; if none is left the result is null, which is GLib's empty list.
GList* icon_list() {
  GList* list = nullptr;
  for (int size : {32, 128, 256}) {
    auto png = icon_png(size);
    if (!png) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The pixbuf belongs to the loader, so it needs a reference of its own to outlive the unref
      // below.
      if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(pb));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return list;
}

// Tries the monitor under the window, then the primary one, then the first in the list; null means
// that the display has no monitor. A window that was never realized has no GdkWindow yet, so
// centering it before its first show goes by the primary monitor.
GdkMonitor* monitor_of(GtkWindow* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w)); gw && gtk_widget_get_realized(GTK_WIDGET(w)))
    if (GdkMonitor* m = gdk_display_get_monitor_at_window(display, gw)) return m;
  if (GdkMonitor* m = gdk_display_get_primary_monitor(display)) return m;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

void center(GtkWindow* w) {
  GdkMonitor* m = monitor_of(w);
  if (!m) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  // The work area leaves out panels and docks. With an area 1920 wide at x 0 and a window 800
  // wide, x becomes (1920 - 800) / 2 = 560. A window larger than the area is put at the area's top
  // left corner, since the offsets never go below 0.
  gtk_window_move(w, area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2));
}

// The window manager wants the button, root position and time of the press that starts a drag, but
// the page asks through a service call with no event at hand. The press kept by
// on_view_button_press fills that gap; before any press, the pointer's current position and the
// primary button stand in.
void start_dragging(GtkWindow* w) {
  const WindowState& s = ws();
  if (s.have_press) {
    gtk_window_begin_move_drag(w, int(s.press_button), int(std::lround(s.press_x_root)),
                               int(std::lround(s.press_y_root)), s.press_time);
    return;
  }
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

// Position and size are multiplied by the monitor's own scale factor, not the window's: 1920 x
// 1080 at scale 2 is listed as 3840 x 2160. A monitor without a model string gets a null name.
nlohmann::json monitors(GtkWindow* w) {
  nlohmann::json out = nlohmann::json::array();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const int s = std::max(1, gdk_monitor_get_scale_factor(m));
    const char* model = gdk_monitor_get_model(m);
    out.push_back({{"name", model ? nlohmann::json(model) : nlohmann::json(nullptr)},
                   {"position", {{"x", r.x * s}, {"y", r.y * s}}},
                   {"size", {{"width", r.width * s}, {"height", r.height * s}}},
                   {"scaleFactor", s}});
  }
  return out;
}

// Physical pixels from the page to the window's logical ones.
int logical(double physical, int scale) { return int(std::lround(physical / scale)); }

// A window operation answering null, or a value.
template <class F>
Service op(F f) {
  // The window is looked up on each call and not captured, so the services can be registered
  // before create_main_window has run; until then they are rejected.
  return [f](ipc::Args& a, const nlohmann::json&, std::shared_ptr<ipc::Responder> r) {
    GtkWindow* w = state().window;
    if (!w) {
      r->reject("window not found");
      return;
    }
    // Decided at compile time, because a void result cannot be passed to resolve().
    if constexpr (std::is_void_v<decltype(f(w, a))>) {
      f(w, a);
      r->resolve(nullptr);
    } else {
      r->resolve(f(w, a));
    }
  };
}

}  // namespace

GtkWindow* main_window() { return state().window; }
WebKitWebView* main_view() { return state().view; }

void raise_main_window() {
  GtkWindow* w = state().window;
  if (!w) return;
  gtk_window_deiconify(w);
  // gtk_window_present would also show a hidden window, hence the test.
  if (gtk_widget_get_visible(GTK_WIDGET(w))) gtk_window_present(w);
}

// The size picks the file by name: 256 asks for "256x256.png". Callers have to handle an empty
// result.
std::optional<std::string> icon_png(int size) {
  return embedded::read(embedded::bundle_icons(), std::to_string(size) + "x" + std::to_string(size) + ".png");
}

// Needs state().app and the window configuration to be set. Only the view is shown here; the
// window itself stays hidden until something such as host:window|show shows it.
void create_main_window(WebKitWebView* view) {
  const WindowConfig& c = state().config.window;
  GtkWidget* widget = gtk_application_window_new(state().app);
  GtkWindow* w = GTK_WINDOW(widget);
  gtk_window_set_title(w, c.title.c_str());
  gtk_window_set_default_size(w, c.width, c.height);
  GdkGeometry hints{};
  hints.min_width = c.min_width;
  hints.min_height = c.min_height;
  // This minimum binds resizing by the user; the set_size service clamps to the same two
  // configuration values itself.
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, TRUE);

  // An empty title bar: client-side decorations (shadow, resize borders) without a visible bar; the page
  // draws its own.
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // Has to happen before the window is first shown, since GTK may not switch the decorations of a
  // visible window.
  gtk_window_set_titlebar(w, bar);
  // gtk_window_set_titlebar adds this class, so the removal must come after it. Themes give the
  // class a height and a background, which would show as a bar.
  gtk_style_context_remove_class(gtk_widget_get_style_context(bar), "titlebar");
  gtk_widget_set_size_request(bar, -1, 0);
  // Keeps a gtk_widget_show_all on the window from revealing the bar.
  gtk_widget_set_no_show_all(bar, TRUE);

  if (GList* icons = icon_list()) {
    gtk_window_set_icon_list(w, icons);
    gtk_window_set_default_icon_list(icons);
    // Both setters above take their own references, so the list and its pixbufs are released here.
    g_list_free_full(icons, g_object_unref);
  }

  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));

  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_button_press), nullptr);

  // Stored last: from here on the window services and main_window() see a completely built window.
  state().window = w;
  state().view = view;
}

#ifdef PELORY_TEST_PRINT_TO_FILE
// Test builds only: the window's page printed to pelory-files/print-<n>.pdf beside the executable, answering
// the file's path once it is written. Under WebDriver, WebKit ignores window.print() (no print signal), so the
// end-to-end tests print through this; the page's print stylesheet leaves only its print frame on paper.
namespace {

// A non-null responder marks a print in progress. The handlers take it out with std::exchange, so
// each print is answered once and the next one can start.
std::shared_ptr<ipc::Responder>& pending_print() {
  static std::shared_ptr<ipc::Responder> r;  // main thread only; one print at a time
  return r;
}

// WebKit emits "finished" after "failed" too. The responder is then already gone, and this handler
// only drops the operation. The path in file belongs to the signal connection, so it is used
// before the unref.
void on_print_finished(WebKitPrintOperation* operation, gpointer file) {
  if (auto r = std::exchange(pending_print(), nullptr)) r->resolve(static_cast<const char*>(file));
  g_object_unref(operation);
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  if (auto r = std::exchange(pending_print(), nullptr)) r->reject(std::string("print failed: ") + error->message);
}

void print_to_file(ipc::Args&, const nlohmann::json&, std::shared_ptr<ipc::Responder> r) {
  if (pending_print() || !state().view) return r->reject("a print is already running");
  static int count = 0;
  std::error_code ec;
  const auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "pelory-files";
  const std::string file = (dir / ("print-" + std::to_string(++count) + ".pdf")).string();
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  WebKitPrintOperation* operation = webkit_print_operation_new(state().view);  // unreferenced when finished
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  g_signal_connect_data(operation, "finished", G_CALLBACK(on_print_finished), g_strdup(file.c_str()),
                        [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
  // Put in place before the print starts, so that a signal sent from within the next call already
  // finds it.
  pending_print() = std::move(r);
  webkit_print_operation_print(operation);
}

}  // namespace
#endif

void add_window_services(ServiceTable& t) {
  t["host:window|show"] = op([](GtkWindow* w, ipc::Args&) {
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_present(w);
  });
  t["host:window|hide"] = op([](GtkWindow* w, ipc::Args&) { gtk_widget_hide(GTK_WIDGET(w)); });
  t["host:window|minimize"] = op([](GtkWindow* w, ipc::Args&) { gtk_window_iconify(w); });
  t["host:window|maximize"] = op([](GtkWindow* w, ipc::Args&) { gtk_window_maximize(w); });
  t["host:window|unmaximize"] = op([](GtkWindow* w, ipc::Args&) { gtk_window_unmaximize(w); });
  t["host:window|toggle_maximize"] = op([](GtkWindow* w, ipc::Args&) {
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
  });
  t["host:window|center"] = op([](GtkWindow* w, ipc::Args&) { center(w); });
  t["host:window|set_focus"] = op([](GtkWindow* w, ipc::Args&) { gtk_window_present(w); });
  t["host:window|start_dragging"] = op([](GtkWindow* w, ipc::Args&) { start_dragging(w); });
  t["host:window|is_maximized"] = op([](GtkWindow* w, ipc::Args&) -> nlohmann::json {
    // gboolean is an int; without the conversion the page would get 1 or 0 instead of true or
    // false.
    return bool(gtk_window_is_maximized(w));
  });
  t["host:window|set_size"] = op([](GtkWindow* w, ipc::Args& a) {
    const double width = a.required<double>("width"), height = a.required<double>("height");
    const int s = scale_of(w);
    const WindowConfig& c = state().config.window;
    // The minimum applies after the conversion, in logical pixels: at scale 2 with a min_width of
    // 400, a requested width of 600 becomes 300 and is raised to 400, which is 800 physical
    // pixels.
    gtk_window_resize(w, std::max(c.min_width, logical(width, s)), std::max(c.min_height, logical(height, s)));
  });
  t["host:window|set_position"] = op([](GtkWindow* w, ipc::Args& a) {
    const double x = a.required<double>("x"), y = a.required<double>("y");
    const int s = scale_of(w);
    // Halves round away from zero: at scale 2, x 201 becomes 101, which corresponds to 202
    // physical pixels.
    gtk_window_move(w, logical(x, s), logical(y, s));
  });
  t["host:window|inner_size"] = op([](GtkWindow* w, ipc::Args&) -> nlohmann::json {
    const Geometry g = current_geometry(w);
    return {{"width", g.width}, {"height", g.height}};
  });
  t["host:window|outer_position"] = op([](GtkWindow* w, ipc::Args&) -> nlohmann::json {
    const Geometry g = current_geometry(w);
    return {{"x", g.x}, {"y", g.y}};
  });
  t["host:window|scale_factor"] = op([](GtkWindow* w, ipc::Args&) -> nlohmann::json { return scale_of(w); });
  t["host:window|available_monitors"] = op([](GtkWindow* w, ipc::Args&) -> nlohmann::json { return monitors(w); });
#ifdef PELORY_TEST_PRINT_TO_FILE
  t["host:window|test_print_to_file"] = print_to_file;
#endif
}

}  // namespace pelory::host
