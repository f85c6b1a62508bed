#pragma once
// Desktop notifications (freedesktop, through libnotify), attributed to the application id.
#include <functional>

#include <nlohmann/json.hpp>

namespace pelory::host {

// Called on the main thread when the user activates a notification (its default action), with the extra
// object it was sent with (an empty object when it had none). Without a handler notifications carry no
// default action.
void set_notification_activated_handler(std::function<void(const nlohmann::json& extra)> handler);

}  // namespace pelory::host
