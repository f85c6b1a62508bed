#pragma once
// Password-sealed backups: Argon2id derives a key from the password and a random salt, AES-256-GCM encrypts and
// authenticates the plaintext under a random nonce, and the result is one JSON object, the SealedBlob.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/wipe.h"
#include "core/result.h"

namespace pelory::backup {

inline constexpr std::uint32_t kBlobVersion = 1;
inline constexpr std::string_view kKdfName = "argon2id";
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// Argon2id v0x13 parameters; every backup ever written was derived with exactly these.
inline constexpr std::uint32_t kArgonMemoryKiB = 19456;
inline constexpr std::uint32_t kArgonPasses = 2;
inline constexpr std::uint32_t kArgonLanes = 1;

struct SealedBlob {
  std::uint32_t version = 0;
  std::string kdf;
  std::string salt_b64;
  std::string nonce_b64;
  std::string ciphertext_b64;
};

// The members in their fixed order, without white space.
std::string blob_text(const SealedBlob& blob);

// Takes an object (members in any order, unknown ones ignored, missing or repeated ones refused) or an array
// of the five values in order. The failure is the reader's description with its line and column.
core::Result<SealedBlob> parse_blob(std::string_view text);

// A 32-byte key that is overwritten when it goes.
struct Key {
  std::array<std::uint8_t, 32> bytes{};
  Key() = default;
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  ~Key();
};

// The failure is the Argon2 implementation's description ("Salt is too short").
core::Result<Key> derive_key(std::string_view password, std::span<const std::uint8_t> salt);

// Ciphertext followed by the 16-byte tag; no associated data. The failure is the cipher's description.
core::Result<std::vector<std::uint8_t>> gcm_encrypt(const Key& key, std::span<const std::uint8_t> nonce,
                                               std::string_view plaintext);
// Nothing when the tag does not verify (or the input is shorter than the tag).
std::optional<std::string> gcm_decrypt(const Key& key, std::span<const std::uint8_t> nonce,
                                       std::span<const std::uint8_t> sealed);

// backup_seal: fresh salt and nonce from the system's random source. Failures are the complete plain texts.
core::Result<std::string> seal(std::string_view password, std::string_view plaintext);
// The same with the salt and nonce given: fixtures and known answers.
core::Result<std::string> seal_with(std::string_view password, std::string_view plaintext,
                               std::span<const std::uint8_t> salt, std::span<const std::uint8_t> nonce);
// backup_unseal, checking in the fixed order; failures are the complete plain texts.
core::Result<std::string> unseal(std::string_view password, std::string_view blob);

inline constexpr std::string_view kDecryptFailed = "decrypt failed \u2014 wrong password or corrupted backup";

}  // namespace pelory::backup
