// The opener: admitted links go to the system's handler; reveal shows a file in the file manager.
#include <gio/gio.h>

#include "core/log.h"
#include "host/host_state.h"
#include "host/window.h"
#include "host/services.h"
#include "host/url_policy.h"

namespace pelory::host {

namespace {

using Done = std::function<void(std::string error)>;

// The GLib callback carries a single pointer, so the completion function moves to the heap and the
// callback takes it back into a unique_ptr, which frees it on either outcome. An empty text means
// success.
void launch_uri(const std::string& uri, Done done) {
  auto holder = std::make_unique<Done>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Done> done(static_cast<Done*>(p));
        GError* error = nullptr;
        std::string text;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          text = error ? error->message : "the link could not be opened";
          if (error) g_error_free(error);
        }
        if (*done) (*done)(std::move(text));
      },
      holder.release());
}

std::string file_uri(GFile* file) {
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Travels through the chain of asynchronous steps with one owner at a time: release() hands it to
// GLib, and the next callback wraps it again.
struct Reveal {
  std::string item_uri, parent_uri;
  std::shared_ptr<ipc::Responder> responder;
};

// The file manager did not answer: open the folder holding the item instead.
void reveal_fallback(std::unique_ptr<Reveal> reveal) {
  // The launch finishes after this function has returned and destroyed the Reveal, so the callback
  // holds its own share of the responder.
  auto r = reveal->responder;
  launch_uri(reveal->parent_uri, [r](std::string error) {
    if (error.empty())
      r->resolve(nullptr);
    else
      r->reject(nlohmann::json(error));
  });
}

// Tries the file manager's ShowItems call over the session bus, which can select the item. Without
// a bus, or when the call fails, the parent folder is opened instead. The page gets its answer
// only at the end of whichever path was taken.
void reveal_item(ipc::Args& a, const nlohmann::json&, std::shared_ptr<ipc::Responder> r) {
  const std::string path = a.required<std::string>("path");
  GFile* file = g_file_new_for_path(path.c_str());
  if (!g_file_query_exists(file, nullptr)) {
    g_object_unref(file);
    r->reject(nlohmann::json(path + " does not exist"));
    return;
  }
  auto reveal = std::make_unique<Reveal>();
  reveal->item_uri = file_uri(file);
  GFile* parent = g_file_get_parent(file);
  // The root folder has no parent, so for "/" the fallback opens the item itself.
  reveal->parent_uri = parent ? file_uri(parent) : reveal->item_uri;
  if (parent) g_object_unref(parent);
  g_object_unref(file);
  reveal->responder = std::move(r);

  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(p));
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) {
          reveal_fallback(std::move(reveal));
          return;
        }
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        // The URI has to be copied into the builder before release() below gives the Reveal away.
        g_variant_builder_add(&items, "s", reveal->item_uri.c_str());
        // The call gives up after 10000 milliseconds and then takes the fallback, so a silent file
        // manager cannot leave the page waiting. Building the "(ass)" tuple consumes the items
        // builder, which therefore needs no clearing.
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer p) {
              std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(p));
              GError* error = nullptr;
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
              if (reply) {
                g_variant_unref(reply);
                reveal->responder->resolve(nullptr);
                return;
              }
              log::debug(kLog, "FileManager1.ShowItems failed: {}", error ? error->message : "?");
              if (error) g_error_free(error);
              reveal_fallback(std::move(reveal));
            },
            reveal.release());
        g_object_unref(bus);
      },
      reveal.release());
}

}  // namespace

// A refused URL calls done before this function returns, while an admitted one calls it later from
// the main loop, so callers must be ready for both. An empty done is allowed.
void open_outside(const std::string& url, std::function<void(std::string error)> done) {
  if (!opener_admits(url)) {
    if (done) done(opener_refusal_text(url));
    return;
  }
  launch_uri(url, [url, done = std::move(done)](std::string error) {
    if (!error.empty()) log::warn(kLog, "could not open a link: {}", error);
    if (done) done(std::move(error));
  });
}

void add_opener_services(ServiceTable& t) {
  t["host:opener|open_url"] = [](ipc::Args& a, const nlohmann::json&, std::shared_ptr<ipc::Responder> r) {
    const std::string url = a.required<std::string>("url");
    // The responder is captured by value because the launch outlives this service call.
    open_outside(url, [r](std::string error) {
      if (error.empty())
        r->resolve(nullptr);
      else
        r->reject(nlohmann::json(error));
    });
  };
  t["host:opener|reveal_item_in_dir"] = reveal_item;
}

}  // namespace pelory::host
