#pragma once
// UTF-8 repair for header text: mail headers arrive in any charset or none, and everything past this point
// (GMime's C strings, the JSON writer, the page) wants well-formed UTF-8.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelory::parser {

// The bytes with each invalid sequence (its maximal ill-formed subpart, as Unicode recommends) replaced by
// U+FFFD. NUL becomes U+FFFD too: a NUL would silently cut the C strings handed to GMime.
std::string utf8_repair(std::string_view bytes);

// The same, in place; leaves clean text untouched (no copy).
void utf8_repair_in_place(std::string& text);

// True when utf8_repair would return the bytes unchanged.
bool utf8_clean(std::string_view bytes);

// Length of the well-formed UTF-8 sequence at bytes[i] (NUL counts as ill-formed), or 0 when it is ill-formed;
// *consumed then holds the length of its maximal ill-formed subpart, which becomes one U+FFFD.
std::size_t utf8_sequence_at(std::string_view bytes, std::size_t i, std::size_t* consumed);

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
