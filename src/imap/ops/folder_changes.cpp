#include "imap/ops/folder_changes.h"

#include <fmt/format.h>

#include "imap/command_groups.h"
#include "imap/ops/flags.h"
#include "imap/ops/messages.h"
#include "imap/ops/moves.h"
#include "imap/pool/pool.h"
#include "imap/session/step_error.h"
#include "ipc/dispatcher.h"

namespace pelory::imap {

namespace {

// One command that must end with OK. A name the builder refuses fails here, before anything is written.
core::Task<core::Status> run_checked(Session& session, std::string step, codec::CommandBuilder builder) {
  auto cmd = builder.build();
  if (!cmd) co_return step_error(step, cmd.error());
  auto reply = co_await session.run(std::move(cmd).value());
  if (!reply) co_return step_error(step, reply.error());
  if (auto refused = reply->refusal()) co_return step_error(step, *refused);
  co_return core::ok_status();
}

// Moves the selection off whatever folder the pooled session has open, so that it can be renamed or deleted.
core::Task<void> leave_selected_folder(Session& session) {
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

void register_change_commands(ipc::Registry& r, ConnectionPool& pool) {
  ConnectionPool* p = &pool;

  r.add_task("imap_create_folder", {"config", "name"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto name = a.required<std::string>("name");
    auto st = co_await create_folder(*p, std::move(config), std::move(name));
    if (!st) co_return std::move(st).error();
    co_return nlohmann::ordered_json(nullptr);
  });

  r.add_task("imap_rename_folder", {"config", "from", "to"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto from = a.required<std::string>("from");
    auto to = a.required<std::string>("to");
    auto st = co_await rename_folder(*p, std::move(config), std::move(from), std::move(to));
    if (!st) co_return std::move(st).error();
    co_return nlohmann::ordered_json(nullptr);
  });

  r.add_task("imap_delete_folder", {"config", "path"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto path = a.required<std::string>("path");
    auto st = co_await delete_folder(*p, std::move(config), std::move(path));
    if (!st) co_return std::move(st).error();
    co_return nlohmann::ordered_json(nullptr);
  });

  r.add_task("imap_set_flags", {"config", "folder", "uid", "flags", "mode"},
             [p](ipc::Args a) -> core::Task<ipc::Answer> {
               auto config = a.required<ImapConfig>("config");
               auto folder = a.required<std::string>("folder");
               auto uid = a.required<std::uint32_t>("uid");
               auto flags = a.required<std::vector<std::string>>("flags");
               auto mode = a.required<FlagMode>("mode");
               auto st = co_await set_flags(*p, std::move(config), std::move(folder), uid, std::move(flags), mode);
               if (!st) co_return std::move(st).error();
               co_return nlohmann::ordered_json(nullptr);
             });

  r.add_task("imap_set_flags_bulk", {"config", "folder", "uids", "flags", "mode"},
             [p](ipc::Args a) -> core::Task<ipc::Answer> {
               auto config = a.required<ImapConfig>("config");
               auto folder = a.required<std::string>("folder");
               auto uids = a.required<std::vector<std::uint32_t>>("uids");
               auto flags = a.required<std::vector<std::string>>("flags");
               auto mode = a.required<FlagMode>("mode");
               auto st = co_await set_flags_bulk(*p, std::move(config), std::move(folder), std::move(uids),
                                                 std::move(flags), mode);
               if (!st) co_return std::move(st).error();
               co_return nlohmann::ordered_json(nullptr);
             });

  r.add_task("imap_move_uid", {"config", "folder", "destFolder", "uid"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto folder = a.required<std::string>("folder");
    auto dest = a.required<std::string>("destFolder");
    auto uid = a.required<std::uint32_t>("uid");
    auto st = co_await move_uid(*p, std::move(config), std::move(folder), std::move(dest), uid);
    if (!st) co_return std::move(st).error();
    co_return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace pelory::imap
