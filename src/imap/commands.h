#pragma once
// The IMAP commands of the page: thin bodies that decode their arguments, run one function of this subsystem
// and shape its answer. The functions take the pool (or connector) they use, so tests run them on their own.
#include <cstdint>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "imap/ops/folders.h"
#include "imap/pool/pool.h"
#include "imap/session/config.h"
#include "imap/session/connect.h"
#include "parser/summary.h"

namespace pelory::ipc {
class Registry;
}

namespace pelory::imap {

core::Task<core::Status> test_imap_connection(Connector& connector, ImapConfig config);
core::Task<core::Result<std::vector<FolderInfo>>> list_folders(ConnectionPool& pool, ImapConfig config);
core::Task<core::Result<FolderStatus>> folder_status(ConnectionPool& pool, ImapConfig config, std::string folder);
// Sorted: newest date first, undated last, ties in arrival order.
core::Task<core::Result<std::vector<parser::MessageSummary>>> fetch_messages(ConnectionPool& pool, ImapConfig config,
                                                                            std::string folder, std::uint32_t limit,
                                                                            std::uint32_t offset);
core::Task<core::Result<std::vector<parser::MessageSummary>>> fetch_unread(ConnectionPool& pool, ImapConfig config,
                                                                          std::string folder, std::uint32_t limit);

// Every IMAP command of the page on the program's pool and connector.
void register_imap_commands(ipc::Registry& registry);
// The same commands on a pool of the caller's (tests).
void register_imap_commands(ipc::Registry& registry, ConnectionPool& pool);

}  // namespace pelory::imap
