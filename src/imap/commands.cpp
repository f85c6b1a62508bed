#include "imap/commands.h"

#include "imap/command_groups.h"
#include "imap/ops/messages.h"
#include "ipc/dispatcher.h"

namespace pelory::imap {

namespace {

using Summaries = std::vector<parser::MessageSummary>;

// The records keep their fixed key order up to the page.
ipc::Answer json_answer(nlohmann::ordered_json value) { return ipc::Answer(std::move(value)); }

}  // namespace

core::Task<core::Status> test_imap_connection(Connector& connector, ImapConfig config) {
  auto st = co_await connector.test_connection(std::move(config));
  co_return st;
}

core::Task<core::Result<std::vector<FolderInfo>>> list_folders(ConnectionPool& pool, ImapConfig config) {
  SessionOperation<std::vector<FolderInfo>> op = [](Session& s) { return list_folders_session(s); };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

core::Task<core::Result<FolderStatus>> folder_status(ConnectionPool& pool, ImapConfig config, std::string folder) {
  SessionOperation<FolderStatus> op = [folder](Session& s) { return folder_status_session(s, folder); };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

core::Task<core::Result<Summaries>> fetch_messages(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                   std::uint32_t limit, std::uint32_t offset) {
  SessionOperation<Summaries> op = [folder, limit, offset](Session& s) {
    return fetch_messages_session(s, folder, limit, offset);
  };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  if (r) parser::sort_summaries(r.value());
  co_return r;
}

core::Task<core::Result<Summaries>> fetch_unread(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                 std::uint32_t limit) {
  SessionOperation<Summaries> op = [folder, limit](Session& s) { return fetch_unread_session(s, folder, limit); };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  if (r) parser::sort_summaries(r.value());
  co_return r;
}

void register_imap_commands(ipc::Registry& registry) { register_imap_commands(registry, default_pool()); }

void register_imap_commands(ipc::Registry& r, ConnectionPool& pool) {
  ConnectionPool* p = &pool;

  r.add_task("imap_test_connection", {"config"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto st = co_await test_imap_connection(p->connector(), std::move(config));
    if (!st) co_return std::move(st).error();
    co_return nlohmann::ordered_json(nullptr);
  });

  r.add_task("imap_list_folders", {"config"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto folders = co_await list_folders(*p, std::move(config));
    if (!folders) co_return std::move(folders).error();
    co_return json_answer(folders_json(folders.value()));
  });

  r.add_task("imap_folder_status", {"config", "folder"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto folder = a.required<std::string>("folder");
    auto status = co_await folder_status(*p, std::move(config), std::move(folder));
    if (!status) co_return std::move(status).error();
    co_return json_answer(folder_status_json(status.value()));
  });

  r.add_task("imap_fetch_messages", {"config", "folder", "limit", "offset?"},
             [p](ipc::Args a) -> core::Task<ipc::Answer> {
               auto config = a.required<ImapConfig>("config");
               auto folder = a.required<std::string>("folder");
               auto limit = a.required<std::uint32_t>("limit");
               auto offset = a.optional<std::uint32_t>("offset").value_or(0);
               auto page = co_await fetch_messages(*p, std::move(config), std::move(folder), limit, offset);
               if (!page) co_return std::move(page).error();
               co_return ipc::JsonText{parser::summaries_json(page.value())};
             });

  r.add_task("imap_fetch_unread", {"config", "folder", "limit"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto folder = a.required<std::string>("folder");
    auto limit = a.required<std::uint32_t>("limit");
    auto page = co_await fetch_unread(*p, std::move(config), std::move(folder), limit);
    if (!page) co_return std::move(page).error();
    co_return ipc::JsonText{parser::summaries_json(page.value())};
  });

  register_body_commands(r, pool);
  register_change_commands(r, pool);
  register_address_commands(r, pool);
  register_idle_commands(r, pool);
  register_append_commands(r, pool);
}

}  // namespace pelory::imap
