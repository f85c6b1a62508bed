#include "parser/charset.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <optional>

#include "parser/gmime_support.h"
#include "parser/utf8.h"

namespace pelory::parser {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Through iconv, an unmappable or cut-off sequence giving U+FFFD for its first byte; nothing when iconv does not
// know the charset.
std::optional<std::string> convert(std::string_view bytes, const std::string& charset) {
  iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip one byte and start clean.
    out.append(replacement);
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state.
  char* o = buffer;
  std::size_t o_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buffer, static_cast<std::size_t>(o - buffer));
  g_mime_iconv_close(cd);
  utf8_repair_in_place(out);  // a lenient converter may still pass bytes through
  return out;
}

std::string best_effort(std::string_view bytes) {
  if (utf8_clean(bytes)) return std::string(bytes);
  if (auto text = convert(bytes, "WINDOWS-1252")) return std::move(*text);
  return utf8_repair(bytes);
}

}  // namespace

std::string charset_to_utf8(std::string_view bytes, std::string_view charset_in) {
  std::string charset(trim_ascii_space(charset_in));
  ascii_lower_in_place(charset);
  if (charset.empty() || charset == "us-ascii" || charset == "ascii" || charset == "unknown-8bit" ||
      charset == "x-unknown" || charset == "default")
    return best_effort(bytes);
  if (charset == "utf-8" || charset == "utf8") return utf8_repair(bytes);
  // What is labelled Latin-1 is almost always windows-1252, which only adds characters in 0x80-0x9F (C1 controls
  // in Latin-1, never meant in mail).
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "iso8859-1" || charset == "iso_8859-1")
    charset = "windows-1252";
  ensure_gmime();  // GMime's charset aliases
  if (auto text = convert(bytes, charset)) return std::move(*text);
  return best_effort(bytes);
}

}  // namespace pelory::parser
