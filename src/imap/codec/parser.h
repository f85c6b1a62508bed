#pragma once
// The parser: one whole framed response into a Response. It knows the grammar of a single response and nothing
// of where responses come from or what the caller does with them.
#include <cstddef>
#include <string_view>

#include "core/result.h"
#include "imap/codec/frame.h"
#include "imap/codec/value.h"

namespace pelory::imap::codec {

struct ParseLimits {
  std::size_t max_depth = 32;          // nested parentheses
  std::size_t max_values = 1'000'000;  // values in one response (a SEARCH of a huge folder)
};

core::Result<Response> parse_response(Frame frame, const ParseLimits& limits = {});
// Copies the bytes into a frame first: for tests and tools.
core::Result<Response> parse_response(std::string_view bytes, const ParseLimits& limits = {});

}  // namespace pelory::imap::codec
