#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding). The decoder takes only the canonical form: padding where the
// length needs it and no more, zero bits after the last data bit, nothing outside the alphabet.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/outcome.h"

namespace pelory::backup {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The failure is the decoder's description ("Invalid padding", "Invalid symbol 32, offset 4.").
Outcome<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace pelory::backup
