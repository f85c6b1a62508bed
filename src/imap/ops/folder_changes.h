#pragma once
// Creating, renaming and deleting mailboxes, as session operations and as pooled commands. Names are full server
// names, sent quoted and otherwise unchanged. Failures keep the server's response code and text, which the page
// reads to tell a folder that is already gone.
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "imap/session/config.h"
#include "imap/session/session.h"

namespace pelory::imap {

class ConnectionPool;

// CREATE "name"; anything but OK is "create {name}: {}".
core::Task<core::Status> create_mailbox(Session& session, std::string name);
// SELECT "INBOX" (its outcome ignored: it only moves the selection off the folder), then RENAME "from" "to";
// anything but OK is "rename {from} -> {to}: {}".
core::Task<core::Status> rename_mailbox(Session& session, std::string from, std::string to);
// SELECT "INBOX" (outcome ignored), then DELETE "path"; anything but OK is "delete {path}: {}".
core::Task<core::Status> delete_mailbox(Session& session, std::string path);

core::Task<core::Status> create_folder(ConnectionPool& pool, ImapConfig config, std::string name);
core::Task<core::Status> rename_folder(ConnectionPool& pool, ImapConfig config, std::string from, std::string to);
core::Task<core::Status> delete_folder(ConnectionPool& pool, ImapConfig config, std::string path);

}  // namespace pelory::imap
