#pragma once
// The groups of IMAP commands, each registered by the file that implements it, all on one pool.

namespace pelory::ipc {
class Registry;
}

namespace pelory::imap {

class ConnectionPool;

// imap_fetch_message_body, imap_save_attachment, imap_save_raw_message.
void register_body_commands(ipc::Registry& registry, ConnectionPool& pool);
// imap_create_folder, imap_rename_folder, imap_delete_folder, imap_set_flags, imap_set_flags_bulk, imap_move_uid.
void register_change_commands(ipc::Registry& registry, ConnectionPool& pool);
// imap_fetch_matching, imap_unread_by_address.
void register_address_commands(ipc::Registry& registry, ConnectionPool& pool);
// imap_idle_start, imap_idle_stop.
void register_idle_commands(ipc::Registry& registry, ConnectionPool& pool);
// imap_import_eml.
void register_append_commands(ipc::Registry& registry, ConnectionPool& pool);

}  // namespace pelory::imap
