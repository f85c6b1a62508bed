#pragma once
// Domain names as discovery accepts them, and the Unicode-aware trimming the reader shares.
#include <optional>
#include <string>
#include <string_view>

namespace pelory::discover {

// Lower-case a-z, 0-9, '-' and '.', 1 to 253 bytes, at least two labels of 1 to 63 bytes that neither begin nor
// end with '-'. Blanks around the name and trailing dots are dropped first; ASCII letters are lower-cased.
std::optional<std::string> normalise_domain(std::string_view text);

// Removes white space (ASCII and the other Unicode white-space characters, in UTF-8) at both ends.
std::string_view trim_space(std::string_view text);
// The byte length of the Unicode white-space character at the start of text, 0 when there is none.
std::size_t space_at(std::string_view text);

}  // namespace pelory::discover
