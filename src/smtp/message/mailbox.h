#pragma once
// A strict reader of one mailbox as the composer writes it: "Name <user@domain>", "\"Doe, Jane\" <j@x.org>",
// "<user@domain>" or a bare "user@domain". Addresses end up in MAIL FROM / RCPT TO and in headers, so nothing
// that could break a line or a command survives: control characters, blanks, brackets and 8-bit local parts
// are refused. International domains are turned into their ASCII (A-label) form.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pelory::smtp {

struct Mailbox {
  std::optional<std::string> name;  // display name, unquoted; absent when empty
  std::string address;              // user@domain, ASCII, as it goes on the wire

  std::string_view domain() const { return std::string_view(address).substr(address.rfind('@') + 1); }
};

// The failure is an AppError of kind Parse whose text is the reason: "Missing domain or user",
// "Unbalanced angle bracket", "Invalid email user", "Invalid email domain" or "Invalid input".
core::Result<Mailbox> parse_mailbox(std::string_view text);

// The address part alone (no display name, no brackets).
core::Result<std::string> parse_address(std::string_view text);

}  // namespace pelory::smtp
