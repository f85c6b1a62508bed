#pragma once
// The page's commands for sending mail: the SMTP test, the Resend templates, one-click unsubscribe. The sends
// that keep a Sent copy are composed one level up (send/commands.h).
#include "smtp/resend.h"
#include "smtp/transport.h"
#include "smtp/unsubscribe.h"

namespace pelory::ipc {
class Registry;
}

namespace pelory::smtp {

// Where the commands connect and what they trust; the program uses the defaults, tests their own servers.
struct CommandSettings {
  TransportSettings transport;
  ResendSettings resend;
  UnsubscribeSettings unsubscribe;
};

void register_smtp_commands(ipc::Registry& registry);
void register_smtp_commands(ipc::Registry& registry, const CommandSettings& settings);

}  // namespace pelory::smtp
