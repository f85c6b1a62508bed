/*
 * Connects command names to the IMAP operations and shapes their results as JSON. A handler
 * decodes its arguments by key, awaits one operation and returns either that operation's error or
 * an answer, which is JSON null where success has nothing to report. Handlers reach the connection
 * pool or its connector through captured pointers, so both must outlive the registered handlers.
 * The two IDLE commands differ: they go through a shared manager and answer null once the awaited
 * call finishes.
 */
#include "imap/commands.h"

#include "imap/ops/address.h"
#include "imap/ops/append.h"
#include "imap/ops/bodies.h"
#include "imap/ops/flags.h"
#include "imap/ops/folder_changes.h"
#include "imap/ops/idle.h"
#include "imap/ops/messages.h"
#include "imap/ops/moves.h"
#include "imap/ops/unread_cache.h"
#include "ipc/dispatcher.h"

namespace pelory::imap {

namespace {

// The records keep their fixed key order up to the page.
ipc::Answer json_answer(nlohmann::ordered_json value) { return ipc::Answer(std::move(value)); }

}  // namespace

nlohmann::ordered_json folder_info_json(const FolderInfo& f) {
  nlohmann::ordered_json j;
  j["name"] = f.name;
  j["path"] = f.path;
  // Both branches are wrapped as JSON because the conditional operator needs one common type. A
  // folder without a delimiter still has the key, with the value null, so a reader can count on
  // its presence.
  j["delimiter"] = f.delimiter ? nlohmann::ordered_json(*f.delimiter) : nlohmann::ordered_json(nullptr);
  j["flags"] = f.flags;
  return j;
}

nlohmann::ordered_json folders_json(const std::vector<FolderInfo>& folders) {
  // Starting from an explicit array makes an empty folder list come out as []; a
  // default-constructed value would stay null when nothing is pushed.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const FolderInfo& f : folders) out.push_back(folder_info_json(f));
  return out;
}

nlohmann::ordered_json folder_status_json(const FolderStatus& s) {
  nlohmann::ordered_json j;
  j["unseen"] = s.unseen;
  j["total"] = s.total;
  // Unlike the folder delimiter, an unknown value here leaves the key out altogether, so a reader
  // tests for the key and not for null.
  if (s.uid_validity) j["uidValidity"] = *s.uid_validity;
  return j;
}

nlohmann::ordered_json match_page_json(const MatchPage& page) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The summaries are added as a JSON value because they sit inside a larger object. The plain
  // page commands below have no such wrapper and pass finished text instead.
  out["summaries"] = parser::summaries_to_json(page.summaries);
  out["more"] = page.more;
  return out;
}

nlohmann::ordered_json unread_by_address_json(const UnreadByAddress& counts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["counts"] = counts.counts;
  out["rest"] = counts.rest;
  return out;
}

// Takes the connector and not the pool, so the test goes through test_connection() and this
// function borrows nothing from the pool. The connector is held by reference across the await and
// must live until the task has finished.
core::Task<core::Status> test_imap_connection(Connector& connector, ImapConfig config) {
  auto st = co_await connector.test_connection(std::move(config));
  co_return st;
}

void register_imap_commands(ipc::Registry& registry) { register_imap_commands(registry, default_pool()); }

void register_imap_commands(ipc::Registry& r, ConnectionPool& pool) {
  // Each handler copies this pointer. The copy lives in the closure and not in the coroutine's
  // frame, so the closure must still exist when the coroutine body reads it. The arguments come by
  // value for the same reason: a reference parameter could dangle after a suspension.
  ConnectionPool* p = &pool;

  r.add_task("imap_test_connection", {"config"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto st = co_await test_imap_connection(p->connector(), std::move(config));
    // Failure leaves before any answer is built. The same test follows each awaited operation that
    // returns a result, and it must stay ahead of value() in the handlers that read one.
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

  // A trailing "?" marks a key that may be absent. Such keys are read with optional() and the
  // others with required(), so the list and the reads below it have to change together.
  r.add_task("imap_fetch_messages", {"config", "folder", "limit", "offset?", "uidValidity?"},
             [p](ipc::Args a) -> core::Task<ipc::Answer> {
               auto config = a.required<ImapConfig>("config");
               auto folder = a.required<std::string>("folder");
               auto limit = a.required<std::uint32_t>("limit");
               // An absent offset becomes 0, the start of the listing, whereas an absent
               // uidValidity is passed on as an empty optional, so the operation can tell "not
               // given" from a number.
               auto offset = a.optional<std::uint32_t>("offset").value_or(0);
               auto expected = a.optional<std::uint32_t>("uidValidity");
               // limit and offset have the same type, so exchanging them would compile; their
               // order must follow the operation's signature.
               auto page = co_await fetch_messages(*p, std::move(config), std::move(folder), limit, offset, expected);
               if (!page) co_return std::move(page).error();
               co_return ipc::JsonText{parser::summaries_json(page.value())};
             });

  // Has the same shape as the page command above but no offset, so a caller can set only how many
  // messages it wants, not where the page begins.
  r.add_task("imap_fetch_unread", {"config", "folder", "limit", "uidValidity?"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto folder = a.required<std::string>("folder");
    auto limit = a.required<std::uint32_t>("limit");
    auto expected = a.optional<std::uint32_t>("uidValidity");
    auto page = co_await fetch_unread(*p, std::move(config), std::move(folder), limit, expected);
    if (!page) co_return std::move(page).error();
    co_return ipc::JsonText{parser::summaries_json(page.value())};
  });

  // ---- bodies and saving ----

  r.add_task("imap_fetch_message_body", {"config", "folder", "uid"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto folder = a.required<std::string>("folder");
    auto uid = a.required<std::uint32_t>("uid");
    auto text = co_await fetch_message_body_text(*p, std::move(config), std::move(folder), uid);
    if (!text) co_return std::move(text).error();
    // The operation already delivers text, which is moved into the answer; a large body is neither
    // copied here nor built into a JSON tree.
    co_return ipc::JsonText{std::move(text).value()};
  });

  r.add_task("imap_save_attachment", {"config", "folder", "uid", "index", "destPath"},
             [p](ipc::Args a) -> core::Task<ipc::Answer> {
               auto config = a.required<ImapConfig>("config");
               auto folder = a.required<std::string>("folder");
               auto uid = a.required<std::uint32_t>("uid");
               auto index = a.required<std::uint32_t>("index");
               auto dest = a.required<std::string>("destPath");
               // uid selects the message and index the attachment within it. Both are 32-bit
               // numbers, so the compiler would not notice them being swapped.
               auto st = co_await save_attachment(*p, std::move(config), std::move(folder), uid, index,
                                                  std::move(dest));
               if (!st) co_return std::move(st).error();
               co_return nlohmann::ordered_json(nullptr);
             });

  r.add_task("imap_save_raw_message", {"config", "folder", "uid", "destPath"},
             [p](ipc::Args a) -> core::Task<ipc::Answer> {
               auto config = a.required<ImapConfig>("config");
               auto folder = a.required<std::string>("folder");
               auto uid = a.required<std::uint32_t>("uid");
               auto dest = a.required<std::string>("destPath");
               auto st = co_await save_raw_message(*p, std::move(config), std::move(folder), uid, std::move(dest));
               if (!st) co_return std::move(st).error();
               co_return nlohmann::ordered_json(nullptr);
             });

  // ---- folder changes, flags, moves ----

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
    // Old name first, new name second: both are plain strings, and reversing them would still
    // compile and ask for the opposite rename.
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
               // The mode is decoded straight into its enum, so the operation receives a FlagMode
               // and never handles the page's own spelling of it.
               auto mode = a.required<FlagMode>("mode");
               auto st = co_await set_flags(*p, std::move(config), std::move(folder), uid, std::move(flags), mode);
               if (!st) co_return std::move(st).error();
               co_return nlohmann::ordered_json(nullptr);
             });

  r.add_task("imap_set_flags_bulk", {"config", "folder", "uids", "flags", "mode"},
             [p](ipc::Args a) -> core::Task<ipc::Answer> {
               auto config = a.required<ImapConfig>("config");
               auto folder = a.required<std::string>("folder");
               // The whole list goes to the operation in a single call. Nothing here splits, sorts
               // or checks it, so an empty or repeating list arrives there as the page sent it.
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
    // The source folder precedes the destination, in the order of the key list. The answer is
    // null, so a caller learns that the move succeeded but gets no new UID from it.
    auto st = co_await move_uid(*p, std::move(config), std::move(folder), std::move(dest), uid);
    if (!st) co_return std::move(st).error();
    co_return nlohmann::ordered_json(nullptr);
  });

  // ---- per-address views ----

  r.add_task("imap_fetch_matching", {"config", "folder", "addresses", "field", "limit", "offset?", "uidValidity?"},
             [p](ipc::Args a) -> core::Task<ipc::Answer> {
               auto config = a.required<ImapConfig>("config");
               auto folder = a.required<std::string>("folder");
               auto addresses = a.required<std::vector<std::string>>("addresses");
               auto field = a.required<MatchField>("field");
               auto limit = a.required<std::uint32_t>("limit");
               auto offset = a.optional<std::uint32_t>("offset").value_or(0);
               auto expected = a.optional<std::uint32_t>("uidValidity");
               // The address list is moved, while the field and the three numbers are small values
               // passed by copy. The result holds a "more" marker beside the summaries, which is
               // why this page is an object and not a bare list.
               auto page = co_await fetch_matching(*p, std::move(config), std::move(folder), std::move(addresses),
                                                   field, limit, offset, expected);
               if (!page) co_return std::move(page).error();
               co_return ipc::Answer(match_page_json(page.value()));
             });

  r.add_task("imap_unread_by_address", {"config", "folder", "addresses"},
             [p](ipc::Args a) -> core::Task<ipc::Answer> {
               auto config = a.required<ImapConfig>("config");
               auto folder = a.required<std::string>("folder");
               auto addresses = a.required<std::vector<std::string>>("addresses");
               // The cache is fetched on each call and handed over as an argument, so the
               // operation itself does not depend on where the cache is kept.
               auto counts = co_await unread_by_address(*p, unread_cache(), std::move(config), std::move(folder),
                                                        std::move(addresses));
               if (!counts) co_return std::move(counts).error();
               co_return ipc::Answer(unread_by_address_json(counts.value()));
             });

  // ---- IDLE ----

  Connector* connector = &pool.connector();

  r.add_task("imap_idle_start", {"accountId", "config", "folder"}, [connector](ipc::Args a) -> core::Task<ipc::Answer> {
    auto account_id = a.required<std::int64_t>("accountId");
    auto config = a.required<ImapConfig>("config");
    auto folder = a.required<std::string>("folder");
    IdleRuntime runtime;
    runtime.connector = connector;
    // The hook is read at each start and not at registration, so a hook installed after the
    // commands were registered is still picked up by later starts.
    runtime.emit = idle_hooks().emit;
    // Shared ownership is moved into the call, which keeps the manager alive across the suspension
    // even if its other owners let go of it meanwhile.
    std::shared_ptr<IdleManager> manager = idle_manager();
    co_await imap_idle_start(std::move(manager), std::move(runtime), account_id, std::move(config), std::move(folder));
    co_return nlohmann::ordered_json(nullptr);
  });

  // Account and folder are enough to name what should stop, so no config is decoded and the
  // handler captures nothing. Both values must match those given at the start.
  r.add_task("imap_idle_stop", {"accountId", "folder"}, [](ipc::Args a) -> core::Task<ipc::Answer> {
    auto account_id = a.required<std::int64_t>("accountId");
    auto folder = a.required<std::string>("folder");
    std::shared_ptr<IdleManager> manager = idle_manager();
    co_await imap_idle_stop(std::move(manager), account_id, std::move(folder));
    co_return nlohmann::ordered_json(nullptr);
  });

  // ---- import ----

  r.add_task("imap_import_eml", {"config", "folder", "filePath"}, [p](ipc::Args a) -> core::Task<ipc::Answer> {
    auto config = a.required<ImapConfig>("config");
    auto folder = a.required<std::string>("folder");
    auto path = a.required<std::string>("filePath");
    // Only the path travels through this handler; opening and reading the file is left to the
    // operation, whose error is passed back like that of the other commands.
    auto st = co_await import_eml(*p, std::move(config), std::move(folder), std::move(path));
    if (!st) co_return std::move(st).error();
    co_return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace pelory::imap
