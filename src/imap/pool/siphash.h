#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds): the 64-bit hash that names a password in the
// sign-in throttle's keys without holding it.
#include <cstdint>
#include <string_view>

namespace pelory::imap {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace pelory::imap
