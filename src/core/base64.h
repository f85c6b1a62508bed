#pragma once
// Base64 (RFC 4648): the standard alphabet with "=" padding (attachments, MIME, backups), and the URL-safe
// alphabet without padding (PKCE, token segments). The standard decoder takes only the canonical form: no white
// space, padding exactly where the length needs it, zero bits after the last data bit; its reasons are the texts
// the user sees ("Invalid symbol 32, offset 4.", "Invalid padding").
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pelory::core::base64 {

// Decodes `text`, handing the bytes to `out` in chunks as they are produced. Returns the reason on failure;
// `out` may by then have seen part of the data. When `out` answers false it wants no more bytes: the rest of
// the text is only checked.
std::optional<std::string> decode_into(std::string_view text, const std::function<bool(std::string_view)>& out);

// The whole decoded content; the failure is an AppError of kind Parse carrying the reason.
core::Result<std::string> decode(std::string_view text);

// Length of the padded encoding of n bytes, unwrapped.
constexpr std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

// Lines of a MIME body: 76 symbols each, separated by CRLF, no line end after the last line.
inline constexpr std::size_t kLineSymbols = 76;
inline constexpr std::size_t kLineBytes = 57;  // input bytes per full line
constexpr std::size_t wrapped_size(std::size_t encoded) {
  return encoded == 0 ? 0 : encoded + 2 * ((encoded - 1) / kLineSymbols);
}

// Encodes n bytes (any n) into out, which holds encoded_size(n) chars.
void encode(const unsigned char* in, std::size_t n, char* out);

// Encodes unwrapped.
std::string encode(std::string_view bytes);
std::string encode(std::span<const std::uint8_t> bytes);

// Base64 that decodes and encodes again to itself once its line breaks are gone: only alphabet characters and
// CR/LF, then the padding that the length asks for (nothing but line breaks after it), and no bits set past the
// last byte. The answer is the length of the text without its line breaks; nothing when it is not so.
std::optional<std::size_t> canonical_length_without_breaks(std::string_view text);

// The URL-safe alphabet ("-", "_"), no padding.
std::string encode_url(std::string_view bytes);
// Nothing unless the text is URL-safe Base64 without padding whose last symbol carries no stray bits.
std::optional<std::string> decode_url(std::string_view text);

}  // namespace pelory::core::base64
