#pragma once
#include <string>
#include <string_view>

namespace pelory::loopback {

// The bytes as UTF-8, every malformed byte (overlong forms, surrogates, truncations) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace pelory::loopback
