#pragma once
// The browser sign-in to the cloud account: the service's start page opens in the system browser, a loopback
// listener waits for the browser to come back with a one-time ticket, and the ticket is redeemed together
// with the verifier (which never leaves the program otherwise) for a session. Separate from the OAuth sign-in:
// its own texts, its own cancel signal.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/settings.h"
#include "core/async.h"
#include "core/result.h"
#include "loopback/listener.h"

namespace pelory::cloud {

inline constexpr std::string_view kSignedInMessage = "You are signed in. You can close this tab and go back to Pelory.";
inline constexpr std::string_view kCancelledMessage = "Sign-in was cancelled. You can close this tab.";
inline constexpr std::string_view kFailedMessage =
    "Sign-in did not work. You can close this tab and try again in Pelory.";

// 32 bytes of the system's random source in URL-safe Base64 without padding: 43 characters; empty when the
// source cannot be read.
std::string make_verifier();
// Lower-case hex of the SHA-256 of the verifier text: 64 digits.
std::string challenge_for(std::string_view verifier);

// "{origin}/v1/web/start/{provider}?port={port}&challenge={challenge}"
std::string start_url(std::string_view origin, std::string_view provider, unsigned port, std::string_view challenge);

// What one request to the listener decides. refused: not "/pelory?…", answer 404 and keep waiting; otherwise the
// page of loopback::answer_page with the message.
struct LoopbackOutcome {
  bool refused = false;
  std::string ticket;                    // non-empty: signed in
  std::optional<core::AppError> failure;  // "cancelled" or "failed"
  std::string_view message;              // the page's message
};
// Values are taken raw (no percent-decoding), the first piece of each name counts, other names are ignored.
LoopbackOutcome decide_request(std::string_view target);

// Wakes every browser sign-in waiting at this moment with "cancelled"; nothing is kept for later ones.
void fire_cloud_cancel();

// The whole sign-in; answers the redemption's body (the session token already taken out and stored).
// Cloud errors "failed", "cancelled", "timeout", the accept error's text, and cloud_call's; Io when the
// listener cannot be set up.
core::Task<core::Result<nlohmann::ordered_json>> cloud_browser_sign_in(Settings settings, std::string provider);

}  // namespace pelory::cloud
