#include "imap/ops/address.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/ascii.h"
#include "imap/ops/messages.h"
#include "imap/session/exchange.h"
#include "parser/gmime_support.h"
#include "parser/header_block.h"
#include "parser/utf8.h"

namespace pelory::imap {

namespace {

std::string trimmed_lower(std::string_view text) { return core::ascii_lower(parser::trim_unicode_space(text)); }

// A field value larger than this is cut before parsing; real address lists stay far below it.
constexpr std::size_t kMaxFieldBytes = 64 * 1024;

// Sends one UID FETCH and reads it to its completion, handing each answer to sink. Any completion is accepted:
// a NO or BAD ends the answers, and what arrived before it stands (the callers count what they were sent and
// have always taken a refused fetch as one that brought nothing more).
core::Task<core::Status> uid_fetch(Session& session, std::string_view set, std::string_view items, DataSink sink) {
  codec::CommandBuilder cmd(session.next_tag());
  cmd.word("UID").word("FETCH").word(set).word(items);
  auto st = co_await run_checked(session, Step("uid_fetch", "fetch item"), std::move(cmd), std::move(sink),
                                 Accept::any);
  co_return st;
}

// The fields a recipient fetch returned: the section asked for, however the server echoed it, else any header
// block the answer carries.
const std::string* recipient_fields(const codec::FetchItem& f) {
  if (const codec::FetchSection* s = f.section("BODY.PEEK[HEADER.FIELDS (TO CC)]"); s && s->bytes) return &*s->bytes;
  for (const codec::FetchSection& s : f.sections)
    if (s.bytes && s.key.rfind("BODY[HEADER.FIELDS", 0) == 0) return &*s.bytes;
  return f.header_block();
}

}  // namespace

// ---- address-matched pages -------------------------------------------------------------------------------------

std::optional<std::string> search_address(std::string_view text) {
  const std::string_view t = parser::trim_unicode_space(text);
  if (t.find('@') == std::string_view::npos) return std::nullopt;
  for (char c : t) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E || c == '"' || c == '\\') return std::nullopt;
  }
  return std::string(t);
}

std::optional<std::string> search_criterion(const std::vector<std::string>& addresses, MatchField field) {
  std::vector<std::string> keys;
  for (const std::string& a : addresses) {
    auto usable = search_address(a);
    if (!usable) continue;
    // The quoting helper refuses CR, LF and NUL; search_address has already kept them (and escapes) out.
    auto quoted = codec::quote(*usable);
    if (!quoted) continue;
    keys.push_back(field == MatchField::sender ? fmt::format("FROM {}", quoted.value())
                                               : fmt::format("OR TO {0} CC {0}", quoted.value()));
  }
  if (keys.empty()) return std::nullopt;
  std::string criterion = std::move(keys.back());
  for (std::size_t i = keys.size() - 1; i-- > 0;) criterion = fmt::format("OR ({}) ({})", keys[i], criterion);
  return criterion;
}

std::vector<std::string> comparison_list(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const std::string& a : addresses) out.push_back(trimmed_lower(a));
  return out;
}

bool address_in_list(std::string_view text, const std::vector<std::string>& list) {
  std::string_view t = parser::trim_unicode_space(text);
  const std::size_t open = t.rfind('<');
  const std::size_t close = t.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close)
    t = t.substr(open + 1, close - open - 1);
  const std::string address = trimmed_lower(t);
  return std::find(list.begin(), list.end(), address) != list.end();
}

bool summary_matches_addresses(const parser::MessageSummary& summary, const std::vector<std::string>& list,
                               MatchField field) {
  if (field == MatchField::sender) return summary.from && address_in_list(*summary.from, list);
  const auto in_list = [&](const std::string& a) { return address_in_list(a, list); };
  return std::any_of(summary.to.begin(), summary.to.end(), in_list) ||
         std::any_of(summary.cc.begin(), summary.cc.end(), in_list);
}

core::Task<core::Result<MatchPage>> fetch_matching_session(Session& session, std::string folder,
                                                           std::string criterion, std::uint32_t offset,
                                                           std::uint32_t limit, ExpectedUidValidity expected) {
  auto selected = co_await select_folder(session, folder);
  if (!selected) co_return std::move(selected).error();
  if (auto made_anew = made_anew_error(folder, selected.value(), expected)) co_return std::move(*made_anew);

  auto found = co_await uid_search(session, criterion, "uid_search");
  if (!found) co_return std::move(found).error();
  std::vector<std::uint32_t> hits = newest_uids(std::move(found).value(), UINT32_MAX);

  const std::uint64_t n = hits.size();
  const std::uint64_t start = std::min<std::uint64_t>(offset, n);
  const std::uint64_t end = std::min<std::uint64_t>(start + limit, n);
  MatchPage page;
  page.more = start + limit < n;
  if (start == end) co_return page;

  const std::vector<std::uint32_t> uids(hits.begin() + std::ptrdiff_t(start), hits.begin() + std::ptrdiff_t(end));
  const std::unordered_set<std::uint32_t> wanted(uids.begin(), uids.end());
  // One message per UID: a server may send a message's flags on their own (a change made elsewhere) next to
  // the answer asked for. Answers for other messages are not ours.
  std::vector<parser::FetchedMessage> messages;
  std::unordered_map<std::uint32_t, std::size_t> index;
  DataSink sink = [&](codec::Decoded& d) {
    auto* f = std::get_if<codec::FetchItem>(&d);
    if (!f || !f->uid || wanted.count(*f->uid) == 0) return Take::not_mine;
    auto [it, fresh] = index.try_emplace(*f->uid, messages.size());
    if (fresh) messages.emplace_back().uid = *f->uid;
    parser::FetchedMessage& m = messages[it->second];
    if (f->flags) m.flags = std::move(*f->flags);
    if (f->internal_date && !m.internal_date) m.internal_date = parser::parse_internal_date(*f->internal_date);
    if (const std::string* block = f->header_block()) m.header_block = *block;
    return Take::taken;
  };
  auto fetched = co_await uid_fetch(session, codec::number_list(uids), kSummaryItems, std::move(sink));
  if (!fetched) co_return std::move(fetched).error();
  page.summaries.reserve(messages.size());
  for (const parser::FetchedMessage& m : messages) page.summaries.push_back(parser::summary_from_fetch(m));
  co_return page;
}

core::Task<core::Result<MatchPage>> fetch_matching(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                   std::vector<std::string> addresses, MatchField field,
                                                   std::uint32_t limit, std::uint32_t offset,
                                                   ExpectedUidValidity expected) {
  std::optional<std::string> criterion = search_criterion(addresses, field);
  if (!criterion) co_return MatchPage{};
  const std::vector<std::string> list = comparison_list(addresses);

  SessionOperation<MatchPage> op = [folder, search = std::move(*criterion), offset, limit, expected](Session& s) {
    return fetch_matching_session(s, folder, search, offset, limit, expected);
  };
  auto page = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  if (!page) co_return page;
  std::vector<parser::MessageSummary>& summaries = page.value().summaries;
  summaries.erase(std::remove_if(summaries.begin(), summaries.end(),
                                 [&](const parser::MessageSummary& s) {
                                   return !summary_matches_addresses(s, list, field);
                                 }),
                  summaries.end());
  parser::sort_summaries(summaries);
  co_return page;
}

// ---- unread counts per address ---------------------------------------------------------------------------------

std::string compact_uid_set(std::vector<std::uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += j == i ? fmt::format("{}", uids[i]) : fmt::format("{}:{}", uids[i], uids[j]);
    i = j + 1;
  }
  return out;
}

std::vector<std::string> normalise_addresses(const std::vector<std::string>& addresses) {
  return comparison_list(addresses);
}

std::vector<std::string> recipient_addresses(std::string_view header_block) {
  std::vector<std::string> out;
  const parser::HeaderBlock headers = parser::HeaderBlock::parse(header_block);
  for (std::string_view name : {"To", "Cc"}) {
    const parser::HeaderField* field = headers.last(name);
    if (!field) continue;
    std::string value =
        parser::unfold(parser::trim_ascii_space(parser::utf8_prefix(field->raw, kMaxFieldBytes)));
    if (value.empty()) continue;
    parser::utf8_repair_in_place(value);
    for (const parser::ParsedAddress& a : parser::parse_address_list(value))
      out.push_back(trimmed_lower(a.addr ? std::string_view(*a.addr) : std::string_view()));
  }
  return out;
}

core::Task<core::Result<UnreadScan>> unread_by_address_session(Session& session, std::string folder,
                                                               std::unordered_set<std::uint32_t> cached,
                                                               std::optional<std::uint32_t> uid_validity) {
  UnreadScan scan;
  auto selected = co_await select_folder(session, folder);
  if (!selected) co_return std::move(selected).error();
  scan.uid_validity = selected.value().uid_validity;

  auto found = co_await uid_search(session, "UNSEEN", "uid_search UNSEEN");
  if (!found) co_return std::move(found).error();
  scan.unseen = newest_uids(std::move(found).value(), std::uint32_t(kUnreadConsidered));

  const bool cache_valid = scan.uid_validity && uid_validity && *scan.uid_validity == *uid_validity;
  std::vector<std::uint32_t> to_fetch;
  for (std::uint32_t uid : scan.unseen)
    if (!cache_valid || cached.count(uid) == 0) to_fetch.push_back(uid);

  for (std::size_t begin = 0; begin < to_fetch.size(); begin += kUnreadFetchChunk) {
    const std::size_t end = std::min(to_fetch.size(), begin + kUnreadFetchChunk);
    std::vector<std::uint32_t> chunk(to_fetch.begin() + std::ptrdiff_t(begin), to_fetch.begin() + std::ptrdiff_t(end));
    const std::unordered_set<std::uint32_t> wanted(chunk.begin(), chunk.end());
    // One pair per UID, in the order of first arrival; a later answer without header data (a flag change the
    // server reports on its own) does not wipe what an earlier one brought.
    std::unordered_map<std::uint32_t, std::size_t> index;
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> pairs;
    DataSink sink = [&](codec::Decoded& d) {
      auto* f = std::get_if<codec::FetchItem>(&d);
      if (!f || !f->uid || wanted.count(*f->uid) == 0) return Take::not_mine;
      auto [it, fresh] = index.try_emplace(*f->uid, pairs.size());
      if (fresh) pairs.emplace_back(*f->uid, std::vector<std::string>());
      if (const std::string* fields = recipient_fields(*f)) pairs[it->second].second = recipient_addresses(*fields);
      return Take::taken;
    };
    auto st = co_await uid_fetch(session, compact_uid_set(std::move(chunk)), kRecipientItems, std::move(sink));
    if (!st) co_return std::move(st).error();
    for (auto& p : pairs) scan.fetched.push_back(std::move(p));
  }
  co_return scan;
}

core::Task<core::Result<UnreadByAddress>> unread_by_address(ConnectionPool& pool, UnreadCache& cache,
                                                            ImapConfig config, std::string folder,
                                                            std::vector<std::string> addresses) {
  const std::vector<std::string> normalised = normalise_addresses(addresses);
  const std::string key = unread_cache_key(config, folder);
  UnreadCacheCopy copy = cache.copy(key);

  // Each run (the pool may run it twice) starts from the same copies.
  SessionOperation<UnreadScan> op = [folder, cached = std::move(copy.uids), uv = copy.uid_validity](Session& s) {
    return unread_by_address_session(s, folder, cached, uv);
  };
  auto scan = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  if (!scan) co_return std::move(scan).error();
  co_return cache.merge_and_count(key, scan.value(), normalised);
}

}  // namespace pelory::imap

namespace pelory::core {

namespace {

imap::MatchField match_field_from_text(const std::string& text) {
  if (text == "recipients") return imap::MatchField::recipients;
  if (text == "sender") return imap::MatchField::sender;
  throw DecodeError(fmt::format("unknown variant `{}`, expected `recipients` or `sender`", text));
}

}  // namespace

imap::MatchField Decoder<imap::MatchField>::decode(const nlohmann::json& v) {
  if (v.is_string()) return match_field_from_text(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) throw DecodeError("invalid value: map, expected map with a single key");
    auto it = v.begin();
    imap::MatchField f = match_field_from_text(it.key());
    if (!it.value().is_null()) throw_invalid_type(it.value(), "unit variant");
    return f;
  }
  throw_invalid_type(v, "string or map");
}

}  // namespace pelory::core
