#pragma once
// Moving one message by UID to another folder of the same account: UID MOVE, or, when the server does not
// complete that with OK, UID COPY, UID STORE +FLAGS (\Deleted) and UID EXPUNGE of that one UID.
#include <cstdint>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "imap/session/config.h"
#include "imap/session/session.h"

namespace pelory::imap {

class ConnectionPool;

// On the signed-in session: SELECT "folder" ("select {folder}: {}"), then the move or its fallback. The move's
// own failure is never reported; the fallback fails on a copy that is not OK ("uid_copy: {}"), or on a store or
// expunge that cannot be written ("uid_store: {}", "uid_expunge: {}"), whose answers are otherwise not examined.
core::Task<core::Status> move_message(Session& session, std::string folder, std::string dest, std::uint32_t uid);

// The command with its log lines (target pelory_lib::commands), through the pool.
core::Task<core::Status> move_uid(ConnectionPool& pool, ImapConfig config, std::string folder, std::string dest,
                                  std::uint32_t uid);

}  // namespace pelory::imap
