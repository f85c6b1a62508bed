/*
 * Draws random tokens from the kernel and hashes a verifier into its challenge. Both results are
 * plain text, and the raw random bytes are wiped before random_token returns, on failure too.
 */
#include "loopback/pkce.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/base64.h"
#include "secrets/credential_store.h"

namespace pelory::loopback {

namespace {

std::string lower_hex(const unsigned char* data, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // The high half comes first: 0xA7 gives "a7".
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

}  // namespace

std::string random_token(std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest: 10 of 32 leaves 22.
    ssize_t r = getrandom(bytes.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      secrets::wipe(bytes);
      return {};  // no system random source: nothing drawn here can be trusted
    }
    got += std::size_t(r);
  }
  std::string token = core::base64::encode_url(bytes);
  secrets::wipe(bytes);
  return token;
}

std::string pkce_challenge(std::string_view verifier, ChallengeDigits digits) {
  // Has room for the largest digest OpenSSL supports; len tells how much of it was filled, 32
  // bytes for SHA-256.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out = digits == ChallengeDigits::LowerHex
                        ? lower_hex(digest, len)
                        : core::base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest), len));
  return out;
}

}  // namespace pelory::loopback
