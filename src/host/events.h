#pragma once
// Events pushed to the page (imap-update, notification-open, the window's events).
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelory::host {

// Runs the page's listeners of the event with the payload. Callable from any thread; delivered on the main
// thread in call order. Dropped quietly when no page is loaded.
void emit(std::string_view event, const nlohmann::json& payload);

// As emit, on the main thread, then tells how many listeners ran (-1 when the page could not be reached).
void emit_counted(std::string_view event, const nlohmann::json& payload, std::function<void(int listeners)> done);

}  // namespace pelory::host
