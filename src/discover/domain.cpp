/*
 * Trims Unicode white space from UTF-8 text and checks and normalises domain names. Trimming
 * decodes one character at a time at either end and stops at the first that is not white space or
 * not well-formed. The domain check trims first, then drops trailing dots and lower-cases, and
 * only then measures and tests the labels, so its limits apply to the name that is returned.
 */
#include "discover/domain.h"

#include <cstdint>

namespace pelory::discover {

namespace {

bool is_space_code(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence of `len` bytes at p; false when it is not one.
bool decode(const unsigned char* p, std::size_t len, std::uint32_t& out) {
  if (len == 1) {
    if (p[0] >= 0x80) return false;
    out = p[0];
    return true;
  }
  std::uint32_t c = 0;
  if (len == 2 && (p[0] & 0xE0) == 0xC0) c = p[0] & 0x1F;
  else if (len == 3 && (p[0] & 0xF0) == 0xE0) c = p[0] & 0x0F;
  else if (len == 4 && (p[0] & 0xF8) == 0xF0) c = p[0] & 0x07;
  else return false;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // Indexed by len, the smallest code that needs that many bytes. C2 A0 gives 0xA0 and passes; C0
  // A0 gives 0x20, below 0x80, and is refused as overlong.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  out = c;
  return true;
}

std::size_t seq_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The byte length of a white-space character that ends text, 0 when there is none.
std::size_t space_before_end(std::string_view text) {
  // Three bytes suffice, as the highest white-space code is 0x3000. For its bytes E3 80 80,
  // lengths 1 and 2 fail to decode because they start on a continuation byte; length 3 succeeds.
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    auto* p = reinterpret_cast<const unsigned char*>(text.data() + text.size() - len);
    std::uint32_t c = 0;
    if (decode(p, len, c)) return is_space_code(c) ? len : 0;
  }
  return 0;
}

}  // namespace

std::size_t space_at(std::string_view text) {
  if (text.empty()) return 0;
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t len = seq_len(p[0]);
  std::uint32_t c = 0;
  // The length test comes before decode, which would otherwise read past the end of a cut-off
  // sequence.
  if (len == 0 || len > text.size() || !decode(p, len, c)) return 0;
  return is_space_code(c) ? len : 0;
}

std::string_view trim_space(std::string_view text) {
  while (std::size_t n = space_at(text)) text.remove_prefix(n);
  while (std::size_t n = space_before_end(text)) text.remove_suffix(n);
  return text;
}


std::optional<std::string> normalise_domain(std::string_view text) {
  std::string_view t = trim_space(text);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  std::string name(t);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The dot is looked for after trailing ones are gone, so "localhost." is refused as a single
  // label.
  if (name.empty() || name.size() > 253 || name.find('.') == std::string::npos) return std::nullopt;

  std::string_view rest = name;
  while (true) {
    std::size_t dot = rest.find('.');
    // Without a further dot, substr takes the rest, so the last label is checked before the loop
    // ends. "a..b" fails on its empty middle label.
    std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return std::nullopt;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return name;
}

}  // namespace pelory::discover
