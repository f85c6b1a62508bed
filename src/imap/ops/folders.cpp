/*
 * Asks the server for its folder list and for one folder's message counts. Each session operation
 * sends a single LIST or STATUS and gathers the untagged answers through a sink, which claims
 * those that belong to it and leaves the others to the session. What was gathered is returned only
 * once the command has succeeded. The pooled versions run the same operations on the account's
 * connection.
 */
#include "imap/ops/folders.h"

#include <fmt/format.h>

#include "imap/ops/messages.h"
#include "imap/pool/pool.h"
#include "imap/session/exchange.h"

namespace pelory::imap {

core::Task<core::Result<std::vector<FolderInfo>>> list_folders_session(Session& session) {
  codec::CommandBuilder cmd(session.next_tag());
  // An empty reference with "*" matches at every level of the hierarchy, where "%" would stop at
  // the delimiter.
  cmd.word("LIST").quoted("").word("*");
  std::vector<FolderInfo> folders;
  DataSink sink = [&folders](codec::Decoded& d) {
    auto* e = std::get_if<codec::ListEntry>(&d);
    if (!e) return Take::not_mine;
    FolderInfo f;
    f.name = std::move(e->name);
    // Copied from f.name after the move, since the entry's own name has been given up by then.
    f.path = f.name;
    f.delimiter = std::move(e->delimiter);
    f.flags.reserve(e->attributes.size());
    for (const std::string& a : e->attributes) f.flags.push_back(codec::list_attribute_text(a));
    folders.push_back(std::move(f));
    return Take::taken;
  };
  auto st = co_await run_checked(session, Step("list", "list item"), std::move(cmd), std::move(sink));
  // Entries gathered before the failure are dropped with the local list.
  if (!st) co_return std::move(st).error();
  co_return folders;
}

core::Task<core::Result<FolderStatus>> folder_status_session(Session& session, std::string folder) {
  // The folder open on this session may have been deleted and made anew since: opened again, its view is the
  // server's (with the new UIDVALIDITY). A failure here is left to STATUS to report.
  if (!folder.empty() && session.selected_mailbox() == folder) (void)co_await select_folder(session, folder, "status select");
  const std::string step = fmt::format("status {}", folder);
  codec::CommandBuilder cmd(session.next_tag());
  cmd.word("STATUS").quoted(folder).word("(UNSEEN MESSAGES UIDVALIDITY)");
  FolderStatus status;
  // The mailbox name must equal the one asked for, byte for byte; a status for another folder is
  // not taken.
  DataSink sink = [&status, &folder](codec::Decoded& d) {
    auto* s = std::get_if<codec::MailboxStatus>(&d);
    if (!s || s->mailbox != folder) return Take::not_mine;
    // Only the numbers present are overwritten. An answer with 12 messages and 3 unseen, followed
    // by one with just 2 unseen, gives total 12 and unseen 2. A count that never arrives stays 0.
    if (s->messages) status.total = *s->messages;
    if (s->unseen) status.unseen = *s->unseen;
    if (s->uid_validity) status.uid_validity = *s->uid_validity;
    return Take::taken;
  };
  auto st = co_await run_checked(session, Step(step, step), std::move(cmd), std::move(sink));
  if (!st) co_return std::move(st).error();
  co_return status;
}

core::Task<core::Result<std::vector<FolderInfo>>> list_folders(ConnectionPool& pool, ImapConfig config) {
  SessionOperation<std::vector<FolderInfo>> op = [](Session& s) { return list_folders_session(s); };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

// The folder is captured by value, so each run of the operation starts from the same name.
core::Task<core::Result<FolderStatus>> folder_status(ConnectionPool& pool, ImapConfig config, std::string folder) {
  SessionOperation<FolderStatus> op = [folder](Session& s) { return folder_status_session(s, folder); };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

}  // namespace pelory::imap
