/*
 * Turns tags, words, strings, flags and literals into the bytes of IMAP commands. CommandBuilder
 * collects text in cur_ and closes it into a part of cmd_ at each synchronising literal and once
 * more in build(). The first failed check stays in error_, and the adding methods then change
 * nothing, so a chain of calls needs one test at its end. build() moves the parts out and
 * therefore comes last.
 */
#include "imap/codec/writer.h"

#include <utility>

#include "imap/codec/errors.h"

namespace pelory::imap::codec {

namespace {

bool has_line_break_or_nul(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

bool is_atom_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '{': case '%': case '*': case '"': case '\\': case ']':
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string TagSource::next() {
  ++n_;
  return prefix_ + std::to_string(n_);
}

core::Result<std::string> quote(std::string_view text) {
  if (has_line_break_or_nul(text)) return validate_error("quoted string holds a line break or NUL");
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

core::Status check_flag(std::string_view flag) {
  std::string_view atom = flag;
  // At most one backslash is taken off: "\Seen" is checked as "Seen", while "\\Seen" keeps a
  // backslash and fails, as does "\" alone, which leaves an empty atom.
  if (!atom.empty() && atom.front() == '\\') atom.remove_prefix(1);
  if (atom.empty()) return validate_error("empty flag");
  for (char c : atom)
    if (!is_atom_char(static_cast<unsigned char>(c))) return validate_error("flag is not an IMAP atom");
  return core::ok_status();
}

core::Result<std::string> flag_list(std::span<const std::string> flags) {
  std::string out = "(";
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (core::Status st = check_flag(flags[i]); !st) return st.error();
    if (i > 0) out.push_back(' ');
    out += flags[i];
  }
  out.push_back(')');
  return out;
}

std::string number_list(std::span<const std::uint32_t> numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(numbers[i]);
  }
  return out;
}

core::Result<std::string> continuation_line(std::string_view text) {
  if (has_line_break_or_nul(text)) return validate_error("line holds a line break or NUL");
  std::string out(text);
  out += "\r\n";
  return out;
}

std::string Command::wire() const {
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

CommandBuilder::CommandBuilder(std::string tag) {
  if (tag.empty() || has_line_break_or_nul(tag) || tag.find(' ') != std::string::npos)
    error_ = validate_error("bad command tag");
  // The tag is copied here before the next line moves it away; swapping the two would start the
  // command with an unspecified string.
  cur_ = tag;
  cmd_.tag = std::move(tag);
}

void CommandBuilder::begin_word() { cur_.push_back(' '); }

CommandBuilder& CommandBuilder::word(std::string_view w) {
  if (error_) return *this;
  // Blanks pass, so one call can carry several words, such as "UID FETCH". An empty word is
  // refused because it would leave two blanks in a row.
  if (w.empty() || has_line_break_or_nul(w)) {
    error_ = validate_error("command word holds a line break or NUL");
    return *this;
  }
  begin_word();
  cur_ += w;
  return *this;
}

CommandBuilder& CommandBuilder::number(std::uint64_t n) {
  if (error_) return *this;
  begin_word();
  cur_ += std::to_string(n);
  return *this;
}

CommandBuilder& CommandBuilder::quoted(std::string_view text) {
  if (error_) return *this;
  auto q = quote(text);
  if (!q) {
    error_ = std::move(q).error();
    return *this;
  }
  begin_word();
  cur_ += q.value();
  return *this;
}

CommandBuilder& CommandBuilder::flags(std::span<const std::string> flags) {
  if (error_) return *this;
  auto l = flag_list(flags);
  if (!l) {
    error_ = std::move(l).error();
    return *this;
  }
  begin_word();
  cur_ += l.value();
  return *this;
}

CommandBuilder& CommandBuilder::literal(std::string_view bytes, bool non_synchronising) {
  if (error_) return *this;
  begin_word();
  cur_.push_back('{');
  cur_ += std::to_string(bytes.size());
  if (non_synchronising) cur_.push_back('+');
  cur_ += "}\r\n";
  // After "A1 X", a synchronising literal "hello" closes the part "A1 X {5}\r\n" and begins the
  // next with "hello". With "{5+}" everything stays in one part. The payload needs no escaping or
  // line break check, since its byte count delimits it.
  if (!non_synchronising) {
    cmd_.parts.push_back(std::move(cur_));
    // A moved-from string has unspecified content, so it is emptied before the payload goes in.
    cur_.clear();
  }
  cur_.append(bytes);
  return *this;
}

core::Result<Command> CommandBuilder::build() {
  if (error_) return *error_;
  cur_ += "\r\n";
  cmd_.parts.push_back(std::move(cur_));
  return std::move(cmd_);
}

}  // namespace pelory::imap::codec
