#pragma once
// JSON text written straight into a string, without a tree in between: byte for byte what nlohmann's dump(-1)
// with the replace handler writes (invalid UTF-8 as U+FFFD, control characters escaped, the rest as it is).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelory::parser {

// text as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);
// The escaped characters of text without the quotes: for a string written in pieces, each cut between characters.
void append_json_string_content(std::string& out, std::string_view text);
// null when there is no text.
void append_json_string(std::string& out, const std::optional<std::string>& text);
// An array of strings.
void append_json_strings(std::string& out, const std::vector<std::string>& texts);

}  // namespace pelory::parser
