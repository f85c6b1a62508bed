#pragma once
// The properties the reading-pane body must keep on any message: parsing never throws, its JSON is valid text, the
// inlined HTML stays under its bound, and every listed attachment can be read back at its listed size while the
// index after the last is refused. Returns "" when they held, else what broke.
#include <string>
#include <string_view>

namespace pelory::parser::fuzzing {

std::string check_body(std::string_view raw);

}  // namespace pelory::parser::fuzzing
