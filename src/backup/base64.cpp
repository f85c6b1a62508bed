/*
 * Turns bytes into padded Base64 text and back. Encoding packs three bytes into a 24-bit number
 * and cuts it into four 6-bit indexes. Decoding checks symbols, then length and padding, before it
 * gathers bits into bytes, so the byte loop can rely on valid symbols; the check of spare bits
 * comes last, as it needs the gathered remainder.
 */
#include "backup/base64.h"

#include <fmt/format.h>

namespace pelory::backup {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups of four symbols: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The byte 77 becomes 77 << 16, whose top two 6-bit groups are 19 and 16, giving "TQ==".
    std::uint32_t n = std::uint32_t(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

Outcome<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Data symbols run up to the first "="; everything from there on must be padding.
  std::size_t data = text.find('=');
  if (data == std::string_view::npos) data = text.size();
  for (std::size_t i = 0; i < data; ++i)
    if (symbol_value(static_cast<unsigned char>(text[i])) < 0)
      return Failure{fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i)};
  for (std::size_t i = data; i < text.size(); ++i) {
    if (text[i] == '=') continue;
    // More data after a "=": the padding is what is out of place.
    if (symbol_value(static_cast<unsigned char>(text[i])) >= 0)
      return Failure{fmt::format("Invalid symbol {}, offset {}.", int('='), data)};
    return Failure{fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i)};
  }

  // One leftover symbol carries 6 bits, too few for a byte; two carry 12 and three carry 18.
  if (data % 4 == 1) return Failure{"Invalid input length."};
  std::size_t padding = text.size() - data;
  // A remainder of 2 needs two "=", 3 needs one, and 0 needs none because of the outer % 4.
  if (padding != (4 - data % 4) % 4) return Failure{"Invalid padding"};

  std::vector<std::uint8_t> out;
  out.reserve(data / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    acc = (acc << 6) | std::uint32_t(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t(acc >> bits));
      // Keeps the bits not yet written. For "TR==", 12 bits give byte 77 and leave 1, which the
      // check below refuses.
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits belong to no byte; a canonical encoder leaves them zero.
  if (acc != 0)
    return Failure{fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[data - 1]),
                               data - 1)};
  return out;
}

}  // namespace pelory::backup
