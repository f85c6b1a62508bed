#pragma once
// The To and Cc addresses of unseen messages, per mailbox, kept for the life of the process so that a repeated
// unread count asks the server only for the unseen UIDs and the headers it has not seen yet.
//
// One blocking mutex guards the table. It is taken twice per count: once to copy what an entry holds before the
// IMAP work, once to merge that work's results and count. It is never held across any wait, so the IMAP work
// of two counts may interleave; each merge is whole under the lock.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imap/session/config.h"

namespace pelory::imap {

// "{username}|{host}|{port}|{folder}", each exactly as given (no trimming, no case folding; no password).
std::string unread_cache_key(const ImapConfig& config, std::string_view folder);

struct UnreadCacheEntry {
  // The UIDVALIDITY the cached UIDs belong to; nothing in a new entry.
  std::optional<std::uint32_t> uid_validity;
  // The To then Cc address parts of each cached message, trimmed and ASCII lower-cased, in header order.
  std::unordered_map<std::uint32_t, std::vector<std::string>> addresses_by_uid;
};

// What an entry holds, copied out for the IMAP work.
struct UnreadCacheCopy {
  std::optional<std::uint32_t> uid_validity;
  std::unordered_set<std::uint32_t> uids;
};

// What the IMAP work of one count found.
struct UnreadScan {
  std::optional<std::uint32_t> uid_validity;  // as SELECT reported it
  std::vector<std::uint32_t> unseen;          // the unseen UIDs considered, highest first
  // (UID, address parts) in the order the answers arrived.
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> fetched;
};

struct UnreadByAddress {
  std::vector<std::uint32_t> counts;  // one per requested address, in request order
  std::uint32_t rest = 0;             // considered unseen messages that match none of them

  friend bool operator==(const UnreadByAddress&, const UnreadByAddress&) = default;
};

class UnreadCache {
 public:
  UnreadCache() = default;
  UnreadCache(const UnreadCache&) = delete;
  UnreadCache& operator=(const UnreadCache&) = delete;

  // The entry's UIDVALIDITY and UIDs; nothing and empty when the key has no entry.
  UnreadCacheCopy copy(const std::string& key) const;

  // Folds a scan into the key's entry (created when missing) and counts, against it, the scan's unseen messages
  // per address. addresses must already be trimmed and ASCII lower-cased; they are compared byte for byte.
  UnreadByAddress merge_and_count(const std::string& key, const UnreadScan& scan,
                                  const std::vector<std::string>& addresses);

  // For tests and diagnostics.
  std::optional<UnreadCacheEntry> entry(const std::string& key) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, UnreadCacheEntry> entries_;
};

// The program's cache: created empty on first use, entries never removed.
UnreadCache& unread_cache();

}  // namespace pelory::imap
