#pragma once
// The IMAP commands of the page: thin bodies that decode their arguments, run one function of this subsystem
// and shape its answer, with the writers of those answers. The operations (ops/) take the pool or connector
// they use, so tests run them on their own.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async.h"
#include "core/result.h"
#include "imap/ops/address.h"
#include "imap/ops/folders.h"
#include "imap/ops/messages.h"
#include "imap/pool/pool.h"
#include "imap/session/config.h"
#include "imap/session/connect.h"
#include "parser/summary.h"

namespace pelory::ipc {
class Registry;
}

namespace pelory::imap {

core::Task<core::Status> test_imap_connection(Connector& connector, ImapConfig config);

// The answers' JSON, keys in their fixed order: name, path, delimiter, flags / unseen, total, uidValidity (when
// known) / {"summaries": […], "more": bool} / {"counts": […], "rest": n}.
nlohmann::ordered_json folder_info_json(const FolderInfo& folder);
nlohmann::ordered_json folders_json(const std::vector<FolderInfo>& folders);
nlohmann::ordered_json folder_status_json(const FolderStatus& status);
nlohmann::ordered_json match_page_json(const MatchPage& page);
nlohmann::ordered_json unread_by_address_json(const UnreadByAddress& counts);

// Every IMAP command of the page on the program's pool and connector.
void register_imap_commands(ipc::Registry& registry);
// The same commands on a pool of the caller's (tests).
void register_imap_commands(ipc::Registry& registry, ConnectionPool& pool);

}  // namespace pelory::imap
