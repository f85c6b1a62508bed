/*
 * Turns a path's bytes into valid UTF-8 by copying each well-formed sequence and replacing bad
 * bytes one at a time.
 */
#include "core/path_text.h"

namespace pelory::core {

namespace {

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string lossy_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    // The lead byte's top bits give the length; 0 marks a byte that cannot start a sequence, such
    // as a stray continuation byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool good = len > 0 && i + len <= n;
    for (std::size_t k = 1; good && k < len; ++k) good = (s[i + k] & 0xC0) == 0x80;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII.
    if (good && len == 2) good = c >= 0xC2;
    if (good && len == 3) {
      unsigned cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      good = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (good && len == 4) {
      unsigned cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      good = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (good) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so a cut-off E2 82 gives two U+FFFD and a good sequence right after a
      // bad byte is still found.
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.string()); }

}  // namespace pelory::core
