#pragma once
#include "ipc/dispatcher.h"

namespace pelory::backup {

// backup_seal, backup_unseal, backup_write_file, backup_read_file: main-thread commands answering plain texts.
void register_backup_commands(ipc::Registry& registry);

}  // namespace pelory::backup
