#pragma once
// The host layer: GTK 3 + WebKitGTK 4.1 window, page bridge and host services.
#include <functional>
#include <string>
#include <vector>

namespace pelory::host {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title;
  int width = 1280, height = 840;
  int min_width = 960, min_height = 600;
};

// The host configuration, compiled into the program and built once at start-up.
struct HostConfig {
  std::string product_name;
  std::string version;
  std::string app_id;
  std::string site_origin;  // the maker's web site, which serves the releases feed
  WindowConfig window;
  std::string content_policy;  // the page's Content-Security-Policy
};

struct Options {
  bool automation = false;  // --automation: WebKitWebDriver may drive the app
};

// Builds the application, runs the GTK main loop and never returns; the process ends with the code given to
// request_exit (SIGINT and SIGTERM end it with 0). on_ready runs on the main thread once the window exists.
[[noreturn]] void run_application(const HostConfig& config, const Options& options, std::function<void()> on_ready);

// Ends the process with the code; callable from any thread. Nothing is closed explicitly.
void request_exit(int code);

}  // namespace pelory::host
