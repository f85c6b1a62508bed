#pragma once
// The random secrets of a browser sign-in and the challenge that stands for the verifier.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelory::loopback {

// n bytes of the system's random source in URL-safe Base64 without padding (32 give 43 characters, 16 give 22);
// empty when the source cannot be read.
std::string random_token(std::size_t n);

// How a challenge writes the digest.
enum class ChallengeDigits {
  Base64Url,  // URL-safe Base64 without padding: the S256 challenge, 43 characters
  LowerHex,   // lower-case hex, 64 digits
};
// The SHA-256 of the verifier's characters (not of the bytes they encode).
std::string pkce_challenge(std::string_view verifier, ChallengeDigits digits = ChallengeDigits::Base64Url);

}  // namespace pelory::loopback
