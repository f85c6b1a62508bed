#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pelory::backup {

// Nothing for valid UTF-8; otherwise where and how it breaks ("invalid utf-8 sequence of 1 bytes from index 3",
// "incomplete utf-8 byte sequence from index 7").
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace pelory::backup
