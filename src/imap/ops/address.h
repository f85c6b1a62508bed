#pragma once
// Messages of one folder seen through a set of addresses, for the page's per-address views of an account with
// several addresses:
// - a page of the messages from them (Sent) or to them (inbox): the server narrows with one UID SEARCH, and
//   since IMAP address searches match substrings, the fetched page is then compared exactly;
// - unread counts per address, over the newest unseen messages, on the process's UnreadCache.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async.h"
#include "core/json_decode.h"
#include "core/result.h"
#include "imap/ops/messages.h"
#include "imap/ops/unread_cache.h"
#include "imap/pool/pool.h"
#include "imap/session/config.h"
#include "imap/session/session.h"
#include "parser/summary.h"

namespace pelory::imap {

// Which addresses of a message are compared: To and Cc, or From.
enum class MatchField { recipients, sender };

// ---- address-matched pages -------------------------------------------------------------------------------------

// The text as it goes into a search: trimmed of white space; nothing unless it holds "@" and only printable
// ASCII other than '"' and '\' (so it needs no escaping, and blanks or controls cannot reach the wire).
std::optional<std::string> search_address(std::string_view text);

// The UID SEARCH criterion over the usable addresses, nothing when none is usable. One key per address
// (FROM "a", or OR TO "a" CC "a"); several keys nest from the right: OR (k1) (OR (k2) (k3)).
std::optional<std::string> search_criterion(const std::vector<std::string>& addresses, MatchField field);

// Every address trimmed and ASCII lower-cased, in order; unusable ones included.
std::vector<std::string> comparison_list(const std::vector<std::string>& addresses);

// The address inside the last <…> of text (else all of it), trimmed and ASCII lower-cased, is in list.
bool address_in_list(std::string_view text, const std::vector<std::string>& list);
bool summary_matches_addresses(const parser::MessageSummary& summary, const std::vector<std::string>& list,
                               MatchField field);

struct MatchPage {
  std::vector<parser::MessageSummary> summaries;
  bool more = false;  // search hits lie beyond this page (counted before the exact comparison)
};

// SELECT, UID SEARCH criterion, then one UID FETCH of the hits [offset, offset + limit) counted from the highest
// UID. Summaries in arrival order.
core::Task<core::Result<MatchPage>> fetch_matching_session(Session& session, std::string folder,
                                                           std::string criterion, std::uint32_t offset,
                                                           std::uint32_t limit, ExpectedUidValidity expected = {});

// The whole command: no usable address answers an empty page without touching the pool; otherwise the page,
// kept to the exact matches and sorted.
core::Task<core::Result<MatchPage>> fetch_matching(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                   std::vector<std::string> addresses, MatchField field,
                                                   std::uint32_t limit, std::uint32_t offset,
                                                   ExpectedUidValidity expected = {});

// ---- unread counts per address ---------------------------------------------------------------------------------

// At most this many unseen messages (the highest UIDs) are considered, fetched this many per UID FETCH.
inline constexpr std::size_t kUnreadConsidered = 3000;
inline constexpr std::size_t kUnreadFetchChunk = 500;
inline constexpr std::string_view kRecipientItems = "(UID BODY.PEEK[HEADER.FIELDS (TO CC)])";

// Sorted, repeats dropped, runs written as first:last: 1,2,3,5,7,8 → "1:3,5,7:8".
std::string compact_uid_set(std::vector<std::uint32_t> uids);

// Each trimmed of white space and ASCII lower-cased; a blank one stays as "" in its place.
std::vector<std::string> normalise_addresses(const std::vector<std::string>& addresses);

// The address parts of the To field, then of the Cc field, of a header block (group members included, display
// names dropped), each trimmed and ASCII lower-cased. Empty when the block holds no fields.
std::vector<std::string> recipient_addresses(std::string_view header_block);

// SELECT (keeping its UIDVALIDITY), UID SEARCH UNSEEN, then the To and Cc fields of the considered unseen
// messages that the cache copy lacks (all of them unless its UIDVALIDITY is the one reported).
core::Task<core::Result<UnreadScan>> unread_by_address_session(Session& session, std::string folder,
                                                               std::unordered_set<std::uint32_t> cached,
                                                               std::optional<std::uint32_t> uid_validity);

// The whole command on the given cache: copy, IMAP work through the pool, merge and count. A failure leaves the
// cache as it was.
core::Task<core::Result<UnreadByAddress>> unread_by_address(ConnectionPool& pool, UnreadCache& cache,
                                                            ImapConfig config, std::string folder,
                                                            std::vector<std::string> addresses);

}  // namespace pelory::imap

namespace pelory::core {

// "recipients" or "sender" exactly; also the one-member map form {"sender": null}.
template <>
struct Decoder<imap::MatchField> {
  static imap::MatchField decode(const nlohmann::json& v);
};

}  // namespace pelory::core
