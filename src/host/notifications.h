#pragma once
// Desktop notifications (freedesktop, through libnotify), attributed to the application id.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace pelory::host {

// Called on the main thread when the user activates a notification (its default action, a click on its
// body), with the extra object it was sent with (an empty object when it had none) and the server's
// activation token (empty when it sent none), which lets the window take the focus. Without a handler
// notifications carry no default action. Other actions are ignored.
using NotificationActivated = std::function<void(const nlohmann::json& extra, const std::string& activation_token)>;
void set_notification_activated_handler(NotificationActivated handler);

}  // namespace pelory::host
