/*
 * Walks the input once, copying well-formed sequences unchanged; where none starts, it writes
 * U+FFFD and goes on with the very next byte.
 */
#include "loopback/utf8.h"

#include <cstdint>

namespace pelory::loopback {

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = in[i];
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    // Lone continuation bytes, C0, C1 and F5 upwards cannot start a sequence and give 0.
    std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    bool good = n != 0 && i + n <= in.size();
    std::uint32_t cp = n == 4 ? (c & 0x07) : n == 3 ? (c & 0x0F) : (c & 0x1F);
    for (std::size_t k = 1; good && k < n; ++k) {
      unsigned char cc = in[i + k];
      if ((cc & 0xC0) != 0x80) good = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // E2 82 AC gives 0x20AC and passes; E0 80 80 gives 0, an overlong form, and ends as three
    // U+FFFD. Two-byte forms need no test, because the lowest lead, C2, already starts at 0x80.
    if (good && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                 (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      good = false;
    if (good) {
      out.append(in.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace pelory::loopback
