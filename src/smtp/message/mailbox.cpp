/*
 * Turns one typed mailbox into a display name and a wire-ready address, or into a parse error that
 * gives the reason. parse_mailbox screens the whole text, finds the brackets that lie outside
 * quotes and passes the address part to parse_address. That one splits at the last '@' and checks
 * each side by its own rules, converting a non-ASCII domain on the way. The helpers keep no state
 * between calls.
 */
#include "smtp/message/mailbox.h"

#include <arpa/inet.h>

#include <cstdlib>

#include <idn2.h>

namespace pelory::smtp {

namespace {

constexpr std::string_view kMissingParts = "Missing domain or user";
constexpr std::string_view kUnbalanced = "Unbalanced angle bracket";
constexpr std::string_view kInvalidUser = "Invalid email user";
constexpr std::string_view kInvalidDomain = "Invalid email domain";
constexpr std::string_view kInvalidInput = "Invalid input";

constexpr std::size_t kMaxLocal = 64;
constexpr std::size_t kMaxDomain = 253;
// Checked before the first scan, so it bounds the work and the copies done for one entry.
constexpr std::size_t kMaxInput = 4096;

core::AppError fail(std::string_view why) { return core::AppError::parse(std::string(why)); }

// Plain ASCII ranges: the process locale has no effect, and bytes from 0x80 up match none of these
// tests.
bool alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

// RFC 5322 atext.
bool atext(unsigned char c) {
  return alpha(c) || digit(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(char(c)) != std::string_view::npos;
}

// Returns a view into the argument's storage, so the result must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Dot-atom, or a quoted string whose content has nothing that SMTP or a header would split on.
bool valid_local(std::string_view u) {
  if (u.empty() || u.size() > kMaxLocal) return false;
  if (u.front() == '"') {
    if (u.size() < 2 || u.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < u.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(u[i]);
      if (c == '\\') {
        // In "ab\" the backslash sits at index 3 of 5 characters, 3 + 2 reaches the size, and the
        // text is refused because the closing quote would be escaped.
        if (i + 2 >= u.size()) return false;
        c = static_cast<unsigned char>(u[++i]);
      } else if (c == '"') {
        return false;
      }
      // An escaped character takes the same test, so a backslash lets a quote or another backslash
      // in, but not a blank or a bracket.
      if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>') return false;
    }
    return true;
  }
  bool after_dot = true;  // no leading dot
  for (unsigned char c : u) {
    if (c == '.') {
      if (after_dot) return false;
      after_dot = true;
    } else if (atext(c)) {
      after_dot = false;
    } else {
      return false;
    }
  }
  return !after_dot;  // no trailing dot
}

bool valid_host_name(std::string_view d) {
  if (d.empty() || d.size() > kMaxDomain) return false;
  std::size_t start = 0;
  while (true) {
    // A trailing dot leaves an empty last label, so "x.org." fails; a single label without a dot
    // passes.
    std::size_t dot = d.find('.', start);
    std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!alpha(c) && !digit(c) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool valid_literal(std::string_view d) {
  if (d.size() < 3 || d.front() != '[' || d.back() != ']') return false;
  std::string inner(d.substr(1, d.size() - 2));
  unsigned char buf[16];
  if (inner.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, inner.c_str() + 5, buf) == 1;
  return inet_pton(AF_INET, inner.c_str(), buf) == 1;
}

// The domain as it goes on the wire, or nothing when it is not a valid one.
std::optional<std::string> wire_domain(std::string_view d) {
  if (d.empty()) return std::nullopt;
  if (d.front() == '[') return valid_literal(d) ? std::optional<std::string>(d) : std::nullopt;
  bool ascii = true;
  for (unsigned char c : d) ascii = ascii && c < 0x80;
  if (ascii) return valid_host_name(d) ? std::optional<std::string>(d) : std::nullopt;
  std::string in(d);
  char* out = nullptr;
  if (idn2_to_ascii_8z(in.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
  std::string ace(out);
  idn2_free(out);
  // Conversion can lengthen a name, so the limits and the character set are checked on the ASCII
  // result.
  if (!valid_host_name(ace)) return std::nullopt;
  return ace;
}

// The display name with its quoted parts unquoted. Quotes must balance; brackets outside quotes were already
// taken care of by the caller.
std::optional<std::string> unquote_name(std::string_view raw) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') {
      // Quotes may open and close anywhere: Jane "Q" Doe becomes Jane Q Doe. A backslash outside
      // them stays as an ordinary character.
      quoted = !quoted;
      continue;
    }
    if (quoted && c == '\\') {
      if (++i == raw.size()) return std::nullopt;
      c = raw[i];
    }
    out += c == '\t' ? ' ' : c;
  }
  if (quoted) return std::nullopt;
  return out;
}

}  // namespace

core::Result<std::string> parse_address(std::string_view text) {
  // The last '@' is the separator, since a quoted local part may hold one too: "a@b"@x.org splits
  // after the closing quote.
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return fail(kMissingParts);
  if (!valid_local(text.substr(0, at))) return fail(kInvalidUser);
  auto domain = wire_domain(text.substr(at + 1));
  if (!domain) return fail(kInvalidDomain);
  return std::string(text.substr(0, at + 1)) + *domain;
}

core::Result<Mailbox> parse_mailbox(std::string_view text) {
  if (text.size() > kMaxInput) return fail(kInvalidInput);
  // Nothing may break a header line or an SMTP command; tabs count as blanks.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return fail(kInvalidInput);
  text = trim(text);

  // The '<' that opens the address is the one outside a quoted display name; there must be exactly one of
  // each bracket outside quotes, the '>' closing the text.
  std::size_t open = std::string_view::npos, opens = 0, closes = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // An escaped quote must not end the quoted part, so the character after a backslash is
      // skipped.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      if (opens++ == 0) open = i;
    } else if (c == '>') {
      ++closes;
    }
  }
  if (quoted) return fail(kInvalidInput);

  if (opens == 0 && closes == 0) {
    auto address = parse_address(text);
    if (!address) return std::move(address).error();
    return Mailbox{std::nullopt, std::move(address).value()};
  }
  // With one bracket of each kind and '>' last, the '<' must come before it, so the subtraction
  // below cannot go under zero.
  if (opens != 1 || closes != 1 || text.back() != '>') return fail(kUnbalanced);
  std::string_view inner = trim(text.substr(open + 1, text.size() - open - 2));
  auto address = parse_address(inner);
  if (!address) return std::move(address).error();

  auto name = unquote_name(trim(text.substr(0, open)));
  if (!name) return fail(kInvalidInput);
  // Trimmed again because blanks may have stood inside the quotes; the view points into *name,
  // which must live until the copy below.
  std::string_view display = trim(*name);
  Mailbox m;
  if (!display.empty()) m.name = std::string(display);
  m.address = std::move(address).value();
  return m;
}

}  // namespace pelory::smtp
