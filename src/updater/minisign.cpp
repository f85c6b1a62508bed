/*
 * Decodes minisign keys and signature files and checks them against a file's digest. A caller
 * decodes the key, parses the signature text, hashes the downloaded bytes and hands the three
 * results to verify(). Decoding looks only at form, lengths and algorithm marks; whether the
 * signature belongs to the key and the file is decided in verify().
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace pelory::updater {

namespace {

bool sodium_ready() {
  // sodium_init gives 0 on the first start, 1 when already started and -1 on failure, so both 0
  // and 1 count as ready.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Strict standard Base64 into exactly n bytes.
std::optional<std::vector<std::uint8_t>> base64_exact(std::string_view text, std::size_t n) {
  std::vector<std::uint8_t> out(n + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, the decoder may stop at a foreign character without reporting an
  // error, so end must be compared with the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != n)
    return std::nullopt;
  out.resize(n);
  return out;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& dst, const std::uint8_t* src) {
  std::memcpy(dst.data(), src, N);
}

core::AppError fail(std::string_view text) { return core::AppError::config(std::string(text)); }

}  // namespace

Digest blake2b512(std::string_view bytes) {
  sodium_ready();
  Digest d{};
  crypto_generichash(d.data(), d.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return d;
}

core::Result<PublicKey> decode_public_key(std::string_view base64) {
  base64 = trim(base64);
  if (base64.empty()) return fail("no update public key is built into this program, so no update can be verified");
  auto raw = base64_exact(base64, 42);
  if (!raw) return fail("the public key is not the Base64 text of 42 bytes");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("unsupported public key algorithm");
  PublicKey k;
  // The 42 bytes are 2 of algorithm, 8 of key id from offset 2 and 32 of key from offset 10.
  copy_into(k.key_id, raw->data() + 2);
  copy_into(k.key, raw->data() + 10);
  return k;
}

core::Result<SignatureFile> parse_signature_file(std::string_view text) {
  std::vector<std::string_view> lines;
  // A last line without a newline still counts, but nothing is added after a final newline: three
  // lines that each end in one give three and fail. Text after the fourth line is ignored.
  while (!text.empty() && lines.size() < 4) {
    auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text = nl == text.npos ? std::string_view() : text.substr(nl + 1);
  }
  if (lines.size() < 4) return fail("incomplete signature file: expected four lines");

  auto sig = base64_exact(trim(lines[1]), 74);
  if (!sig) return fail("the signature line is not the Base64 text of 74 bytes");
  SignatureFile f;
  copy_into(f.algorithm, sig->data());
  // The legacy mark passes here, so that verify() can refuse it with its own error.
  const bool prehashed = f.algorithm[0] == 'E' && f.algorithm[1] == 'D';
  const bool legacy = f.algorithm[0] == 'E' && f.algorithm[1] == 'd';
  if (!prehashed && !legacy) return fail("Unsupported signature algorithm");
  copy_into(f.key_id, sig->data() + 2);
  copy_into(f.signature, sig->data() + 10);

  constexpr std::string_view kPrefix = "trusted comment: ";
  std::string_view comment = lines[2];
  // Only the carriage return goes, not blanks: the global signature covers the comment's exact
  // text.
  if (!comment.empty() && comment.back() == '\r') comment.remove_suffix(1);
  if (comment.substr(0, kPrefix.size()) != kPrefix) return fail("the third line is not a trusted comment");
  f.trusted_comment = std::string(comment.substr(kPrefix.size()));

  auto global = base64_exact(trim(lines[3]), 64);
  if (!global) return fail("the global signature line is not the Base64 text of 64 bytes");
  copy_into(f.global_signature, global->data());
  return f;
}

core::Status verify(const PublicKey& key, const SignatureFile& sig, const Digest& file_digest) {
  if (!sodium_ready()) return fail("the signature library could not start");
  if (sig.key_id != key.key_id) return fail(kDifferentKey);
  if (sig.algorithm[0] != 'E' || sig.algorithm[1] != 'D') return fail(kUnexpectedAlgorithm);
  if (crypto_sign_verify_detached(sig.signature.data(), file_digest.data(), file_digest.size(), key.key.data()) != 0)
    return fail(kVerificationFailed);
  // The second signature covers the 64 signature bytes followed by the comment without its prefix,
  // which ties the comment to this signature.
  std::vector<std::uint8_t> global_msg(sig.signature.begin(), sig.signature.end());
  global_msg.insert(global_msg.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_msg.data(), global_msg.size(),
                                  key.key.data()) != 0)
    return fail(kVerificationFailed);
  return core::ok_status();
}

}  // namespace pelory::updater
