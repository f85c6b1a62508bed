/*
 * Turns a message's flags, internal date and raw header block into one list row, and rows into
 * JSON text. Each header value passes through one reader that bounds, unfolds and repairs it
 * before the address, date and identifier parsers see it. Missing or unreadable fields leave the
 * row's defaults in place. The JSON values are parsed back from the written text, so the key order
 * and format are settled in a single writer.
 */
#include "parser/summary.h"
#include "core/ascii.h"

#include <algorithm>
#include <array>

#include "parser/gmime_support.h"
#include "parser/header_block.h"
#include "parser/json_text.h"
#include "parser/utf8.h"

namespace pelory::parser {

namespace {

// A field value larger than this is cut before decoding: real address lists and References stay far below it,
// and GMime's work grows with the input.
constexpr std::size_t max_value_bytes = 64 * 1024;

// The last field of this name: unfolded, valid UTF-8, without blanks at its ends; nothing when missing or empty.
std::optional<std::string> last_value(const HeaderBlock& headers, std::string_view name) {
  const HeaderField* field = headers.last(name);
  if (!field) return std::nullopt;
  // Trimming the raw value drops the folds at its ends too, so what is left unfolds without blanks at the ends.
  std::string value = unfold(trim_ascii_space(utf8_prefix(field->raw, max_value_bytes)));
  if (value.empty()) return std::nullopt;
  // Repair comes last, on text already cut and unfolded, so the parsers that take this value get
  // valid UTF-8 whatever bytes the field held.
  utf8_repair_in_place(value);
  return value;
}

std::vector<std::string> addresses(const HeaderBlock& headers, std::string_view name) {
  std::vector<std::string> out;
  const auto value = last_value(headers, name);
  if (!value) return out;
  // Header order is kept and duplicates stay; a missing field gives an empty list, the same as one
  // that holds no address.
  for (const ParsedAddress& a : parse_address_list(*value)) out.push_back(format_address(a.name, a.addr));
  return out;
}

// The last identifier of the last such field, normalised; "" when there is none.
std::string last_message_id(const HeaderBlock& headers, std::string_view name) {
  const auto value = last_value(headers, name);
  if (!value) return {};
  const std::vector<std::string> ids = message_ids(*value);
  // With "<A@x> <B@x>" in the field the result is "b@x": the last identifier wins, in lower case.
  return ids.empty() ? std::string() : normalise_message_id(ids.back());
}

// Present and not exactly "no" (any letter case): "no (comment)" counts as automatic too.
bool is_auto_submitted(const std::optional<std::string>& value) {
  if (!value) return false;
  // The value arrives trimmed, so " No " in the header still compares equal to "no", while
  // "auto-replied" makes the message automatic.
  return !core::ascii_iequal(*value, "no");
}

MessageSummary summarise(std::uint32_t uid, const std::vector<std::string>& flags,
                         std::optional<std::int64_t> internal_date, std::string_view block) {
  MessageSummary s;
  s.uid = uid;
  s.flags.reserve(flags.size());
  for (const std::string& f : flags) s.flags.push_back(flag_text(f));
  // The internal date is the fallback: the Date field replaces it below only when it parses, so a
  // broken Date does not leave the row undated.
  s.date = internal_date;
  if (block.empty()) return s;

  const HeaderBlock headers = HeaderBlock::parse(block);
  if (headers.empty()) return s;

  if (auto subject = last_value(headers, "Subject")) s.subject = decode_unstructured(*subject);
  if (auto from = last_value(headers, "From")) {
    const std::vector<ParsedAddress> list = parse_address_list(*from);
    // Only the first sender is shown, even when From lists several; an unparsable From leaves the
    // field null.
    if (!list.empty()) s.from = format_address(list.front().name, list.front().addr);
  }
  s.to = addresses(headers, "To");
  s.cc = addresses(headers, "Cc");
  if (auto date = last_value(headers, "Date"))
    if (auto seconds = parse_header_date(*date)) s.date = seconds;

  // Either list field settles the matter by being there. Precedence is consulted only when both
  // are absent, and its words are looked for anywhere in the lowercased value, so "Bulk" counts.
  if (headers.has("List-Unsubscribe") || headers.has("List-Id")) {
    s.is_bulk = true;
  } else if (auto precedence = last_value(headers, "Precedence")) {
    ascii_lower_in_place(*precedence);
    s.is_bulk = precedence->find("bulk") != std::string::npos || precedence->find("list") != std::string::npos;
  }
  s.is_auto = is_auto_submitted(last_value(headers, "Auto-Submitted"));

  s.message_id = last_message_id(headers, "Message-ID");
  s.in_reply_to = last_message_id(headers, "In-Reply-To");
  // message_ids takes the bracketed parts first; reference_ids then splits and normalises them, so
  // these compare equal to message_id and in_reply_to of other rows.
  if (auto refs = last_value(headers, "References")) s.references = reference_ids(message_ids(*refs));
  return s;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at the end of the year, so January and February
  // belong to the year before. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down: y = -1,
  // from January of year 0, gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // For months after February the -3 is converted to unsigned and wraps, which is well defined:
  // March gives 0, January 10.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A cursor over the date-time text; every reader fails (returns false) without moving on a mismatch.
struct Reader {
  std::string_view s;
  std::size_t i = 0;
  bool lit(char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  }
  // Reads greedily up to max digits and leaves both i and out untouched when fewer than min are
  // found. The callers ask for at most four, so v cannot overflow.
  bool digits(std::size_t min, std::size_t max, int& out) {
    std::size_t n = 0;
    int v = 0;
    while (n < max && i + n < s.size() && s[i + n] >= '0' && s[i + n] <= '9') v = v * 10 + (s[i + n++] - '0');
    if (n < min) return false;
    i += n;
    out = v;
    return true;
  }
};

}  // namespace

std::optional<std::int64_t> parse_internal_date(std::string_view text) {
  static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  Reader r{trim_ascii_space(text)};
  while (r.lit(' ')) {
  }  // date-day-fixed pads the day with a blank
  // These start uninitialised; each is read only after its digits call has succeeded, because
  // every failure returns at once.
  int day, year, hour, minute, second, zone;
  if (!r.digits(1, 2, day) || !r.lit('-')) return std::nullopt;
  // Without this check a short text would give a shorter month name, and the step of three below
  // would move past the end.
  if (r.i + 3 > r.s.size()) return std::nullopt;
  std::string mon(r.s.substr(r.i, 3));
  ascii_lower_in_place(mon);
  const auto m = std::find(months.begin(), months.end(), mon);
  if (m == months.end()) return std::nullopt;
  r.i += 3;
  if (!r.lit('-') || !r.digits(4, 4, year) || !r.lit(' ')) return std::nullopt;
  if (!r.digits(2, 2, hour) || !r.lit(':') || !r.digits(2, 2, minute) || !r.lit(':') || !r.digits(2, 2, second))
    return std::nullopt;
  if (!r.lit(' ')) return std::nullopt;
  const bool west = r.lit('-');
  if (!west && !r.lit('+')) return std::nullopt;
  // The zone must end the text; anything left after its four digits rejects the whole date.
  if (!r.digits(4, 4, zone) || r.i != r.s.size()) return std::nullopt;

  const unsigned month = static_cast<unsigned>(m - months.begin()) + 1;
  static constexpr std::array<int, 12> month_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int last_day = month_days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  // Second 60 is let through for leap seconds and simply counts into the next minute. The day is
  // checked against the real month length, so 29-Feb passes in 1996 and fails in 1900.
  if (day < 1 || day > last_day || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // The zone is read as one number and taken apart: 0530 becomes 530, then 5 hours and 30 minutes.
  const int zone_hours = zone / 100, zone_minutes = zone % 100;
  if (zone_minutes > 59) return std::nullopt;

  const std::int64_t local = days_from_civil(year, month, static_cast<unsigned>(day)) * 86400 + hour * 3600 +
                             minute * 60 + second;
  const std::int64_t offset = (zone_hours * 3600 + zone_minutes * 60) * (west ? -1 : 1);
  // Zones east of UTC are ahead, so their offset is subtracted. For "17-Jul-1996 02:44:25 -0700",
  // local is 837571465 and offset -25200, which gives 837596665, or 09:44:25 UTC.
  return local - offset;
}

MessageSummary summary_from_fetch(const FetchedMessage& message) {
  return summarise(message.uid, message.flags, message.internal_date, message.header_block);
}

void sort_summaries(std::vector<MessageSummary>& summaries) {
  std::stable_sort(summaries.begin(), summaries.end(), [](const MessageSummary& a, const MessageSummary& b) {
    // Two undated rows compare as equal in both directions, which keeps this a strict weak
    // ordering; std::stable_sort then leaves them in place.
    if (!a.date || !b.date) return a.date.has_value() && !b.date.has_value();
    return *a.date > *b.date;
  });
}

std::string flag_text(std::string_view flag) {
  static constexpr std::array<std::string_view, 6> system = {"\\Seen", "\\Answered", "\\Flagged",
                                                             "\\Deleted", "\\Draft", "\\Recent"};
  // The match is exact, letter case included: "\\seen" is not a system flag here and keeps its
  // backslash.
  for (std::string_view s : system)
    if (flag == s) return std::string(s.substr(1));
  if (flag == "\\*") return "MayCreate";
  return std::string(flag);
}

std::string format_address(const std::optional<std::string>& name, const std::optional<std::string>& addr) {
  const std::string_view n = name ? trim_unicode_space(*name) : std::string_view();
  const std::string_view a = addr ? trim_unicode_space(*addr) : std::string_view();
  // This tests addr itself and not the trimmed a, so the name "Ann" with an empty address gives
  // "Ann <>", while a missing address gives "Ann".
  if (!n.empty() && addr) {
    std::string out;
    out.reserve(n.size() + a.size() + 3);
    out.append(n).append(" <").append(a).append(">");
    return out;
  }
  if (!n.empty()) return std::string(n);
  return std::string(a);
}

std::string normalise_message_id(std::string_view id) {
  // Strip the marks and white space in any mixture: alternate until neither trim removes anything.
  for (;;) {
    // For < "A@x" > the first round removes the angle brackets, the second the blanks and quotes,
    // and the third changes nothing.
    const std::string_view t = trim_unicode_space(id);
    std::size_t b = 0, e = t.size();
    const auto mark = [](char c) { return c == '"' || c == '<' || c == '>'; };
    while (b < e && mark(t[b])) ++b;
    while (e > b && mark(t[e - 1])) --e;
    const std::string_view next = t.substr(b, e - b);
    // Bytes are only ever taken off the ends, so an equal size means equal text, and the loop must
    // finish.
    if (next.size() == id.size()) break;
    id = next;
  }
  std::string out(id);
  ascii_lower_in_place(out);
  return out;
}

std::vector<std::string> message_ids(std::string_view value) {
  std::vector<std::string> ids;
  std::string outside;  // the text around closed bracket pairs, for values that hold no bracketed identifier
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = value.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = value.find('>', open + 1);
    // An unclosed '<' ends the search and stays in the remaining text: "<a@b" comes back whole,
    // and normalise_message_id strips the mark later.
    if (close == std::string_view::npos) break;
    outside.append(value.substr(pos, open - pos));
    const std::string_view inner = trim_unicode_space(value.substr(open + 1, close - open - 1));
    if (!inner.empty()) ids.emplace_back(inner);
    pos = close + 1;
  }
  // Text around the brackets counts only when no pair had content: "x <a@b>" gives "a@b", but "<>
  // a@b" also gives "a@b", from the outside text.
  if (!ids.empty()) return ids;
  outside.append(value.substr(pos));
  const std::string_view rest = trim_unicode_space(outside);
  if (!rest.empty()) ids.emplace_back(rest);
  return ids;
}

std::vector<std::string> reference_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids)
    for (std::string_view piece : split_unicode_space(id))
      if (std::string n = normalise_message_id(piece); !n.empty()) out.push_back(std::move(n));
  return out;
}

void append_summary_json(std::string& out, const MessageSummary& s) {
  // Keys and punctuation are fixed text, so only the values go through the escaping writers;
  // numbers are written unquoted.
  out.append("{\"uid\":").append(std::to_string(s.uid));
  out.append(",\"subject\":");
  append_json_string(out, s.subject);
  out.append(",\"from\":");
  append_json_string(out, s.from);
  out.append(",\"to\":");
  append_json_strings(out, s.to);
  out.append(",\"cc\":");
  append_json_strings(out, s.cc);
  out.append(",\"date\":").append(s.date ? std::to_string(*s.date) : "null");
  out.append(",\"snippet\":");
  append_json_string(out, s.snippet);
  out.append(",\"flags\":");
  append_json_strings(out, s.flags);
  out.append(",\"hasAttachments\":").append(s.has_attachments ? "true" : "false");
  out.append(",\"isBulk\":").append(s.is_bulk ? "true" : "false");
  out.append(",\"isAuto\":").append(s.is_auto ? "true" : "false");
  out.append(",\"messageId\":");
  // The view overload writes a missing identifier as "", whereas the optional fields above write
  // null.
  append_json_string(out, std::string_view(s.message_id));
  out.append(",\"inReplyTo\":");
  append_json_string(out, std::string_view(s.in_reply_to));
  out.append(",\"references\":");
  append_json_strings(out, s.references);
  out += '}';
}

nlohmann::ordered_json summary_to_json(const MessageSummary& s) {
  std::string text;
  append_summary_json(text, s);
  // The writer replaces invalid UTF-8 and escapes control characters, so parse, which throws on
  // malformed input, gets text it accepts.
  return nlohmann::ordered_json::parse(text);
}

nlohmann::ordered_json summaries_to_json(const std::vector<MessageSummary>& summaries) {
  return nlohmann::ordered_json::parse(summaries_json(summaries));
}

std::string dump_json(const nlohmann::ordered_json& value) {
  // Indent -1 selects the compact form, and false leaves characters past ASCII unescaped.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string summaries_json(const std::vector<MessageSummary>& summaries) {
  std::string out;
  // The size per row is only an estimate to spare reallocations; longer rows still fit, as the
  // string grows.
  out.reserve(summaries.size() * 400 + 2);
  out += '[';
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    if (i) out += ',';
    append_summary_json(out, summaries[i]);
  }
  out += ']';
  return out;
}

std::string summary_json_from_block(std::string_view block) {
  std::string out;
  append_summary_json(out, summarise(0, {}, std::nullopt, block));
  return out;
}

}  // namespace pelory::parser
