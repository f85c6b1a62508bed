#pragma once
// Minisign public keys and signature files, checked with libsodium. Only prehashed signatures ("ED": Ed25519
// over the BLAKE2b-512 digest of the file) are accepted. Releases are signed that way; the legacy form ("Ed",
// the file itself signed) is refused, so there is no older form to fall back to.
// Failures are AppError::config values whose text is the verifier's description alone; callers add context.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pelory::updater {

using Digest = std::array<std::uint8_t, 64>;

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct SignatureFile {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// BLAKE2b-512, the digest that an "ED" signature covers.
Digest blake2b512(std::string_view bytes);

// The Base64 line of a minisign .pub file: "Ed", the key id and the Ed25519 key (42 bytes).
core::Result<PublicKey> decode_public_key(std::string_view base64);

// The four lines of a .minisig file: untrusted comment, signature, trusted comment, global signature.
core::Result<SignatureFile> parse_signature_file(std::string_view text);

// The key id, the "ED" algorithm, the signature over the digest and the global signature over the signature
// and the trusted comment, in this order.
core::Status verify(const PublicKey& key, const SignatureFile& sig, const Digest& file_digest);

inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

}  // namespace pelory::updater
