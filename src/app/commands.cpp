/*
 * Fills the command registry by passing it to each area's registration function in turn, the core
 * commands first. Only the updater also receives a callback, through which it obtains its host
 * data.
 */
#include "app/commands.h"

#include "app/core_commands.h"
#include "app/state.h"
#include "backup/commands.h"
#include "cloud/commands.h"
#include "discover/commands.h"
#include "imap/commands.h"
#include "oauth/signin/commands.h"
#include "secrets/commands.h"
#include "send/commands.h"
#include "smtp/commands.h"
#include "updater/commands.h"

namespace pelory::app {

void register_all_commands(ipc::Registry& registry) {
  register_core_commands(registry);
  secrets::register_secrets_commands(registry);
  backup::register_backup_commands(registry);
  // Shared state is read when the callback runs, not at registration, so values set in between are
  // seen.
  updater::register_updater_commands(registry, [] {
    const SharedState& s = shared_state();
    return updater::UpdaterHost{s.exe, s.data_dir, s.request_exit};
  });
  discover::register_discover_commands(registry);
  cloud::register_cloud_commands(registry);
  imap::register_imap_commands(registry);
  smtp::register_smtp_commands(registry);
  send::register_send_commands(registry);
  oauth::register_oauth_commands(registry);
}

}  // namespace pelory::app
