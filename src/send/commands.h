#pragma once
// The page's commands that send and then keep a Sent copy: smtp_send and resend_send.
#include "smtp/commands.h"

namespace pelory::ipc {
class Registry;
}

namespace pelory::send {

// The senders' settings are the SMTP commands' own.
void register_send_commands(ipc::Registry& registry, const smtp::CommandSettings& settings = {});

}  // namespace pelory::send
