#pragma once
// Storing one whole message in a folder with APPEND, in the account's pool slot: the page's message-file import
// (no flags) and the senders' Sent copy (\Seen). The bytes go as they are: no check that they are a message,
// no change of line endings, no internal date (the server stamps its own arrival time).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "imap/codec/codec.h"
#include "imap/session/config.h"
#include "imap/session/session.h"

namespace pelory::imap {

class ConnectionPool;

// The server's word on where the message went: [APPENDUID …] of UIDPLUS, or nothing when it named no UID.
using Appended = std::optional<codec::AppendUid>;

// `APPEND "folder" (flags…) {N}` with the content as a synchronising literal in the second part, so that nothing
// of the message is written before the server has agreed to take it. No flags give no flags text at all.
core::Result<codec::Command> append_command(std::string tag, std::string_view folder,
                                            std::span<const std::string> flags, std::string_view content);

// The session operation: the command line, the content after the continuation request, then the completion.
// Anything but OK, and every client failure, is "append to {folder}: {}".
core::Task<core::Result<Appended>> append_session(Session& session, std::string folder,
                                                  std::vector<std::string> flags, std::string_view content);

// append_session through the pool's slot of config. The content is kept for a possible second run.
core::Task<core::Result<Appended>> append_message(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                  std::string content, std::vector<std::string> flags);
// The same on the program's pool.
core::Task<core::Result<Appended>> append_message(ImapConfig config, std::string folder, std::string content,
                                                  std::vector<std::string> flags);

// imap_import_eml: the whole file at path read at once (Io error with the system's text, and no connection,
// when it cannot be read), then appended without flags.
core::Task<core::Status> import_eml(ConnectionPool& pool, ImapConfig config, std::string folder, std::string path);

}  // namespace pelory::imap
