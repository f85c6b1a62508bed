#pragma once
// Everything the cloud client and its browser sign-in depend on, injected: the shipped program takes
// production_settings() (the build's origin, the credential store, the host's opener and window), tests build
// their own (a loopback origin, the test CA, an in-memory store, an opener that plays the browser).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "loopback/host_hooks.h"

namespace pelory::cloud {

struct Settings {
  std::string origin;      // scheme and host of the service, no path and no trailing slash
  std::string user_agent;  // "Pelory/0.5.3"
  std::chrono::milliseconds request_timeout = std::chrono::seconds(20);

  // The session under "cloud:session". Both block (the Secret Service); they run on the blocking pool.
  std::function<core::Result<std::optional<std::string>>()> load_session;
  std::function<core::Status(const std::string& token)> save_session;

  loopback::OpenUrl open_url;
  loopback::RaiseWindow raise_main_window;

  std::chrono::milliseconds sign_in_limit = std::chrono::seconds(300);  // the wait for the browser
  std::chrono::milliseconds read_limit = std::chrono::seconds(5);       // each read of the loopback listener

  // Transport seams for tests.
  std::string ca_file;                  // a PEM CA trusted besides the system's roots
  std::vector<std::string> connect_to;  // CURLOPT_CONNECT_TO entries
  bool system_proxy = true;
};

// The build's own values: origin and user agent from core/build_settings.h, the credential store, and the host
// hooks as set by loopback::set_host_hooks() at the moment of each call (no opener set: the browser cannot be
// opened).
Settings production_settings();

}  // namespace pelory::cloud
