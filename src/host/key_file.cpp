/*
 * Prepares text for desktop entry values and puts finished entries on disk, with a failed folder
 * or write returned as an I/O error naming the path.
 */
#include "host/key_file.h"

#include <system_error>

#include "core/atomic_file.h"

namespace pelory::host::key_file {

namespace fs = std::filesystem;

std::string escape_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string quote_exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    // For a$b%c the loop gives "a\$b%%c", and the last step turns that into "a\\$b%%c".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // A reader undoes the key file escapes before the Exec quoting, so they have to be applied last.
  return escape_value(quoted);
}

core::Status write_atomically(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return core::AppError::io("could not create " + target.parent_path().string() + ": " + ec.message());
  auto st = core::write_file_atomically(target.string(), bytes);
  if (!st) return core::AppError::io("could not write " + target.string() + ": " + st.error().text());
  return st;
}

}  // namespace pelory::host::key_file
