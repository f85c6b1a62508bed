#pragma once
// UTF-8 repair for header text: mail headers arrive in any charset or none, and everything past this point
// (GMime's C strings, the JSON writer, the page) wants well-formed UTF-8.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace pelory::parser {

// The checks and repairs live in core/utf8.h; the parser names them as its own.
using core::utf8_clean;
using core::utf8_repair;
using core::utf8_repair_in_place;
using core::utf8_sequence_at;

// The longest prefix of at most max bytes that does not end inside a multi-byte sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max);

// Unicode White_Space, on code points.
bool is_unicode_space(char32_t c);

// The pieces of text between runs of Unicode white space (text must be valid UTF-8).
std::vector<std::string_view> split_unicode_space(std::string_view text);

// text without Unicode white space at its ends (text must be valid UTF-8).
std::string_view trim_unicode_space(std::string_view text);

// text without ASCII blanks (space, tab, CR, LF) at its ends.
std::string_view trim_ascii_space(std::string_view text);

void ascii_lower_in_place(std::string& text);

}  // namespace pelory::parser
