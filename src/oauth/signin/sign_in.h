#pragma once
// The browser sign-in of a Google or Microsoft mailbox: authorization code with PKCE through the system browser
// and a loopback listener, the code exchanged at the token endpoint, the granted scope and the tokens checked, and
// the new access token proven by a real IMAP and SMTP login before the sign-in is held as pending in the token
// cache (under "pending-" and a random handle) for the page to keep or discard.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/async.h"
#include "core/result.h"
#include "imap/session/connect.h"
#include "loopback/host_hooks.h"
#include "loopback/listener.h"
#include "oauth/token.h"
#include "smtp/transport.h"

namespace pelory::oauth {

inline constexpr std::string_view kSignedInMessage = "You are signed in. You can close this tab and go back to Pelory.";
inline constexpr std::string_view kCancelledMessage = "Sign-in was canceled. You can close this tab.";
inline constexpr std::string_view kFailedMessage =
    "Sign-in did not work. You can close this tab and try again in Pelory.";

struct SignInResult {
  std::string handle;  // 22 characters
  std::string email;
};
nlohmann::ordered_json sign_in_result_json(const SignInResult& result);  // {"handle", "email"}

struct SignInSettings {
  loopback::OpenUrl open_url;
  loopback::RaiseWindow raise_main_window;

  loopback::WaitLimits limits;  // 300 s for the browser, 5 s for each read of the listener

  imap::Connector* connector = nullptr;  // the IMAP proof; null: the program's connector
  smtp::TransportSettings smtp;          // the SMTP proof
};

// The host hooks (loopback::set_host_hooks) as set at the moment of each call (no opener set: the browser cannot
// be opened).
SignInSettings production_sign_in_settings();

// The signed-in address the id token names: none without a payload that decodes, when email_verified is false,
// or when neither "email" nor "preferred_username" holds an address.
std::optional<std::string> email_from_id_token(std::string_view id_token);

// The authorization URL of one attempt; SignIn "Could not start the sign-in: {}" when the endpoint is no URL.
core::Result<std::string> authorization_url(const OAuthProvider& provider, const std::string& redirect_uri,
                                            const std::string& challenge, const std::string& state,
                                            const std::optional<std::string>& learned_email,
                                            const std::optional<std::string>& login_hint);

// The parameters of a request target: its query, form-decoded (the last value of a name counts), when the target's
// path is exactly "/"; none otherwise.
std::optional<std::map<std::string, std::string>> target_parameters(std::string_view target);

// What a request to the listener of an attempt with this state decides.
loopback::RequestDecision decide_request(std::string_view target, std::string_view state,
                                         const OAuthProvider& provider);

// Wakes every sign-in that is waiting for its browser at this moment with "cancelled".
void fire_oauth_cancel();
loopback::CancelSignal& oauth_cancel_signal();

// The whole sign-in on the given cache (the program uses token_cache()).
core::Task<core::Result<SignInResult>> oauth_sign_in(TokenCache& cache, SignInSettings settings, std::string provider,
                                                     std::optional<std::string> login_hint);

}  // namespace pelory::oauth
