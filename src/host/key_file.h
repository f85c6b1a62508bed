#pragma once
// What the desktop entries we write share: Desktop Entry value escapes, Exec quoting and the atomic write.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pelory::host::key_file {

// The key file's string escapes (\\, \n, \t, \r) for a value.
std::string escape_value(std::string_view s);

// One Exec argument quoted by the Desktop Entry rules: in double quotes with " ` $ \ escaped, % doubled,
// then the string escapes of the key file applied (so a backslash becomes four).
std::string quote_exec_argument(std::string_view arg);

// Writes the bytes through a temp file in the same folder (created when missing), fsync and rename, so a
// failure never leaves a half-written file behind.
core::Status write_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace pelory::host::key_file
