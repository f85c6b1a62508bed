#pragma once
// Properties the IMAP codec must keep on any input. Each check returns "" when they all held, else what broke;
// the libFuzzer targets abort on a non-empty answer and the regression test replays saved inputs through them.
#include <string>
#include <string_view>

namespace pelory::imap::codec::fuzzing {

// Framer, parser and decoders on raw server bytes: no crash, errors are "parse: …" texts that stay, and every
// parsed response written out again parses to the same response.
std::string check_response(std::string_view data);

// The same bytes fed whole, one byte at a time and in random chunks give the same frames and the same end state.
std::string check_chunking(std::string_view data);

// A response generated from the bytes (values of every kind, nested lists, section keys, status texts) is
// written, framed in random chunks and parsed back to what was generated.
std::string check_roundtrip(std::string_view data);

}  // namespace pelory::imap::codec::fuzzing
