#pragma once
// The GMime primitives this subsystem uses, behind RAII and std types. Every function takes UTF-8 without NUL
// (run text through utf8_repair first) and returns valid UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GMimeParserOptions GMimeParserOptions;

namespace pelory::parser {

// g_mime_init once per process, from any thread.
void ensure_gmime();

// Loose-compliance options shared by every call (read-only after creation). Calls ensure_gmime().
GMimeParserOptions* gmime_options();

// RFC 2047 decoding of unstructured text ("=?ISO-8859-1?Q?Gr=FC=DFe?=" -> "Grüße").
std::string decode_unstructured(const std::string& text);

struct ParsedAddress {
  std::optional<std::string> name;  // decoded display name; nothing when the address has none
  std::optional<std::string> addr;  // the mailbox, as written

  friend bool operator==(const ParsedAddress&, const ParsedAddress&) = default;
};

// Every mailbox of an address list, the members of groups in place of their group, in order. GMime costs a few
// microseconds per address in object set-up, so plain ASCII lists (elements "addr-spec", "<addr-spec>",
// "phrase <addr-spec>" or "\"quoted\" <addr-spec>", no comments, groups or escapes) are split here, their phrases
// decoded by GMime's phrase decoder; any other list goes to GMime whole. Tests hold both ways to the same result.
std::vector<ParsedAddress> parse_address_list(const std::string& text);

// Always through GMime: the reference the direct split is held to.
std::vector<ParsedAddress> parse_address_list_gmime(const std::string& text);

// An RFC 5322 date (obsolete forms included) as Unix seconds, its zone applied; nothing when unreadable.
std::optional<std::int64_t> parse_header_date(const std::string& text);

}  // namespace pelory::parser
