#pragma once
// The notation of the command log lines: texts quoted with backslash escapes, lists in brackets, optional
// values as Some(…) / None.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelory::smtp {

// "a\"b" with \\, \", \n, \r, \t, \0 and \u{…} for other control characters.
std::string debug_quoted(std::string_view text);
// ["a", "b"]
std::string quoted_list(const std::vector<std::string>& items);
// Some("text") or None
std::string optional_quoted(const std::optional<std::string>& text);
// Some(true), Some(false) or None
std::string optional_bool(std::optional<bool> value);

}  // namespace pelory::smtp
