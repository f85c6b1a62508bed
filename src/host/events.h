#pragma once
// Events pushed to the page (imap-update, notification-open, the window's events).
#include <concepts>
#include <functional>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace pelory::host {

// Runs the page's listeners of the event with the payload. Callable from any thread; delivered on the main
// thread in call order. Dropped quietly when no page is loaded.
void emit(std::string_view event, const nlohmann::ordered_json& payload);

// As emit, on the main thread, then tells how many listeners ran (-1 when the page could not be reached).
void emit_counted(std::string_view event, const nlohmann::ordered_json& payload,
                  std::function<void(int listeners)> done);

// An unordered value has already sorted its members, and would convert silently: every payload is built as
// ordered_json, so that it reaches the page in the order it was written.
template <class J>
  requires std::same_as<std::remove_cvref_t<J>, nlohmann::json>
void emit(std::string_view event, J&& payload) = delete;
template <class J>
  requires std::same_as<std::remove_cvref_t<J>, nlohmann::json>
void emit_counted(std::string_view event, J&& payload, std::function<void(int listeners)> done) = delete;

}  // namespace pelory::host
