/*
 * Cuts, trims and splits text on UTF-8 boundaries, and offers simpler ASCII helpers beside that.
 * The Unicode functions first have a sequence validated, then decode it and test it for white
 * space; malformed bytes never count as blanks. Trimming and splitting return views into the
 * caller's text, which must outlive them.
 */
#include "parser/utf8.h"

namespace pelory::parser {

namespace {

// Checks nothing itself: len must be the length of a sequence already validated at i. E3 80 80
// gives 0x3000, the ideographic space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte left out: while it continues a sequence, the cut would split that sequence.
  std::size_t end = max;
  // Three steps suffice, as a sequence has at most three continuation bytes. Cutting "abcé" (five
  // bytes) at 4 lands inside the last character and gives "abc"; a long run of stray continuation
  // bytes loses no more than three extra.
  for (int k = 0; k < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++k) --end;
  return text.substr(0, end);
}

bool is_unicode_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  // Leading: decode forwards.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t consumed = 0;
    const std::size_t n = core::utf8_sequence_at(text, begin, &consumed);
    if (n == 0 || !is_unicode_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  // Trailing: find the start of the last sequence by skipping continuation bytes.
  std::size_t end = text.size();
  // Text made of blanks alone has begin at its end by now, so this loop does not run and the
  // result is empty.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t consumed = 0;
    const std::size_t n = core::utf8_sequence_at(text, start, &consumed);
    // The sequence must reach exactly to end: for a blank followed by a stray 0x80, start + n
    // falls short, and trimming stops.
    if (n == 0 || start + n != end || !is_unicode_space(decode_at(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D)) {  // the common case: a visible ASCII byte
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t n = core::utf8_sequence_at(text, i, &consumed);
    // Malformed bytes are stepped over and stay part of the current piece.
    const std::size_t step = n ? n : consumed;
    if (n && is_unicode_space(decode_at(text, i, n))) {
      // Adjacent or leading blanks leave i equal to start, so no empty pieces arise.
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + step;
    }
    i += step;
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view trim_ascii_space(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

void ascii_lower_in_place(std::string& text) {
  // Bytes past ASCII are left alone, so valid UTF-8 stays valid, and the locale plays no part.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace pelory::parser
