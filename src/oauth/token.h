#pragma once
// What the mail logins ask of the sign-in: the access token for an account that signs in with OAuth. The password
// field of such an account holds the OAuth password marker instead of a password.
#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"

namespace pelory::oauth {

struct Provider {
  std::string_view key;           // "google", "microsoft"
  std::string_view display_name;  // "Google", "Microsoft"
  std::string_view imap_host;
  std::string_view smtp_host;
};

// The providers, in a fixed order.
const Provider* find_provider(std::string_view key);

struct PasswordMarker {
  const Provider* provider = nullptr;
  std::string cache_key;  // the account id in decimal, or "pending-" and a handle
};

// 0x01 "oauth:" provider ":" cache key. The provider ends at the first ':' after "oauth:"; any other text, or an
// unknown provider, is no marker (a plain password).
std::optional<PasswordMarker> parse_password_marker(std::string_view password);

// Nothing at once for a plain password. For a marker: the SignIn error "This account signs in with {}, so it only
// connects to {0}'s servers." when host (trimmed, ASCII case ignored) is neither of the provider's mail hosts;
// otherwise the account's access token.
core::Task<core::Result<std::optional<std::string>>> oauth_access_token(std::string password, std::string host);

}  // namespace pelory::oauth
