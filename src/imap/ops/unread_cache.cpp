#include "imap/ops/unread_cache.h"

#include <algorithm>

#include <fmt/format.h>

namespace pelory::imap {

std::string unread_cache_key(const ImapConfig& config, std::string_view folder) {
  return fmt::format("{}|{}|{}|{}", config.username, config.host, config.port, folder);
}

UnreadCacheCopy UnreadCache::copy(const std::string& key) const {
  UnreadCacheCopy out;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return out;
  out.uid_validity = it->second.uid_validity;
  out.uids.reserve(it->second.addresses_by_uid.size());
  for (const auto& [uid, list] : it->second.addresses_by_uid) out.uids.insert(uid);
  return out;
}

UnreadByAddress UnreadCache::merge_and_count(const std::string& key, const UnreadScan& scan,
                                             const std::vector<std::string>& addresses) {
  UnreadByAddress out;
  out.counts.assign(addresses.size(), 0);

  std::lock_guard lock(mutex_);
  UnreadCacheEntry& entry = entries_[key];

  // UIDs of another UIDVALIDITY name other messages: nothing cached under it survives. A validity that
  // appeared or vanished counts as a change too.
  if (entry.uid_validity != scan.uid_validity) {
    entry.uid_validity = scan.uid_validity;
    entry.addresses_by_uid.clear();
  }
  for (const auto& [uid, list] : scan.fetched) entry.addresses_by_uid.insert_or_assign(uid, list);

  // Keep exactly the messages still unseen (and considered): a message read elsewhere leaves the entry.
  std::unordered_set<std::uint32_t> unseen(scan.unseen.begin(), scan.unseen.end());
  for (auto it = entry.addresses_by_uid.begin(); it != entry.addresses_by_uid.end();) {
    if (unseen.count(it->first) == 0)
      it = entry.addresses_by_uid.erase(it);
    else
      ++it;
  }

  static const std::vector<std::string> none;
  for (std::uint32_t uid : scan.unseen) {
    auto found = entry.addresses_by_uid.find(uid);
    const std::vector<std::string>& list = found == entry.addresses_by_uid.end() ? none : found->second;
    bool matched = false;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      if (std::find(list.begin(), list.end(), addresses[i]) != list.end()) {
        ++out.counts[i];
        matched = true;
      }
    }
    if (!matched) ++out.rest;
  }
  return out;
}

std::optional<UnreadCacheEntry> UnreadCache::entry(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t UnreadCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

UnreadCache& unread_cache() {
  static UnreadCache cache;
  return cache;
}

}  // namespace pelory::imap
