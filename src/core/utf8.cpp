/*
 * Checks and repairs UTF-8 on top of one decoder, utf8_sequence_at, which the scanning functions
 * call in a loop. A good sequence advances the loop by its length. On a bad one utf8_clean gives
 * up, utf8_repair puts one U+FFFD for the whole bad part, utf8_lossy puts one for each byte, and
 * utf8_error reports the position.
 */
#include "core/utf8.h"

#include <fmt/format.h>

namespace pelory::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// utf8_error needs this: a lone 0xFF at the end is wrong, not cut short.
bool is_lead(unsigned char b) { return b >= 0xC2 && b <= 0xF4; }

}  // namespace

// The caller must keep i below s.size(). Accepting a single ASCII byte leaves *consumed unwritten.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i, std::size_t* consumed, Utf8Nul nul) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80 && (b0 != 0 || nul == Utf8Nul::allowed)) return 1;
  *consumed = 1;
  if (b0 == 0) return 0;
  std::size_t need;
  // Only the first continuation byte ever gets a narrower range, and that is enough to shut out
  // overlong forms: E0 80 fails because 80 is below A0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // For E2 82 41, 82 fits and 41 does not: the result is 0 with *consumed at 2.
    if (b < l || b > h) return 0;
    *consumed = k + 1;
  }
  return need + 1;
}

bool utf8_clean(std::string_view bytes, Utf8Nul nul) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b != 0 && b < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t n = utf8_sequence_at(bytes, i, &consumed, nul);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_repair(std::string_view bytes) {
  if (utf8_clean(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t consumed = 0;
    const std::size_t n = utf8_sequence_at(bytes, i, &consumed);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
  }
  return out;
}

void utf8_repair_in_place(std::string& text) {
  if (!utf8_clean(text)) text = utf8_repair(text);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t consumed = 0;
    const std::size_t n = utf8_sequence_at(bytes, i, &consumed, Utf8Nul::allowed);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      // E2 82 41 gives two U+FFFD and an "A" here, where utf8_repair gives one and the "A".
      ++i;
    }
  }
  return out;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t consumed = 0;
    const std::size_t n = utf8_sequence_at(bytes, i, &consumed, Utf8Nul::allowed);
    if (n > 0) {
      i += n;
      continue;
    }
    // A sequence that was going well when the bytes ran out is cut short rather than wrong.
    if (is_lead(static_cast<unsigned char>(bytes[i])) && i + consumed == bytes.size())
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    // "ab" followed by E2 82 41 reports 2 bytes from index 2; without the 41 it would be
    // incomplete instead.
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", consumed, i);
  }
  return std::nullopt;
}

}  // namespace pelory::core
