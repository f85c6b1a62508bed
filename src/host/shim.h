#pragma once
// The page side of the bridge: the script injected at document start into the top frame, the reply envelope
// and the scripts that push events and channel messages. Pure text, no WebKit.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelory::host {

// The name of the script message handler the shim posts to.
inline constexpr std::string_view kMessageHandler = "pelory";

// JSON text for the page: invalid UTF-8 is replaced, never thrown on.
std::string page_json(const nlohmann::json& value);
std::string page_json(const nlohmann::ordered_json& value);

// {"ok":true,"value":...} and {"ok":false,"error":...} as JSON text.
std::string envelope_ok(const nlohmann::json& value);
std::string envelope_error(const nlohmann::json& error);
// The success envelope around a value that is already JSON text.
std::string envelope_ok_text(std::string_view value_json);

// JSON text with every character past ASCII written as a \u escape (a pair for one past U+FFFF), which JSON.parse
// reads back to the same value; invalid UTF-8 becomes \ufffd. Text that is ASCII already is returned as it is.
std::string ascii_json(std::string json_text);
// The same as ascii_json(envelope_ok_text(value_json)), in one pass.
std::string ascii_envelope_ok_text(std::string_view value_json);

// The shim defining the frozen window.__PELORY_HOST__ {invoke, listen, Channel}. Every call carries the token;
// the host reaches the shim's listeners and channels through the hidden, read-only window[internal_name].
std::string shim_script(std::string_view token, std::string_view internal_name);

// Runs the listeners of an event; the script's value is the number of listeners it reached (-1 when the
// shim is not there).
std::string emit_script(std::string_view internal_name, std::string_view event, const nlohmann::ordered_json& payload);

// Delivers a message to the page's Channel with that id; forgets the Channel.
std::string channel_message_script(std::string_view internal_name, std::uint64_t id,
                                   const nlohmann::ordered_json& message);
std::string channel_drop_script(std::string_view internal_name, std::uint64_t id);

}  // namespace pelory::host
