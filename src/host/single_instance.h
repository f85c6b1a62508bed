#pragma once
// One running instance per session: the application registers its id on the D-Bus session bus; a second
// start finds the running one, asks it to bring its window forward (passing the launcher's activation token
// on) and ends with code 0 before it opens the log or creates a window.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"

namespace pelory::host {

struct InstanceClaim {
  // Set when the program runs without single instance (no session bus, the name could not be owned): the
  // caller logs it once logging runs.
  std::string warning;
};

// Creates and registers the application. In a second start it hands over and ends the process with code 0,
// also when the running instance cannot be reached; it returns only in the instance that goes on running.
InstanceClaim claim_single_instance(const HostConfig& config);

// The platform data a second start sends: the Wayland activation token (XDG_ACTIVATION_TOKEN) and the X11
// startup id (DESKTOP_STARTUP_ID), each as "activation-token" and as "desktop-startup-id" (GTK 3 reads
// only the latter), the Wayland token winning. Null or empty values are absent.
std::vector<std::pair<std::string, std::string>> activation_platform_data(const char* xdg_activation_token,
                                                                           const char* desktop_startup_id);

// The object path GApplication exports for an application id ("com.example.App" → "/com/example/App").
std::string application_object_path(std::string_view app_id);

}  // namespace pelory::host
