/*
 * Writes text as JSON by copying whole runs of plain bytes and stopping only where a byte needs an
 * escape or a UTF-8 check. The content writer does that work; the quoted, optional and array forms
 * wrap it, and all of them append to the caller's string.
 */
#include "parser/json_text.h"

#include <array>
#include <cstring>

#include "parser/utf8.h"

namespace pelory::parser {

namespace {

// 0: copied as it is; 1: escaped; 2: past ASCII, checked as UTF-8.
constexpr std::array<std::uint8_t, 256> byte_kind = [] {
  std::array<std::uint8_t, 256> k{};
  for (int b = 0; b < 0x20; ++b) k[b] = 1;
  k['"'] = 1;
  k['\\'] = 1;
  for (int b = 0x80; b < 0x100; ++b) k[b] = 2;
  return k;
}();

void escape(std::string& out, unsigned char b) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (b) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\t': out.append("\\t"); return;
    case '\n': out.append("\\n"); return;
    case '\f': out.append("\\f"); return;
    case '\r': out.append("\\r"); return;
    default: {
      const char e[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 15]};
      out.append(e, 6);
    }
  }
}

// Whether any of the eight bytes is a control character, '"', '\\' or past ASCII.
bool needs_care(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  // A borrow can flag a byte wrongly only above a byte that is rightly flagged, so the answer for
  // the whole word is exact, and byte order does not matter.
  const auto zero_byte = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t control = (w - ones * 0x20) & ~w & highs;
  return ((w & highs) | control | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'))) != 0;
}

}  // namespace

void append_json_string_content(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    if (i + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (!needs_care(w)) {
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(text[i]);
    const std::uint8_t kind = byte_kind[b];
    if (kind == 0) {
      ++i;
      continue;
    }
    // The pending plain run must go out before the escape or replacement, or the output would lose
    // its order.
    out.append(text.data() + run, i - run);
    if (kind == 1) {
      escape(out, b);
      run = ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t n = utf8_sequence_at(text, i, &consumed);
    if (n > 0) {
      out.append(text.data() + i, n);
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // Progress rests on consumed being above zero for a malformed sequence, which becomes a
      // single U+FFFD.
      i += consumed;
    }
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_json_string_content(out, text);
  out += '"';
}

void append_json_string(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_json_string(out, std::string_view(*text));
  else
    out.append("null");
}

void append_json_strings(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    // The explicit view picks the overload; a std::string converts equally well to the optional
    // parameter, so the call would be ambiguous.
    append_json_string(out, std::string_view(texts[i]));
  }
  out += ']';
}

}  // namespace pelory::parser
