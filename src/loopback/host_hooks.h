#pragma once
// The system browser and the main window as a browser sign-in reaches them. pelory_app does not link the host,
// so start-up sets the hooks once the window exists; until then no browser can be opened.
#include <functional>
#include <string>

#include "core/async.h"

namespace pelory::loopback {

// Hands a URL to the system browser; done (from any thread, once) with an empty text on success, the opener's
// error text otherwise.
using OpenUrl = std::function<void(const std::string& url, std::function<void(std::string error)> done)>;
// Unminimises and focuses the main window, ignoring failures; called from a worker thread.
using RaiseWindow = std::function<void()>;

struct HostHooks {
  OpenUrl open_url;
  RaiseWindow raise_main_window;
};
void set_host_hooks(HostHooks hooks);

// Each call goes to the hooks as they are set at that moment; without an opener, done("no browser opener").
OpenUrl host_open_url();
RaiseWindow host_raise_main_window();

// Completes once the opener has answered (a second answer is ignored): empty on success, its error text
// otherwise; "no browser opener" when there is none.
core::Task<std::string> open_in_browser(const OpenUrl& open_url, const std::string& url);

// Raises the window when there is a way to; a window that cannot be raised does not stop a sign-in.
void raise_window(const RaiseWindow& raise);

}  // namespace pelory::loopback
