#pragma once
// The two mail providers that sign in with OAuth 2.0, and the password marker that stands in the password field of
// an account signed in with one of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelory::oauth {

struct OAuthProvider {
  std::string key;           // "google", "microsoft": the marker's and the page's name of the provider
  std::string display_name;  // "Google", "Microsoft": the name every error text shows
  std::string authorize_endpoint;
  std::string token_endpoint;
  std::string scopes;          // separated by single blanks
  std::string required_scope;  // a sign-in without it is refused
  std::string loopback_host;   // put into the redirect URI (the listener itself is on 127.0.0.1)
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string smtp_host;
  std::uint16_t smtp_port = 465;
  bool smtp_starttls = false;  // true: STARTTLS on smtp_port; false: TLS from the first byte

  // Beside the row: what the maker registered with the provider, and the domains its sign-in is offered for.
  std::string client_id;
  std::optional<std::string> client_secret;  // Google only
  std::string domains;                       // comma list; empty: any address
};

struct ProviderTable {
  OAuthProvider google;
  OAuthProvider microsoft;
  std::string gmail_api_origin;  // scheme and host, no trailing slash

  // Exactly "google" or "microsoft"; any other text (also other letter cases, or with blanks) is none.
  const OAuthProvider* find(std::string_view key) const;
};

// The build's own table (the values of src/oauth/CMakeLists.txt).
const ProviderTable& build_providers();

// provider_from_key on the build's table.
const OAuthProvider* provider_from_key(std::string_view key);

struct OAuthMarker {
  const OAuthProvider* provider = nullptr;
  std::string cache_key;  // the account id in decimal, or "pending-" and a sign-in handle
};
using PasswordMarker = OAuthMarker;

inline constexpr std::string_view kMarkerPrefix = "\x01oauth:";

// 0x01 "oauth:" provider ":" key: the provider ends at the first ':' after "oauth:", the key is all the rest
// (possibly empty, possibly with ':'). Anything else is an ordinary password.
std::optional<OAuthMarker> parse_oauth_marker(std::string_view text, const ProviderTable& table);
std::optional<OAuthMarker> parse_oauth_marker(std::string_view text);  // the build's table
inline std::optional<OAuthMarker> parse_password_marker(std::string_view text) { return parse_oauth_marker(text); }

std::string make_oauth_marker(std::string_view provider_key, std::string_view cache_key);

// One item of a comma list: trimmed of white space, none when that leaves nothing, ASCII letters lower-cased.
std::optional<std::string> normalise_list_item(std::string_view item);

// The provider's domain list, split at ",", normalised, the empty items dropped (duplicates stay).
std::vector<std::string> provider_description(const OAuthProvider& provider);

// ProviderDescriptions: {"google": {"domains": [...]}, "microsoft": {"domains": [...]}}.
nlohmann::ordered_json provider_descriptions(const ProviderTable& table);

}  // namespace pelory::oauth
