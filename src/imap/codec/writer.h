#pragma once
// The command writer: tags, quoted strings, flag lists and literals, each checked before a byte is written.
// Refusals are "validate: …" texts that never repeat the refused value (it may be a password).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/result.h"

namespace pelory::imap::codec {

// "A1", "A2", … in order, one source per connection.
class TagSource {
 public:
  explicit TagSource(std::string prefix = "A") : prefix_(std::move(prefix)) {}
  std::string next();

 private:
  std::string prefix_;
  std::uint64_t n_ = 0;
};

// The IMAP quoted string: the text between double quotes with every backslash and double quote escaped by a
// backslash. CR, LF and NUL cannot be carried and are refused.
core::Result<std::string> quote(std::string_view text);

// A flag or keyword for STORE or APPEND: "\" followed by an atom (a system flag) or an atom; an atom is one or more
// 7-bit printable characters other than blank and ( ) { % * " \ ].
core::Status check_flag(std::string_view flag);
// "(\Seen $Junk)": the flags checked and joined by blanks; "()" for none.
core::Result<std::string> flag_list(std::span<const std::string> flags);

// "30,12,15": numbers in decimal in the given order, no ranges formed.
std::string number_list(std::span<const std::uint32_t> numbers);

// A line the client sends on its own, not as a command: an AUTHENTICATE answer to a continuation request (the
// Base64 text, or "" for the empty line), or DONE ending IDLE. CR, LF and NUL are refused.
core::Result<std::string> continuation_line(std::string_view text);

// One command as it goes on the wire. Each part after the first follows a synchronising literal: the client
// sends it only after the server's continuation request. A command without such literals is a single part.
struct Command {
  std::string tag;
  std::vector<std::string> parts;

  std::string wire() const;  // all parts joined, as a server receives them
};

// Builds "<tag> <word> <word> …\r\n". Words join with one blank; the first refusal sticks and build() reports it.
class CommandBuilder {
 public:
  explicit CommandBuilder(std::string tag);

  // Verbatim: verbs, sequence sets, item lists written by the program. CR, LF and NUL are refused.
  CommandBuilder& word(std::string_view w);
  CommandBuilder& number(std::uint64_t n);
  CommandBuilder& quoted(std::string_view text);
  CommandBuilder& flags(std::span<const std::string> flags);
  // A literal: "{N+}" with LITERAL+ (no round trip), otherwise "{N}" and the payload in the next part.
  CommandBuilder& literal(std::string_view bytes, bool non_synchronising);

  // The finished command; the builder is spent afterwards.
  core::Result<Command> build();

 private:
  void begin_word();

  Command cmd_;
  std::string cur_;
  std::optional<core::AppError> error_;
};

}  // namespace pelory::imap::codec
