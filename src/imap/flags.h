#pragma once
// Adding, removing or replacing flags on messages of one folder by UID, in one UID STORE on the pooled session.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/json_decode.h"
#include "core/result.h"
#include "imap/config.h"
#include "imap/session.h"

namespace pelory::imap {

class ConnectionPool;

enum class FlagMode { Add, Remove, Replace };

std::string_view flag_mode_json_text(FlagMode mode);     // "add", "remove", "replace"
std::string_view flag_mode_display_name(FlagMode mode);  // "Add", "Remove", "Replace"
std::string_view flag_mode_store_item(FlagMode mode);    // "+FLAGS", "-FLAGS", "FLAGS"

// The store query "+FLAGS (\Seen $Junk)"; a flag that is no IMAP flag atom is refused ("validate: …").
core::Result<std::string> store_query(FlagMode mode, std::span<const std::string> flags);

// SELECT "folder", then UID STORE {uid_set} {query}. The store's answers are read to its completion and dropped,
// whatever its status: a server that turns the change down leaves the flags as they were, which the page shows
// again on its next listing. Only a failed SELECT ("select {folder}: {}") or a store that cannot be written
// ("uid_store: {}") fail.
core::Task<core::Status> store_flags_session(Session& session, std::string folder, std::string uid_set,
                                             std::string query);

// The whole change through the pool; an empty UID list succeeds without touching the network.
core::Task<core::Status> store_flags(ConnectionPool& pool, ImapConfig config, std::string folder,
                                     std::vector<std::uint32_t> uids, std::vector<std::string> flags, FlagMode mode);

// The two commands with their log lines (target pelory_lib::commands).
core::Task<core::Status> set_flags(ConnectionPool& pool, ImapConfig config, std::string folder, std::uint32_t uid,
                                   std::vector<std::string> flags, FlagMode mode);
core::Task<core::Status> set_flags_bulk(ConnectionPool& pool, ImapConfig config, std::string folder,
                                        std::vector<std::uint32_t> uids, std::vector<std::string> flags,
                                        FlagMode mode);

// The notation of the command log lines: "a\"b" with \\, \", \n, \r, \t, \0 and \u{…} for other control
// characters; ["a", "b"]; [12, 15].
std::string log_quoted(std::string_view text);
std::string log_quoted_list(std::span<const std::string> items);
std::string log_number_list(std::span<const std::uint32_t> numbers);

}  // namespace pelory::imap

namespace pelory::core {

// "add", "remove" or "replace" exactly, or a map of one such key with the value null.
template <>
struct Decoder<imap::FlagMode> {
  static imap::FlagMode decode(const nlohmann::json& v);
};

}  // namespace pelory::core
