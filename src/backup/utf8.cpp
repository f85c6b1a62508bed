/*
 * Scans a byte string once from the front and describes the first place where it stops being valid
 * UTF-8, or gives nothing when it holds to the end. The lead byte fixes the sequence length, and
 * the second byte has a range that depends on the lead.
 */
#include "backup/utf8.h"

#include <fmt/format.h>

namespace pelory::backup {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The range allowed for the second byte after a lead byte; it excludes overlong forms, surrogates and
// code points above U+10FFFF.
bool second_ok(unsigned char lead, unsigned char c) {
  switch (lead) {
    case 0xE0: return c >= 0xA0 && c <= 0xBF;
    case 0xED: return c >= 0x80 && c <= 0x9F;
    case 0xF0: return c >= 0x90 && c <= 0xBF;
    case 0xF4: return c >= 0x80 && c <= 0x8F;
    default: return continuation(c);
  }
}

// 0 stands for a byte that cannot begin a multi-byte sequence: a stray continuation byte, C0 or C1
// (overlong forms only), or F5 and above.
int width(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    const int w = width(b[i]);
    auto invalid = [&](int len) { return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, i); };
    auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", i); };
    if (w == 0) return invalid(1);
    for (int k = 1; k < w; ++k) {
      if (i + k >= n) return incomplete();
      bool ok = k == 1 ? second_ok(b[i], b[i + 1]) : continuation(b[i + k]);
      // k is also the number of bytes that were still good: E2 82 41 fails at k = 2 and is
      // reported as 2 bytes from the index of E2.
      if (!ok) return invalid(k);
    }
    i += std::size_t(w);
  }
  return std::nullopt;
}

}  // namespace pelory::backup
