/*
 * Creates, renames and deletes mailboxes with one tagged command each, run through run_checked so
 * that a refusal by the server comes back as an error naming the step and the folder. Rename and
 * delete first select INBOX on the same session and only then send their command. The pooled
 * versions wrap these session operations in a callable and hand it to the account's connection.
 */
#include "imap/ops/folder_changes.h"

#include <fmt/format.h>

#include "imap/ops/flags.h"
#include "imap/ops/messages.h"
#include "imap/ops/moves.h"
#include "imap/pool/pool.h"
#include "imap/session/exchange.h"

namespace pelory::imap {

namespace {

// Moves the selection off whatever folder the pooled session has open, so that it can be renamed or deleted.
core::Task<void> leave_selected_folder(Session& session) {
  // INBOX is the one mailbox name that IMAP itself reserves, so it is the natural place to go.
  auto selected = co_await select_folder(session, "INBOX");
  (void)selected;  // a refusal or an error here must not stop the change itself
}

}  // namespace

core::Task<core::Status> create_mailbox(Session& session, std::string name) {
  codec::CommandBuilder b(session.next_tag());
  b.word("CREATE").quoted(name);
  auto st = co_await run_checked(session, fmt::format("create {}", name), std::move(b));
  co_return st;
}

// The SELECT has to finish before RENAME is sent, and on this same session, since the selection
// belongs to the connection. The tag is drawn after it, so tags are used in the order they are
// taken.
core::Task<core::Status> rename_mailbox(Session& session, std::string from, std::string to) {
  co_await leave_selected_folder(session);
  codec::CommandBuilder b(session.next_tag());
  b.word("RENAME").quoted(from).quoted(to);
  auto st = co_await run_checked(session, fmt::format("rename {} -> {}", from, to), std::move(b));
  co_return st;
}

core::Task<core::Status> delete_mailbox(Session& session, std::string path) {
  co_await leave_selected_folder(session);
  codec::CommandBuilder b(session.next_tag());
  b.word("DELETE").quoted(path);
  auto st = co_await run_checked(session, fmt::format("delete {}", path), std::move(b));
  co_return st;
}

// The lambda keeps its own copy of the name and passes a copy on at each call, so the task does
// not depend on this function's argument and the operation can be called again.
core::Task<core::Status> create_folder(ConnectionPool& pool, ImapConfig config, std::string name) {
  SessionOperation<core::Unit> op = [name](Session& s) { return create_mailbox(s, name); };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

core::Task<core::Status> rename_folder(ConnectionPool& pool, ImapConfig config, std::string from, std::string to) {
  SessionOperation<core::Unit> op = [from, to](Session& s) { return rename_mailbox(s, from, to); };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

core::Task<core::Status> delete_folder(ConnectionPool& pool, ImapConfig config, std::string path) {
  SessionOperation<core::Unit> op = [path](Session& s) { return delete_mailbox(s, path); };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

}  // namespace pelory::imap
