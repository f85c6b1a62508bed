#pragma once
// The notation of the command log lines: texts quoted with backslash escapes, lists in brackets, optional
// values as Some(…) / None.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelory::log {

// "a\"b" with \\, \", \n, \r, \t, \0 and \u{…} for other control characters.
std::string quote(std::string_view text);
// ["a", "b"]
std::string quoted_list(std::span<const std::string> items);
// [12, 15]
std::string number_list(std::span<const std::uint32_t> numbers);
// Some("text") or None
std::string optional_quoted(const std::optional<std::string>& text);
// Some(true), Some(false) or None
std::string optional_bool(std::optional<bool> value);

}  // namespace pelory::log
