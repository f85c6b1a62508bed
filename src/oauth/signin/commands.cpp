#include "oauth/signin/commands.h"

namespace pelory::oauth {

void register_oauth_commands(ipc::Registry&) {}

}  // namespace pelory::oauth
