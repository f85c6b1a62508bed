#pragma once
// The property the message summary must keep on any header block: its JSON text is produced without throwing and
// parses back as a JSON object. Returns "" when it held, else what broke.
#include <string>
#include <string_view>

namespace pelory::parser::fuzzing {

std::string check_summary(std::string_view block);

}  // namespace pelory::parser::fuzzing
