#pragma once
// A plain-text rendering of mail HTML, for the text view and the search index. Deliberately small: no DOM, one
// pass over the bytes. Markup goes; comments and the contents of head, script, style, title and template go;
// br, the end of p and the edges of block elements become line breaks; character references are decoded; runs of
// white space become single blanks (kept as written inside pre).
#include <string>
#include <string_view>

namespace pelory::parser {

// html need not be valid UTF-8; the result is. Never fails: unclosed tags and comments run to the end.
std::string html_to_text(std::string_view html);

// The character reference that starts at text[pos] ('&'): appends its UTF-8 to out and returns the bytes
// consumed, or 0 when no reference starts there. Numeric references to no valid character give U+FFFD.
std::size_t decode_char_ref(std::string_view text, std::size_t pos, std::string& out);

}  // namespace pelory::parser
