#pragma once
// The folder list and one folder's counts, as session operations and through the pool (no folder is selected for either).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "imap/session/config.h"
#include "imap/session/session.h"

namespace pelory::imap {

class ConnectionPool;

struct FolderInfo {
  std::string name;  // the mailbox name as the server's LIST line carries it (quoting undone, no charset decoding)
  std::string path;  // the same text: the name every other command takes
  std::optional<std::string> delimiter;  // nothing for NIL
  std::vector<std::string> flags;        // attributes in the server's order, the known ones in their fixed spelling
};

struct FolderStatus {
  std::uint32_t unseen = 0;
  std::uint32_t total = 0;
  // Absent when the server left it out of the STATUS answer.
  std::optional<std::uint32_t> uid_validity;
};

// LIST "" * to its completion. A completion other than OK is an error ("list: no response: …"): a listing cut
// short must never pass for the whole list, since the page replaces its folders with what it receives.
core::Task<core::Result<std::vector<FolderInfo>>> list_folders_session(Session& session);
// STATUS "folder" (UNSEEN MESSAGES); anything but OK fails with "status {folder}: {}".
core::Task<core::Result<FolderStatus>> folder_status_session(Session& session, std::string folder);

// The same through the account's pooled session.
core::Task<core::Result<std::vector<FolderInfo>>> list_folders(ConnectionPool& pool, ImapConfig config);
core::Task<core::Result<FolderStatus>> folder_status(ConnectionPool& pool, ImapConfig config, std::string folder);

}  // namespace pelory::imap
