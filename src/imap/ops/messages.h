#pragma once
// Pages of message summaries from one folder, as session operations and through the pool: the newest messages by sequence number
// (imap_fetch_messages) and the newest unread ones by UID (imap_fetch_unread).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "imap/session/config.h"
#include "imap/session/session.h"
#include "parser/summary.h"

namespace pelory::imap {

class ConnectionPool;

// What SELECT reported of the folder.
struct Selected {
  std::uint32_t exists = 0;
  std::optional<std::uint32_t> uid_validity;  // nothing when the server named none (or a malformed one)
  std::optional<std::uint32_t> uid_next;      // likewise
};
// SELECT "folder"; "{step} {folder}: {}" for anything but OK.
core::Task<core::Result<Selected>> select_folder(Session& session, const std::string& folder,
                                                 std::string_view step = "select");

// The sequence range of a page: offset counted from the newest message, limit 0 taken as 1. Nothing when the
// folder is empty or offset reaches past its oldest message.
struct SeqRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const SeqRange&, const SeqRange&) = default;
};
std::optional<SeqRange> page_range(std::uint32_t exists, std::uint32_t limit, std::uint32_t offset);

// The newest UIDs first, at most limit of them.
std::vector<std::uint32_t> newest_uids(std::vector<std::uint32_t> uids, std::uint32_t limit);

// UID SEARCH criterion (written as it stands): the UIDs found, in any order. Failures, a NO or BAD completion
// included, are "{step}: {}".
core::Task<core::Result<std::vector<std::uint32_t>>> uid_search(Session& session, std::string_view criterion,
                                                                std::string_view step);

// The UIDVALIDITY the caller's UIDs belong to: when SELECT reports another one, the page is not read and the
// answer is the error "select {folder}: UIDVALIDITY is now {n}" (the folder was made anew). Nothing: no check.
using ExpectedUidValidity = std::optional<std::uint32_t>;
// That error when the selected folder's UIDVALIDITY is not the expected one; nothing when it is or none is asked.
std::optional<core::AppError> made_anew_error(const std::string& folder, const Selected& selected,
                                              ExpectedUidValidity expected);

// The page as the page shows it: newest date first, undated last, ties in the order their answers arrived.
core::Task<core::Result<std::vector<parser::MessageSummary>>> fetch_messages_session(Session& session,
                                                                                    std::string folder,
                                                                                    std::uint32_t limit,
                                                                                    std::uint32_t offset,
                                                                                    ExpectedUidValidity expected = {});
core::Task<core::Result<std::vector<parser::MessageSummary>>> fetch_unread_session(Session& session,
                                                                                  std::string folder,
                                                                                  std::uint32_t limit,
                                                                                  ExpectedUidValidity expected = {});

// The same through the account's pooled session.
core::Task<core::Result<std::vector<parser::MessageSummary>>> fetch_messages(ConnectionPool& pool, ImapConfig config,
                                                                            std::string folder, std::uint32_t limit,
                                                                            std::uint32_t offset,
                                                                            ExpectedUidValidity expected = {});
core::Task<core::Result<std::vector<parser::MessageSummary>>> fetch_unread(ConnectionPool& pool, ImapConfig config,
                                                                          std::string folder, std::uint32_t limit,
                                                                          ExpectedUidValidity expected = {});

// The items a listing fetches.
inline constexpr std::string_view kSummaryItems = "(UID FLAGS INTERNALDATE RFC822.HEADER)";

}  // namespace pelory::imap
