#include "imap/ops/messages.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "imap/pool/pool.h"
#include "imap/session/exchange.h"
#include "parser/utf8.h"

namespace pelory::imap {

namespace {

// FETCH answers of one listing, merged per message: a server may send a message's flags on their own (a change
// made elsewhere) before or after the answer asked for. Answers for messages outside the request are not ours.
// The header block, most of an answer, is summarised as it arrives and not kept; the UID, flags and internal
// date are joined to its summary at the end.
class Collector {
 public:
  explicit Collector(std::function<bool(const codec::FetchItem&)> wanted) : wanted_(std::move(wanted)) {}

  Take take(codec::Decoded& d) {
    auto* f = std::get_if<codec::FetchItem>(&d);
    if (!f || !wanted_(*f)) return Take::not_mine;
    auto [it, fresh] = index_.try_emplace(f->seq, messages_.size());
    if (fresh) messages_.emplace_back();
    Entry& m = messages_[it->second];
    if (f->uid) m.fetched.uid = *f->uid;
    if (f->flags) m.fetched.flags = std::move(*f->flags);
    if (f->internal_date && !m.fetched.internal_date)
      m.fetched.internal_date = parser::parse_internal_date(*f->internal_date);
    for (std::string_view key : {"RFC822.HEADER", "BODY[HEADER]"}) {
      auto it = std::find_if(f->sections.begin(), f->sections.end(),
                             [&](const codec::FetchSection& s) { return s.key == key && s.bytes; });
      if (it != f->sections.end()) {
        parser::FetchedMessage header_only;
        header_only.header_block = std::move(*it->bytes);
        m.summary = parser::summary_from_fetch(header_only);
        break;
      }
    }
    return Take::taken;
  }

  std::vector<parser::MessageSummary> summaries() {
    std::vector<parser::MessageSummary> out;
    out.reserve(messages_.size());
    for (Entry& m : messages_) {
      if (!m.summary) {
        out.push_back(parser::summary_from_fetch(m.fetched));
        continue;
      }
      parser::MessageSummary& s = *m.summary;
      s.uid = m.fetched.uid;
      s.flags.clear();
      for (const std::string& flag : m.fetched.flags) s.flags.push_back(parser::flag_text(flag));
      if (!s.date) s.date = m.fetched.internal_date;  // the Date header, else the internal date
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  struct Entry {
    parser::FetchedMessage fetched;                // without its header block
    std::optional<parser::MessageSummary> summary;  // of the header block alone, once it arrived
  };
  std::function<bool(const codec::FetchItem&)> wanted_;
  std::vector<Entry> messages_;
  std::unordered_map<std::uint32_t, std::size_t> index_;
};

// Reads a listing FETCH to its completion; the page it answers is sorted. NO keeps what arrived (the server could not send some messages, which
// were perhaps expunged meanwhile); BAD means the command was not understood and is an error.
core::Task<core::Result<std::vector<parser::MessageSummary>>> collect(Session& session, codec::CommandBuilder cmd,
                                                                     std::string step, Collector& collector) {
  DataSink sink = [&collector](codec::Decoded& d) { return collector.take(d); };
  auto st = co_await run_checked(session, Step(std::move(step), "fetch item"), std::move(cmd), std::move(sink),
                                 Accept::ok_or_no);
  if (!st) co_return std::move(st).error();
  auto summaries = collector.summaries();
  parser::sort_summaries(summaries);
  co_return summaries;
}

}  // namespace

namespace {

// The number argument of a response code ("UIDVALIDITY 3857529045", "UIDNEXT 12"); nothing when malformed.
std::optional<std::uint32_t> read_code_number(std::string_view args) {
  args = parser::trim_ascii_space(args);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(args.data(), args.data() + args.size(), v);
  if (ec != std::errc() || end != args.data() + args.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<core::AppError> made_anew_error(const std::string& folder, const Selected& selected,
                                              ExpectedUidValidity expected) {
  if (!expected || !selected.uid_validity || *selected.uid_validity == *expected) return std::nullopt;
  return core::AppError::imap(fmt::format("select {}: UIDVALIDITY is now {}", folder, *selected.uid_validity));
}

core::Task<core::Result<Selected>> select_folder(Session& session, const std::string& folder, std::string_view step) {
  const std::string what = fmt::format("{} {}", step, folder);
  codec::CommandBuilder cmd(session.next_tag());
  cmd.word("SELECT").quoted(folder);
  Selected selected;
  DataSink sink = [&selected](codec::Decoded& d) {
    if (auto* e = std::get_if<codec::Exists>(&d)) {
      selected.exists = e->count;
      return Take::taken;
    }
    auto* s = std::get_if<codec::StatusResponse>(&d);
    if (!s || s->tagged()) return Take::not_mine;
    if (s->has_code("UIDVALIDITY")) {
      if (auto v = read_code_number(s->code_args)) selected.uid_validity = v;
      return Take::taken;
    }
    // Noted in passing; left to whoever else reads the unsolicited data.
    if (s->has_code("UIDNEXT"))
      if (auto v = read_code_number(s->code_args)) selected.uid_next = v;
    return Take::not_mine;
  };
  // A SELECT that fails leaves no mailbox selected.
  const bool reselect = session.selected_mailbox() == folder;
  session.set_selected_mailbox({});
  auto st = co_await run_checked(session, what, std::move(cmd), std::move(sink));
  if (!st) {
    // Dovecot refuses ("Mailbox was deleted under us", or SERVERBUG while it mends its index) the SELECT of a
    // session that had the mailbox open before it was deleted and made anew: a new session is not refused.
    if (reselect) session.retire();
    co_return std::move(st).error();
  }
  session.set_selected_mailbox(folder);
  co_return selected;
}

std::optional<SeqRange> page_range(std::uint32_t exists, std::uint32_t limit, std::uint32_t offset) {
  if (exists == 0 || offset >= exists) return std::nullopt;
  const std::uint32_t end = exists - offset;
  const std::uint32_t span = limit == 0 ? 0 : limit - 1;
  std::uint32_t start = end > span ? end - span : 0;
  if (start == 0) start = 1;
  return SeqRange{start, end};
}

std::vector<std::uint32_t> newest_uids(std::vector<std::uint32_t> uids, std::uint32_t limit) {
  std::sort(uids.begin(), uids.end(), std::greater<>());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (uids.size() > limit) uids.resize(limit);
  return uids;
}

core::Task<core::Result<std::vector<parser::MessageSummary>>> fetch_messages_session(Session& session,
                                                                                    std::string folder,
                                                                                    std::uint32_t limit,
                                                                                    std::uint32_t offset,
                                                                                    ExpectedUidValidity expected) {
  auto exists = co_await select_folder(session, folder);
  if (!exists) co_return std::move(exists).error();
  if (auto made_anew = made_anew_error(folder, exists.value(), expected)) co_return std::move(*made_anew);
  auto range = page_range(exists.value().exists, limit, offset);
  if (!range) co_return std::vector<parser::MessageSummary>();
  codec::CommandBuilder cmd(session.next_tag());
  cmd.word("FETCH").word(fmt::format("{}:{}", range->start, range->end)).word(kSummaryItems);
  const SeqRange r = *range;
  Collector collector([r](const codec::FetchItem& f) { return f.seq >= r.start && f.seq <= r.end; });
  auto out = co_await collect(session, std::move(cmd), "fetch", collector);
  co_return out;
}

core::Task<core::Result<std::vector<std::uint32_t>>> uid_search(Session& session, std::string_view criterion,
                                                                std::string_view step) {
  codec::CommandBuilder cmd(session.next_tag());
  cmd.word("UID").word("SEARCH").word(criterion);
  std::vector<std::uint32_t> found;
  DataSink sink = [&found](codec::Decoded& d) {
    auto* s = std::get_if<codec::SearchResult>(&d);
    if (!s) return Take::not_mine;
    found.insert(found.end(), s->ids.begin(), s->ids.end());
    return Take::taken;
  };
  // A refused search found nothing certain: answering "no such mail" would be a lie.
  auto st = co_await run_checked(session, Step(std::string(step), std::string(step)), std::move(cmd), std::move(sink));
  if (!st) co_return std::move(st).error();
  co_return found;
}

core::Task<core::Result<std::vector<parser::MessageSummary>>> fetch_unread_session(Session& session,
                                                                                  std::string folder,
                                                                                  std::uint32_t limit,
                                                                                  ExpectedUidValidity expected) {
  auto exists = co_await select_folder(session, folder);
  if (!exists) co_return std::move(exists).error();
  if (auto made_anew = made_anew_error(folder, exists.value(), expected)) co_return std::move(*made_anew);

  auto found = co_await uid_search(session, "UNSEEN", "uid_search UNSEEN");
  if (!found) co_return std::move(found).error();

  std::vector<std::uint32_t> uids = newest_uids(std::move(found).value(), limit);
  if (uids.empty()) co_return std::vector<parser::MessageSummary>();
  codec::CommandBuilder fetch(session.next_tag());
  fetch.word("UID").word("FETCH").word(codec::number_list(uids)).word(kSummaryItems);
  auto wanted = std::make_shared<std::set<std::uint32_t>>(uids.begin(), uids.end());
  Collector collector([wanted](const codec::FetchItem& f) { return f.uid && wanted->count(*f.uid) != 0; });
  auto out = co_await collect(session, std::move(fetch), "uid_fetch", collector);
  co_return out;
}

core::Task<core::Result<std::vector<parser::MessageSummary>>> fetch_messages(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                   std::uint32_t limit, std::uint32_t offset, ExpectedUidValidity expected) {
  SessionOperation<std::vector<parser::MessageSummary>> op = [folder, limit, offset, expected](Session& s) {
    return fetch_messages_session(s, folder, limit, offset, expected);
  };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

core::Task<core::Result<std::vector<parser::MessageSummary>>> fetch_unread(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                 std::uint32_t limit, ExpectedUidValidity expected) {
  SessionOperation<std::vector<parser::MessageSummary>> op = [folder, limit, expected](Session& s) {
    return fetch_unread_session(s, folder, limit, expected);
  };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

}  // namespace pelory::imap
