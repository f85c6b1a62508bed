/*
 * Parses a content type in one pass from left to right and writes it back in header form. The
 * parse lowers the type, subtype and parameter names, keeps the values as given and stops at the
 * first error. Quotes and backslashes around a value are removed on reading and put back by
 * param_texts() only where the value needs them, so the text written can differ from the text
 * read.
 */
#include "smtp/message/mime_type.h"

#include <fmt/format.h>

namespace pelory::smtp {

namespace {

// Keeps each header line far below the 998-byte limit.
constexpr std::size_t kMaxLength = 900;

// Type, subtype and parameter names: RFC 6838 restricted-name characters.
bool name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '#' ||
         c == '$' || c == '&' || c == '-' || c == '^' || c == '_' || c == '.' || c == '+';
}

// Unquoted parameter values: RFC 2045 tokens.
bool token_char(unsigned char c) {
  // Drops controls, space, DEL and 8-bit bytes first, so the separator list below only has to name
  // printable ASCII.
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(char(c)) == std::string_view::npos;
}

bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

core::AppError fail(std::string_view what) { return core::AppError::parse(fmt::format("mime parse error: {}", what)); }
core::AppError missing_slash() { return fail("a slash (/) was missing between the type and subtype"); }
core::AppError missing_equal() { return fail("an equals sign (=) was missing between a parameter and its value"); }
core::AppError missing_quote() { return fail("a quote (\") was missing from a parameter value"); }
// The byte is shown in hex and the position counts from 0: "text plain" gives "20 at position 4".
core::AppError invalid_token(std::size_t pos, unsigned char byte) {
  return fail(fmt::format("an invalid token was encountered, {:X} at position {}", unsigned(byte), pos));
}

}  // namespace

std::vector<std::string> MimeType::param_texts() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : params) {
    std::string p = name + "=";
    // An empty value is not a token, so it has to go out as name="".
    bool plain = !value.empty();
    for (unsigned char c : value) plain = plain && token_char(c);
    if (plain) {
      p += value;
    } else {
      p += '"';
      for (char c : value) {
        // The value a"b is written as "a\"b", and the parser takes the backslash off again.
        if (c == '"' || c == '\\') p += '\\';
        p += c;
      }
      p += '"';
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::string MimeType::to_string() const {
  std::string out = essence();
  for (const auto& p : param_texts()) {
    out += "; ";
    out += p;
  }
  return out;
}

core::Result<MimeType> parse_mime_type(std::string_view s) {
  if (s.size() > kMaxLength) return fail("the string is too long");
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  MimeType m;
  std::size_t i = 0;

  // type "/"
  for (;; ++i) {
    // Running out of text before a slash ends here, for "" as well as for "text".
    if (i == s.size()) return missing_slash();
    if (at(i) == '/') {
      if (i == 0) return invalid_token(i, at(i));
      break;
    }
    if (!name_char(at(i))) return invalid_token(i, at(i));
  }
  m.type = lowered(s.substr(0, i));
  const std::size_t slash = i++;

  // subtype
  const std::size_t sub_start = i;
  while (i < s.size() && name_char(at(i))) ++i;
  // "text/" has no byte after the slash to blame, so the error names the slash itself, 2F at
  // position 4.
  if (i == sub_start) return i < s.size() ? invalid_token(i, at(i)) : invalid_token(slash, '/');
  m.subtype = lowered(s.substr(sub_start, i - sub_start));

  // *( OWS ";" OWS name "=" value ) OWS
  for (;;) {
    while (i < s.size() && blank(at(i))) ++i;
    if (i == s.size()) break;
    if (at(i) != ';') return invalid_token(i, at(i));
    ++i;
    while (i < s.size() && blank(at(i))) ++i;
    const std::size_t name_start = i;
    while (i < s.size() && name_char(at(i))) ++i;
    // A trailing semicolon is refused too: "text/plain;" has no name left to read and is reported
    // as a missing equals sign.
    if (i == s.size()) return missing_equal();
    // "; charset utf-8" stops at the blank after a name and lacks its equals sign, while ";
    // char@set=x" stops at the @, which is reported as the invalid byte.
    if (at(i) != '=') return i == name_start || !blank(at(i)) ? invalid_token(i, at(i)) : missing_equal();
    if (i == name_start) return invalid_token(i, at(i));
    std::string name = lowered(s.substr(name_start, i - name_start));
    ++i;
    std::string value;
    if (i < s.size() && at(i) == '"') {
      ++i;
      for (;;) {
        if (i == s.size()) return missing_quote();
        unsigned char c = at(i);
        if (c == '"') {
          ++i;
          break;
        }
        if (c == '\\') {
          // The byte after a backslash is taken literally, so \" does not close the value, but it
          // must still pass the check below. A backslash as the last byte leaves the quote open.
          if (++i == s.size()) return missing_quote();
          c = at(i);
        }
        // Header text only: no line breaks or other controls, no raw 8-bit bytes.
        if ((c < 0x20 && c != '\t') || c >= 0x7f) return invalid_token(i, c);
        value += char(c);
        ++i;
      }
    } else {
      const std::size_t value_start = i;
      while (i < s.size() && token_char(at(i))) ++i;
      // "; charset=" at the end of the text counts as a missing equals sign, and "; charset=;"
      // names the second semicolon.
      if (i == value_start) return i < s.size() ? invalid_token(i, at(i)) : missing_equal();
      value = std::string(s.substr(value_start, i - value_start));
    }
    // Repeated names are all kept, in the order given.
    m.params.emplace_back(std::move(name), std::move(value));
  }
  return m;
}

}  // namespace pelory::smtp
