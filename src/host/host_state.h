#pragma once
// What the parts of the host share; main thread only unless said otherwise.
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "host/host.h"
#include "ipc/call.h"

namespace pelory::host {

struct HostState {
  HostConfig config;
  Options options;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool automation_view_taken = false;
};

HostState& state();

// Bridge (bridge.cpp).
void install_bridge(WebKitUserContentManager* manager);
void page_committed();  // a new page began: channels of the old one are void
void evaluate_in_page(const std::string& script, std::function<void(JSCValue* value, const GError* error)> done = {});

// Host services (services.cpp): a "host:<service>|<op>" call, answered through its responder.
void call_host_service(ipc::Call call);

// Window (window.cpp).
void create_main_window(WebKitWebView* view);

// The pelory:// scheme (scheme.cpp).
void register_app_scheme(WebKitWebContext* context);

// Opener (opener.cpp): hands an admitted URL to the system; done gets the error text, empty on success.

// Notifications (notifications.cpp).
void init_notifications(const std::string& app_id);

inline constexpr std::string_view kLog = log::kHost;

}  // namespace pelory::host
