#pragma once
// ASCII helpers: IMAP keywords compare without regard to letter case, and only ASCII letters fold.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/ascii.h"

namespace pelory::imap::codec {

using core::ascii_upper;
constexpr bool iequals(std::string_view a, std::string_view b) { return core::ascii_iequal(a, b); }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace pelory::imap::codec

namespace pelory::imap::codec {

constexpr bool is_ctl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Ends an atom. Lenient beyond the grammar: '%', '*', '\\' and 8-bit bytes stay in atoms, since flags
// (\Seen, \*) and mailbox names of real servers use them.
constexpr bool ends_atom(unsigned char c) {
  return c == ' ' || is_ctl(c) || c == '(' || c == ')' || c == '"' || c == '{' || c == ']';
}

constexpr bool is_status_word(std::string_view w) {
  return iequals(w, "OK") || iequals(w, "NO") || iequals(w, "BAD") || iequals(w, "BYE") || iequals(w, "PREAUTH");
}

// The word after the tag of a response line ("OK" in "A1 OK [READ-WRITE] done"), read by the same rules as the
// parser's: the tag runs to a blank, blanks follow, the word ends where an atom ends or a '[' begins.
constexpr std::string_view word_after_tag(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] != ' ' && !is_ctl(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 0 || i == line.size() || line[i] != ' ') return {};
  while (i < line.size() && line[i] == ' ') ++i;
  std::size_t b = i;
  while (i < line.size() && !ends_atom(static_cast<unsigned char>(line[i])) && line[i] != '[') ++i;
  return line.substr(b, i - b);
}

}  // namespace pelory::imap::codec
