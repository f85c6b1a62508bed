#pragma once
// The OAuth commands of the page.

namespace pelory::ipc {
class Registry;
}

namespace pelory::oauth {

// oauth_providers, oauth_sign_in, oauth_cancel_sign_in, oauth_keep, oauth_discard, oauth_forget,
// oauth_google_send_as.
void register_oauth_commands(ipc::Registry& registry);

}  // namespace pelory::oauth
