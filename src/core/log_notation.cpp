/*
 * Renders values as text for log lines; string lists and optional strings go through quote(),
 * which escapes line breaks and so keeps a text on one line.
 */
#include "core/log_notation.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace pelory::log {

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    // Unsigned, so that bytes from 0x80 up, the parts of longer UTF-8 characters, are not taken
    // for values below 0x20 and pass through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

std::string quoted_list(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quote(items[i]);
  }
  out += ']';
  return out;
}

std::string number_list(std::span<const std::uint32_t> numbers) {
  return fmt::format("[{}]", fmt::join(numbers, ", "));
}

std::string optional_quoted(const std::optional<std::string>& text) {
  // An empty text gives Some(""), distinct from None.
  return text ? "Some(" + quote(*text) + ")" : "None";
}

std::string optional_bool(std::optional<bool> value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

}  // namespace pelory::log
