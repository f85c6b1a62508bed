#pragma once
// Body text in a declared charset to UTF-8. Mail declares charsets wrongly or not at all, so this never fails:
// bytes a charset cannot map become U+FFFD, and an unknown or missing charset is read as UTF-8 when the bytes are
// valid UTF-8, else as windows-1252.
#include <string>
#include <string_view>

namespace pelory::parser {

std::string charset_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace pelory::parser
