#include "parser/gmime_support.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <map>
#include <mutex>
#include <string>

#include "parser/utf8.h"

namespace pelory::parser {

namespace {

struct GFree {
  void operator()(char* p) const { g_free(p); }
};
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct DateTimeUnref {
  void operator()(GDateTime* p) const { g_date_time_unref(p); }
};
using GChars = std::unique_ptr<char, GFree>;
using AddressList = std::unique_ptr<InternetAddressList, GObjectUnref>;
using DateTime = std::unique_ptr<GDateTime, DateTimeUnref>;

std::once_flag gmime_once;
GMimeParserOptions* shared_options = nullptr;

bool is_ascii(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) >= 0x80) return false;
  return true;
}

// Groups cannot nest in RFC 5322, but GMime's loose mode may build odd trees from odd input: bound the walk.
constexpr int max_group_depth = 4;

void collect(InternetAddressList* list, std::string_view source, std::vector<ParsedAddress>& out, int depth) {
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      if (depth < max_group_depth) {
        InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia));
        if (members) collect(members, source, out, depth + 1);
      }
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) continue;
    ParsedAddress a;
    if (const char* name = internet_address_get_name(ia)) a.name = utf8_repair(name);
    // GMime decodes a punycode domain into Unicode; keep the address as the header wrote it, which its ASCII form
    // is when that form appears in the text.
    InternetAddressMailbox* mailbox = INTERNET_ADDRESS_MAILBOX(ia);
    const char* addr = internet_address_mailbox_get_addr(mailbox);
    if (addr && !is_ascii(addr)) {
      const char* idn = internet_address_mailbox_get_idn_addr(mailbox);  // costly: only for non-ASCII results
      if (idn && std::strcmp(addr, idn) != 0 && source.find(idn) != std::string_view::npos) addr = idn;
    }
    if (addr) a.addr = utf8_repair(addr);
    out.push_back(std::move(a));
  }
}

// GMime opens an iconv descriptor for every encoded word and closes it after, and glibc unloads a charset's
// gconv module with its last descriptor: each word outside glibc's few built-in charsets then costs a dlopen and a
// dlclose (about 100 us). A descriptor kept open per charset seen keeps its module loaded. Bounded, since the
// charset names come from the mail.
constexpr std::size_t max_pinned_charsets = 64;
std::mutex pinned_mutex;
// Charset name -> its descriptor (or (iconv_t)-1 for a name iconv does not know), open until the process ends.
struct PinnedCharsets {
  std::map<std::string, iconv_t, std::less<>> open;
  ~PinnedCharsets() {
    for (auto& [name, cd] : open)
      if (cd != reinterpret_cast<iconv_t>(-1)) g_mime_iconv_close(cd);
  }
};
PinnedCharsets pinned;

void pin_charset(std::string_view charset) {
  ensure_gmime();  // GMime's charset aliases are set up by g_mime_init
  std::lock_guard lock(pinned_mutex);
  if (pinned.open.size() >= max_pinned_charsets || pinned.open.find(charset) != pinned.open.end()) return;
  std::string name(charset);
  iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
  pinned.open.emplace(std::move(name), cd);
}

// The charsets named by the encoded words of text ("=?koi8-r?B?...?=", "=?utf-8*en?q?...?=").
void pin_charsets_of(std::string_view text) {
  for (std::size_t pos = text.find("=?"); pos != std::string_view::npos; pos = text.find("=?", pos + 2)) {
    const std::size_t begin = pos + 2;
    const std::size_t end = text.find('?', begin);
    if (end == std::string_view::npos) return;
    std::string_view charset = text.substr(begin, end - begin);
    charset = charset.substr(0, charset.find('*'));  // RFC 2231 language suffix
    if (charset.empty() || charset.size() > 40) continue;
    std::string lower(charset);
    ascii_lower_in_place(lower);
    if (lower == "utf-8" || lower == "us-ascii") continue;  // built into glibc
    pin_charset(lower);
  }
}

// RFC 5322 atext, and '.' for dot-atoms and the obsolete phrase form "J. Smith".
constexpr std::array<bool, 256> atom_table = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-/=?^_`{|}~.")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
bool atom_char(char c) { return atom_table[static_cast<unsigned char>(c)]; }

// local@domain, both dot-atoms, no encoded-word look-alikes.
bool plain_addr_spec(std::string_view s) {
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos || s.find('@', at + 1) != std::string_view::npos) return false;
  if (s.find("=?") != std::string_view::npos) return false;
  const auto dot_atom = [](std::string_view part) {
    if (part.empty() || part.front() == '.' || part.back() == '.' || part.find("..") != std::string_view::npos)
      return false;
    return std::all_of(part.begin(), part.end(), atom_char);
  };
  return dot_atom(s.substr(0, at)) && dot_atom(s.substr(at + 1));
}

// Atoms and encoded words separated by single blanks ("J. Smith", "=?utf-8?q?J=C3=BCrgen?= M").
bool plain_phrase(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.find("  ") != std::string_view::npos) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || atom_char(c); });
}

// A quoted phrase without escapes, quotes or encoded words inside.
bool plain_quoted(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  const std::string_view inner = s.substr(1, s.size() - 2);
  if (inner.find("=?") != std::string_view::npos) return false;
  return std::all_of(inner.begin(), inner.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

std::string decode_phrase(std::string_view phrase) {
  if (phrase.find("=?") == std::string_view::npos) return std::string(phrase);
  pin_charsets_of(phrase);
  const std::string c(phrase);
  GChars decoded(g_mime_utils_header_decode_phrase(gmime_options(), c.c_str()));
  return decoded ? utf8_repair(decoded.get()) : c;
}

// The list split here when it is ASCII without comments, groups or escapes and every element is "addr-spec",
// "<addr-spec>", "phrase <addr-spec>" or "\"quoted\" <addr-spec>"; nothing when anything else appears, and GMime
// then reads the whole list.
std::optional<std::vector<ParsedAddress>> plain_address_list(std::string_view text) {
  // Elements end at commas outside quotes.
  std::vector<std::string_view> items;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c < 0x20 || c >= 0x7F || c == '\\' || (!quoted && (c == '(' || c == ')' || c == ':' || c == ';')))
      return std::nullopt;
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      items.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) return std::nullopt;
  items.push_back(text.substr(start));

  std::vector<ParsedAddress> out;
  for (std::string_view item : items) {
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.empty()) continue;
    const std::size_t open = item.rfind('<');
    if (open == std::string_view::npos) {
      if (!plain_addr_spec(item)) return std::nullopt;
      out.push_back({std::string(), std::string(item)});
      continue;
    }
    if (item.back() != '>') return std::nullopt;
    const std::string_view addr = item.substr(open + 1, item.size() - open - 2);
    if (!plain_addr_spec(addr)) return std::nullopt;
    std::string_view name = item.substr(0, open);
    if (name.empty()) {
      out.push_back({std::string(), std::string(addr)});
      continue;
    }
    if (name.back() != ' ') return std::nullopt;
    name.remove_suffix(1);
    if (plain_quoted(name)) {
      out.push_back({std::string(trim_ascii_space(name.substr(1, name.size() - 2))), std::string(addr)});
    } else if (plain_phrase(name)) {
      out.push_back({decode_phrase(name), std::string(addr)});
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

void ensure_gmime() {
  std::call_once(gmime_once, [] {
    g_mime_init();
    shared_options = g_mime_parser_options_new();
    g_mime_parser_options_set_address_compliance_mode(shared_options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_rfc2047_compliance_mode(shared_options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_allow_addresses_without_domain(shared_options, TRUE);
  });
}

GMimeParserOptions* gmime_options() {
  ensure_gmime();
  return shared_options;
}

std::string decode_unstructured(const std::string& text) {
  // Plain text needs no decoder (and most subjects are plain).
  if (text.find("=?") == std::string::npos) return text;
  ensure_gmime();
  pin_charsets_of(text);
  GChars decoded(g_mime_utils_header_decode_text(gmime_options(), text.c_str()));
  if (!decoded) return text;
  // An encoded word whose charset GMime cannot convert can leave raw bytes behind.
  return utf8_repair(decoded.get());
}

std::vector<ParsedAddress> parse_address_list(const std::string& text) {
  if (auto plain = plain_address_list(text)) return std::move(*plain);
  return parse_address_list_gmime(text);
}

std::vector<ParsedAddress> parse_address_list_gmime(const std::string& text) {
  std::vector<ParsedAddress> out;
  if (text.empty()) return out;
  ensure_gmime();
  if (text.find("=?") != std::string::npos) pin_charsets_of(text);
  AddressList list(internet_address_list_parse(gmime_options(), text.c_str()));
  if (list) collect(list.get(), text, out, 0);
  return out;
}

std::optional<std::int64_t> parse_header_date(const std::string& text) {
  if (text.empty()) return std::nullopt;
  ensure_gmime();
  DateTime dt(g_mime_utils_header_decode_date(text.c_str()));
  if (!dt) return std::nullopt;
  return static_cast<std::int64_t>(g_date_time_to_unix(dt.get()));
}

}  // namespace pelory::parser
