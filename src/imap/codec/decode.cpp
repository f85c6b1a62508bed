/*
 * Turns one parsed response into an owned struct. decode() chooses by the response's kind, then by
 * its name, and hands data of any other name on whole as Unsolicited. The decoders check the shape
 * of the value tree as they copy from it, and a malformed answer ends in a parse error, not in a
 * half-filled struct. Response codes such as COPYUID take a second step: their helpers read the
 * raw argument text that decode_status() kept. UnsolicitedQueue is a bounded buffer for decoded
 * items.
 */
#include "imap/codec/decode.h"

#include <limits>
#include <utility>

#include "imap/codec/ascii.h"
#include "imap/codec/errors.h"

namespace pelory::imap::codec {

namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Parsed numbers are wider than 32 bits; one above 4294967295 is refused here, not truncated.
std::optional<std::uint32_t> as_u32(const Value& v) {
  if (!v.is_number() || v.number > kMax32) return std::nullopt;
  return static_cast<std::uint32_t>(v.number);
}

bool is_data(const Response& r, std::string_view name) {
  return r.kind == ResponseKind::UntaggedData && iequals(r.name, name);
}

// Flags and attributes are atoms; a few servers quote them.
core::Result<std::vector<std::string>> flag_list(const Value& v, const char* what) {
  if (!v.is_list()) return parse_error(what);
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const Value& f : v.items) {
    // Numbers pass too and are taken by their text. One bad element, such as a nested list, fails
    // the whole list.
    if (!(f.is_atom() || f.is_number() || f.kind == Value::Kind::Quoted)) return parse_error(what);
    out.emplace_back(f.text);
  }
  return out;
}

// The bracket belongs to the prefix, so BODY and BODYSTRUCTURE, which name no section, do not
// match.
bool is_section_key(std::string_view key) {
  return iequals(key, "RFC822") || iequals(key, "RFC822.HEADER") || iequals(key, "RFC822.TEXT") ||
         (key.size() >= 5 && iequals(key.substr(0, 5), "BODY[")) ||
         (key.size() >= 7 && iequals(key.substr(0, 7), "BINARY["));
}

// A run of blanks separates like a single one and yields no empty words. The views point into s
// and must not outlive its text.
std::vector<std::string_view> split_blanks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t b = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // 4294967295 has ten digits, so longer text cannot be needed, and ten digits cannot overflow the
  // 64-bit sum below. Leading zeros count towards the ten.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > kMax32) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

bool StatusResponse::has_code(std::string_view name) const { return iequals(code, name); }

bool Capabilities::has(std::string_view name) const {
  for (const std::string& n : names)
    if (iequals(n, name)) return true;
  return false;
}

StatusResponse decode_status(const Response& r) {
  StatusResponse s;
  s.tag = std::string(r.tag);
  s.status = r.status;
  // Without a code both fields stay empty, and has_code() then matches no name but an empty one.
  if (r.code) {
    s.code = std::string(r.code->name);
    s.code_args = std::string(r.code->args);
  }
  s.text = std::string(r.text);
  s.rest = std::string(r.rest);
  return s;
}

// Server keys and requested keys both pass through here, so plain equality of the results is the
// whole match. "body.peek[header.fields (From  Date )]<0.1024>" becomes "BODY[HEADER.FIELDS (FROM
// DATE)]<0>".
std::string normalise_section_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    // ".PEEK" must be followed by '[' or the key's end, so a longer word that merely starts this
    // way is kept. Four is added here and one by the loop, which skips all five characters.
    if (c == '.' && iequals(key.substr(i, 5), ".PEEK") && (i + 5 == key.size() || key[i + 5] == '[')) {
      i += 4;
      continue;
    }
    if (c == '<') {
      // A partial is echoed by its origin alone.
      std::size_t close = key.find('>', i);
      std::size_t dot = key.find('.', i);
      // For "<0.1024>" this appends "<0" and '>' and resumes behind the bracket. In "<0>" no dot
      // comes before the '>', so the characters are copied as they stand.
      if (close != std::string_view::npos && dot != std::string_view::npos && dot < close) {
        out.append(key.substr(i, dot - i));
        out.push_back('>');
        i = close;
        continue;
      }
    }
    if (c == ' ') {
      // A blank is dropped at the start, after '(' and, by the next test, before ')' or another
      // blank. Of a run between two words only the last one is kept.
      if (out.empty() || out.back() == ' ' || out.back() == '(') continue;
      if (i + 1 < key.size() && (key[i + 1] == ')' || key[i + 1] == ' ')) continue;
    }
    out.push_back(ascii_upper(c));
  }
  return out;
}

// Stored keys were normalised by decode_fetch(), so only the request's needs it here. The first
// match wins, and its bytes may still be empty for NIL.
const FetchSection* FetchItem::section(std::string_view requested_key) const {
  std::string want = normalise_section_key(requested_key);
  for (const FetchSection& s : sections)
    if (s.key == want) return &s;
  return nullptr;
}

// The outer loop runs over the names, so RFC822.HEADER wins wherever it stands in the answer, and
// a NIL one still leaves BODY[HEADER] its turn. The pointer leads into this item's sections and is
// valid only as long as they are.
const std::string* FetchItem::header_block() const {
  for (std::string_view key : {"RFC822.HEADER", "BODY[HEADER]"})
    for (const FetchSection& s : sections)
      if (s.key == key && s.bytes) return &*s.bytes;
  return nullptr;
}

core::Result<FetchItem> decode_fetch(const Response& r) {
  if (!is_data(r, "FETCH") || !r.number) return parse_error("not a FETCH response");
  if (r.args.size() != 1 || !r.args[0].is_list()) return parse_error("FETCH without its item list");
  const std::vector<Value>& items = r.args[0].items;
  // The even count is what lets the loop read items[i + 1] without a bounds check.
  if (items.size() % 2 != 0) return parse_error("FETCH item without a value");
  FetchItem f;
  f.seq = *r.number;
  for (std::size_t i = 0; i < items.size(); i += 2) {
    const Value& k = items[i];
    const Value& v = items[i + 1];
    if (!k.is_atom()) return parse_error("FETCH item name is not an atom");
    std::string_view key = k.text;
    if (iequals(key, "UID")) {
      std::optional<std::uint32_t> uid = as_u32(v);
      if (!uid) return parse_error("bad UID in FETCH");
      // The first UID counts, but a repeated one must still be valid.
      if (!f.uid) f.uid = uid;
    } else if (iequals(key, "FLAGS")) {
      auto flags = flag_list(v, "bad FLAGS in FETCH");
      if (!flags) return std::move(flags).error();
      // Created even for an empty list, so "FLAGS ()" differs from an answer without FLAGS. A
      // second FLAGS item adds to the first.
      if (!f.flags) f.flags.emplace();
      for (std::string& x : flags.value()) f.flags->push_back(std::move(x));
    } else if (iequals(key, "INTERNALDATE")) {
      if (!(v.is_string() || v.is_atom() || v.is_nil())) return parse_error("bad INTERNALDATE in FETCH");
      // NIL leaves the date unset, so a later INTERNALDATE can still fill it.
      if (!f.internal_date && !v.is_nil()) f.internal_date = std::string(v.text);
    } else if (iequals(key, "RFC822.SIZE")) {
      if (!v.is_number()) return parse_error("bad RFC822.SIZE in FETCH");
      // Unlike UID, a repeated size replaces the earlier one, and so does a repeated MODSEQ.
      f.rfc822_size = v.number;
    } else if (iequals(key, "MODSEQ")) {
      // The number comes wrapped in a list of its own, as in "MODSEQ (917162500)".
      if (!v.is_list() || v.items.size() != 1 || !v.items[0].is_number()) return parse_error("bad MODSEQ in FETCH");
      f.modseq = v.items[0].number;
    } else if (is_section_key(key)) {
      FetchSection s;
      s.key = normalise_section_key(key);
      if (v.is_string()) {
        s.bytes = std::string(v.text);
      } else if (!v.is_nil()) {
        return parse_error("bad section value in FETCH");
      }
      // A NIL section is recorded without bytes, which tells it from one the server did not send.
      f.sections.push_back(std::move(s));
    }
    // ENVELOPE, BODYSTRUCTURE and the rest are not asked for; their values are passed over.
  }
  return f;
}

core::Result<ListEntry> decode_list(const Response& r) {
  if (!(is_data(r, "LIST") || is_data(r, "LSUB"))) return parse_error("not a LIST response");
  // Arguments after the third are accepted and ignored, since extended LIST answers may carry more
  // behind the name.
  if (r.args.size() < 3) return parse_error("LIST response too short");
  ListEntry e;
  auto attrs = flag_list(r.args[0], "bad LIST attributes");
  if (!attrs) return std::move(attrs).error();
  e.attributes = std::move(attrs).value();
  const Value& d = r.args[1];
  if (d.is_string() || d.is_atom()) {
    e.delimiter = std::string(d.text);
  } else if (!d.is_nil()) {
    return parse_error("bad LIST delimiter");
  }
  const Value& n = r.args[2];
  if (!n.is_astring()) return parse_error("bad LIST mailbox name");
  e.name = std::string(n.text);
  return e;
}

core::Result<MailboxStatus> decode_mailbox_status(const Response& r) {
  if (!is_data(r, "STATUS")) return parse_error("not a STATUS response");
  if (r.args.size() != 2 || !r.args[0].is_astring() || !r.args[1].is_list())
    return parse_error("malformed STATUS response");
  MailboxStatus s;
  s.mailbox = std::string(r.args[0].text);
  const std::vector<Value>& items = r.args[1].items;
  if (items.size() % 2 != 0) return parse_error("STATUS item without a value");
  for (std::size_t i = 0; i < items.size(); i += 2) {
    const Value& k = items[i];
    const Value& v = items[i + 1];
    if (!k.is_atom()) return parse_error("STATUS item name is not an atom");
    // Stays null for a name outside the 32-bit counts. HIGHESTMODSEQ needs 64 bits and is read
    // apart; an unknown item is passed over with its value.
    std::optional<std::uint32_t>* slot = nullptr;
    if (iequals(k.text, "MESSAGES")) slot = &s.messages;
    else if (iequals(k.text, "UNSEEN")) slot = &s.unseen;
    else if (iequals(k.text, "RECENT")) slot = &s.recent;
    else if (iequals(k.text, "UIDNEXT")) slot = &s.uid_next;
    else if (iequals(k.text, "UIDVALIDITY")) slot = &s.uid_validity;
    if (slot) {
      std::optional<std::uint32_t> n = as_u32(v);
      if (!n) return parse_error("bad STATUS count");
      *slot = n;
    } else if (iequals(k.text, "HIGHESTMODSEQ")) {
      if (!v.is_number()) return parse_error("bad STATUS count");
      s.highest_modseq = v.number;
    }
  }
  return s;
}

core::Result<SearchResult> decode_search(const Response& r) {
  if (!is_data(r, "SEARCH")) return parse_error("not a SEARCH response");
  SearchResult s;
  s.ids.reserve(r.args.size());
  for (std::size_t i = 0; i < r.args.size(); ++i) {
    const Value& v = r.args[i];
    // Only the last argument may be a list; an earlier one falls through to as_u32() and fails the
    // answer. "2 5 (MODSEQ 917162500)" gives ids 2 and 5 and that modseq.
    if (v.is_list() && i + 1 == r.args.size()) {
      // CONDSTORE: "(MODSEQ 917162500)" closes the list.
      if (v.items.size() != 2 || !v.items[0].is_atom() || !iequals(v.items[0].text, "MODSEQ") ||
          !v.items[1].is_number())
        return parse_error("bad SEARCH modifier");
      s.modseq = v.items[1].number;
      continue;
    }
    std::optional<std::uint32_t> n = as_u32(v);
    if (!n) return parse_error("bad number in SEARCH");
    s.ids.push_back(*n);
  }
  return s;
}

core::Result<Capabilities> decode_capabilities(const Response& r) {
  // A greeting or completion can carry the list in its response code, so both forms end in the
  // same struct.
  if (r.is_status()) {
    if (auto c = capabilities_from_code(decode_status(r))) return std::move(*c);
    return parse_error("no CAPABILITY code");
  }
  if (!is_data(r, "CAPABILITY")) return parse_error("not a CAPABILITY response");
  Capabilities c;
  for (const Value& v : r.args) {
    if (!(v.is_atom() || v.is_number())) return parse_error("bad capability");
    c.names.emplace_back(v.text);
  }
  return c;
}

std::optional<Capabilities> capabilities_from_code(const StatusResponse& s) {
  if (!s.has_code("CAPABILITY")) return std::nullopt;
  Capabilities c;
  for (std::string_view n : split_blanks(s.code_args)) c.names.emplace_back(n);
  return c;
}

core::Result<std::vector<std::uint32_t>> parse_uid_set(std::string_view set, std::size_t max_count) {
  std::vector<std::uint32_t> out;
  if (set.empty()) return parse_error("empty UID set");
  std::size_t i = 0;
  // The test is <= so that a trailing comma yields one more, empty part, which parse_u32()
  // refuses: "1," is an error, while "1" ends the loop with i at 2.
  while (i <= set.size()) {
    std::size_t comma = set.find(',', i);
    if (comma == std::string_view::npos) comma = set.size();
    std::string_view part = set.substr(i, comma - i);
    std::size_t colon = part.find(':');
    // Without a colon, substr() takes the whole part, and a single UID becomes a range of one.
    std::optional<std::uint32_t> a = parse_u32(part.substr(0, colon));
    std::optional<std::uint32_t> b = colon == std::string_view::npos ? a : parse_u32(part.substr(colon + 1));
    if (!a || !b || *a == 0 || *b == 0) return parse_error("bad UID set");
    std::uint32_t lo = std::min(*a, *b), hi = std::max(*a, *b);
    // Checked before the range is expanded, so "1:4294967295" fails without filling memory. It
    // also keeps out within max_count, so the subtraction cannot wrap.
    if (static_cast<std::uint64_t>(hi - lo) + 1 > max_count - out.size()) return parse_error("UID set too large");
    // The written direction is kept: "319:320" gives 319, 320 and "320:319" gives 320, 319.
    // copy_uid() pairs its two sets by position and depends on this order.
    bool up = *a <= *b;
    for (std::uint64_t k = 0; k <= static_cast<std::uint64_t>(hi - lo); ++k)
      out.push_back(up ? static_cast<std::uint32_t>(lo + k) : static_cast<std::uint32_t>(hi - k));
    i = comma + 1;
  }
  return out;
}

std::optional<CopyUid> copy_uid(const StatusResponse& s) {
  if (!s.has_code("COPYUID")) return std::nullopt;
  std::vector<std::string_view> parts = split_blanks(s.code_args);
  if (parts.size() != 3) return std::nullopt;
  std::optional<std::uint32_t> v = parse_u32(parts[0]);
  auto src = parse_uid_set(parts[1]);
  auto dst = parse_uid_set(parts[2]);
  // source[i] was copied to dest[i], so sets of unequal length cannot be paired and the whole code
  // is dropped. The parse error's text is lost here; the caller sees only that there is no result.
  if (!v || !src || !dst || src->size() != dst->size()) return std::nullopt;
  return CopyUid{*v, std::move(src).value(), std::move(dst).value()};
}

// The arguments "7 101:102" give uid_validity 7 and uids 101 and 102; a set is allowed because one
// APPEND may store several messages.
std::optional<AppendUid> append_uid(const StatusResponse& s) {
  if (!s.has_code("APPENDUID")) return std::nullopt;
  std::vector<std::string_view> parts = split_blanks(s.code_args);
  if (parts.size() != 2) return std::nullopt;
  std::optional<std::uint32_t> v = parse_u32(parts[0]);
  auto uids = parse_uid_set(parts[1]);
  if (!v || !uids) return std::nullopt;
  return AppendUid{*v, std::move(uids).value()};
}

std::string list_attribute_text(std::string_view attribute) {
  static constexpr std::string_view kKnown[] = {"\\NoInferiors", "\\NoSelect", "\\Marked", "\\Unmarked",
                                                "\\All",          "\\Archive",  "\\Drafts", "\\Flagged",
                                                "\\Junk",         "\\Sent",     "\\Trash"};
  for (std::string_view k : kKnown)
    if (iequals(attribute, k)) return std::string(k);
  return std::string(attribute);
}

core::Result<Decoded> decode(Response&& r) {
  switch (r.kind) {
    case ResponseKind::Continuation:
      return Decoded(Continuation{std::string(r.text)});
    case ResponseKind::Tagged:
    case ResponseKind::UntaggedStatus:
      return Decoded(decode_status(r));
    case ResponseKind::UntaggedData:
      break;
  }
  // The decoders return different Result types; this moves the error or the value of each into
  // Result<Decoded>.
  auto wrap = [](auto&& result) -> core::Result<Decoded> {
    if (!result) return std::move(result).error();
    return Decoded(std::move(result).value());
  };
  if (iequals(r.name, "FETCH")) return wrap(decode_fetch(r));
  if (iequals(r.name, "LIST") || iequals(r.name, "LSUB")) return wrap(decode_list(r));
  if (iequals(r.name, "STATUS")) return wrap(decode_mailbox_status(r));
  if (iequals(r.name, "SEARCH")) return wrap(decode_search(r));
  if (iequals(r.name, "CAPABILITY")) return wrap(decode_capabilities(r));
  if (iequals(r.name, "FLAGS")) {
    if (r.args.size() != 1) return parse_error("malformed FLAGS response");
    auto flags = flag_list(r.args[0], "malformed FLAGS response");
    if (!flags) return std::move(flags).error();
    return Decoded(MailboxFlags{std::move(flags).value()});
  }
  // The number stands before the name, as in "* 23 EXISTS", and is found in r.number; an argument
  // after the name makes the response malformed.
  if (iequals(r.name, "EXISTS") || iequals(r.name, "EXPUNGE")) {
    if (!r.number || !r.args.empty()) return parse_error("malformed EXISTS or EXPUNGE response");
    if (iequals(r.name, "EXISTS")) return Decoded(Exists{*r.number});
    return Decoded(Expunge{*r.number});
  }
  // The decoders above take r by const reference, so it is still whole when it is moved out here.
  return Decoded(Unsolicited{std::move(r)});
}

// The oldest item goes before the new one enters, so the size never passes capacity_. The
// constructor raises a capacity of zero to one, so a full queue has a front to remove.
void UnsolicitedQueue::push(Decoded d) {
  if (q_.size() >= capacity_) {
    q_.pop_front();
    ++dropped_;
  }
  q_.push_back(std::move(d));
}

// Gives the oldest item first, and nothing when the queue is empty. Items taken here do not count
// as dropped.
std::optional<Decoded> UnsolicitedQueue::pop() {
  if (q_.empty()) return std::nullopt;
  Decoded d = std::move(q_.front());
  q_.pop_front();
  return d;
}

}  // namespace pelory::imap::codec
