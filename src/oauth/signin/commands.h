#pragma once
// The OAuth commands of the page.

namespace pelory::ipc {
class Registry;
}

namespace pelory::oauth {

class TokenCache;
struct SignInSettings;

// oauth_providers, oauth_sign_in, oauth_cancel_sign_in, oauth_keep, oauth_discard, oauth_forget,
// oauth_google_send_as: on the process's token cache, the host's browser and window.
void register_oauth_commands(ipc::Registry& registry);
// The same on a cache and settings of the caller's (tests); the cache must outlive the registry.
void register_oauth_commands(ipc::Registry& registry, TokenCache& cache, const SignInSettings& settings);

}  // namespace pelory::oauth
