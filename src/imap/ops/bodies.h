#pragma once
// Whole messages by UID: the raw bytes as the server stores them (fetched with BODY.PEEK[], so \Seen never
// changes), the parsed body for the reading pane, and saving the message or one attachment to a file.
#include <cstdint>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "imap/session/config.h"
#include "imap/session/session.h"
#include "parser/body.h"

namespace pelory::imap {

class ConnectionPool;

// Session operation: SELECT folder, then UID FETCH uid BODY.PEEK[]. Of the answers that carry a whole message
// (BODY[] or RFC822) the last one wins. Errors: "select {folder}: {}", "uid_fetch: {}" (not sent, refused, or
// the connection ended before the completion), "fetch item: {}" (an answer that could not be read), and
// "no body for UID {uid}" when the command completed without the message.
core::Task<core::Result<std::string>> fetch_raw_message(Session& session, std::string folder, std::uint32_t uid);

// fetch_raw_message through the pool; the account's slot is held for the fetch only.
core::Task<core::Result<std::string>> fetch_raw(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                std::uint32_t uid);

// The body for the reading pane: fetched, then parsed with no slot held.
core::Task<core::Result<parser::MessageBody>> fetch_message_body(ConnectionPool& pool, ImapConfig config,
                                                                 std::string folder, std::uint32_t uid);

// The same as the JSON text the command answers; the raw message is let go before the answer travels on.
core::Task<core::Result<std::string>> fetch_message_body_text(ConnectionPool& pool, ImapConfig config,
                                                             std::string folder, std::uint32_t uid);

// The message's bytes unchanged, written to dest_path (replacing a file that is there).
core::Task<core::Status> save_raw_message(ConnectionPool& pool, ImapConfig config, std::string folder,
                                          std::uint32_t uid, std::string dest_path);

// The contents of attachment number index of fetch_message_body's list, written to dest_path. Nothing is
// written when the fetch, the parse or the lookup fails.
core::Task<core::Status> save_attachment(ConnectionPool& pool, ImapConfig config, std::string folder,
                                         std::uint32_t uid, std::uint32_t index, std::string dest_path);

}  // namespace pelory::imap
