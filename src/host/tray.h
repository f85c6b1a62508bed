#pragma once
// The tray icon (StatusNotifierItem through libayatana-appindicator, XEmbed where no host serves that) with
// its menu "Show Pelory" / "Quit", and its label that shows the unread count. Main thread only.
#include <functional>
#include <optional>
#include <string>

#include "host/host.h"

namespace pelory::host {

struct TrayActions {
  std::function<void()> show;  // "Show Pelory", the middle click, the XEmbed icon's left click
  std::function<void()> quit;  // "Quit"
};

// Builds the icon once; the error text when it cannot be built (no program icon, no menu).
std::optional<std::string> create_tray(const HostConfig& config, TrayActions actions);

// The text beside the icon ("" hides it). Nothing before the tray exists.
void set_tray_label(const std::string& label);

// Whether the tray exists (after the set-up hook).
bool tray_exists();

}  // namespace pelory::host
