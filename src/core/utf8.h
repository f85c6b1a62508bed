#pragma once
// UTF-8 checks and repairs. Text from outside (mail headers in any charset, HTTP requests, decrypted backups, DNS
// answers) is checked or repaired here before anything that wants well-formed UTF-8 (the JSON writer, GMime's C
// strings, the page) sees it. Well-formed means: no overlong forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelory::core {

// Whether NUL counts as ill-formed: it would silently cut the C strings handed to GMime.
enum class Utf8Nul { ill_formed, allowed };

// Length of the well-formed UTF-8 sequence at bytes[i], or 0 when it is ill-formed; *consumed then holds the
// length of its maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence_at(std::string_view bytes, std::size_t i, std::size_t* consumed,
                             Utf8Nul nul = Utf8Nul::ill_formed);

// True when the bytes are well-formed UTF-8.
bool utf8_clean(std::string_view bytes, Utf8Nul nul = Utf8Nul::ill_formed);

// The bytes with each maximal ill-formed subpart (as Unicode recommends) and each NUL replaced by U+FFFD.
std::string utf8_repair(std::string_view bytes);
// The same, in place; leaves clean text untouched (no copy).
void utf8_repair_in_place(std::string& text);

// The bytes with every byte of an ill-formed sequence replaced by its own U+FFFD; NUL is kept.
std::string utf8_lossy(std::string_view bytes);

// Nothing for well-formed UTF-8 (NUL allowed); otherwise where and how it breaks ("invalid utf-8 sequence of 1
// bytes from index 3", "incomplete utf-8 byte sequence from index 7").
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace pelory::core
