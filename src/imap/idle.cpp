#include "imap/command_groups.h"

namespace pelory::imap {

void register_idle_commands(ipc::Registry&, ConnectionPool&) {}

}  // namespace pelory::imap
