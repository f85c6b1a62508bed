/*
 * Defines the registration of the address command group, which adds no commands.
 */
#include "imap/command_groups.h"

namespace pelory::imap {

void register_address_commands(ipc::Registry&, ConnectionPool&) {}

}  // namespace pelory::imap
