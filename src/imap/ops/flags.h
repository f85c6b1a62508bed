#pragma once
// Adding, removing or replacing flags on messages of one folder by UID, with UID STORE on the pooled session.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/json_decode.h"
#include "core/result.h"
#include "imap/session/config.h"
#include "imap/session/session.h"

namespace pelory::imap {

class ConnectionPool;

enum class FlagMode { Add, Remove, Replace };

std::string_view flag_mode_json_text(FlagMode mode);     // "add", "remove", "replace"
std::string_view flag_mode_display_name(FlagMode mode);  // "Add", "Remove", "Replace"
std::string_view flag_mode_store_item(FlagMode mode);    // "+FLAGS", "-FLAGS", "FLAGS"

// The store query "+FLAGS (\Seen $Junk)"; a flag that is no IMAP flag atom is refused ("validate: …").
core::Result<std::string> store_query(FlagMode mode, std::span<const std::string> flags);

// The UIDs as UID sets for STORE: sorted, duplicates dropped, runs written as ranges ("3:7,9"), split so that no
// set is longer than max_bytes. A server turns away a line that is too long (Dovecot: "BAD Too long argument"),
// so "mark all read" on a large folder takes several commands.
std::vector<std::string> uid_set_chunks(std::vector<std::uint32_t> uids, std::size_t max_bytes = 4000);

// SELECT "folder", then one UID STORE {uid_set} {query} per set. The FETCH answers reporting the new flags are
// dropped. A failed SELECT ("select {folder}: {}"), a store that cannot be written or read, or one the server
// answers NO or BAD ("uid_store: {}") fail; sets stored before a failure stay stored.
core::Task<core::Status> store_flags_session(Session& session, std::string folder, std::vector<std::string> uid_sets,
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

}  // namespace pelory::imap

namespace pelory::core {

// "add", "remove" or "replace" exactly, or a map of one such key with the value null.
template <>
struct Decoder<imap::FlagMode> {
  static imap::FlagMode decode(const nlohmann::json& v);
};

}  // namespace pelory::core
