#pragma once
// Access tokens of the accounts that sign in with OAuth. Every IMAP and SMTP login hands its password and host to
// oauth_access_token: a plain password gets nothing back, the OAuth password marker an access token from the
// process's TokenCache, refreshed at the provider's token endpoint when the cached one is (nearly) spent.
//
// The cache keeps, per cache key, the last access token and, for a sign-in not yet kept by an account, its refresh
// token; a kept account's refresh token lives in the credential store under "oauth." and the account id. One
// asynchronous lock guards the whole cache and is held across a refresh (store read, token request, store write),
// so refreshes run one at a time and a login never sees a half-written state.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "http/client.h"
#include "core/async_mutex.h"
#include "oauth/providers.h"

namespace pelory::oauth {

inline constexpr std::chrono::seconds kValidityMargin{120};    // a token this close to its end is refreshed
inline constexpr std::chrono::seconds kDefaultLifetime{3600};  // when the answer gives no expires_in
inline constexpr std::chrono::seconds kLongestLifetime{10LL * 365 * 24 * 3600};  // bound for a huge expires_in
inline constexpr std::string_view kCredentialPrefix = "oauth.";
inline constexpr std::string_view kPendingPrefix = "pending-";

using Clock = std::chrono::steady_clock;

struct TokenCacheEntry {
  std::optional<std::string> refresh_token;  // pending sign-ins only
  std::optional<std::string> access_token;
  Clock::time_point expires_at{};  // meaningful while access_token is present
};

// What a token endpoint answers; every field optional, unknown ones ignored.
struct TokenAnswer {
  std::optional<std::string> access_token;
  std::optional<std::string> id_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> scope;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// Name/value pairs of a form, in order.
using Form = std::vector<std::pair<std::string, std::string>>;

struct Settings {
  ProviderTable providers;
  std::chrono::milliseconds request_timeout = std::chrono::seconds(20);  // each HTTP request, whole

  // The credential store; each blocks (the Secret Service) and runs on the blocking pool.
  std::function<core::Result<std::optional<std::string>>(const std::string& key)> load_credential;
  std::function<core::Status(const std::string& key, const std::string& value)> save_credential;
  std::function<core::Status(const std::string& key)> delete_credential;

  std::function<Clock::time_point()> clock;  // empty: the steady clock

  // Transport seams for tests.
  std::string ca_file;
  std::vector<std::string> connect_to;
  bool system_proxy = true;

  Clock::time_point now() const { return clock ? clock() : Clock::now(); }
};

// The build's providers, the credential store, and (in a test-settings build) trust in the test CA.
Settings production_settings();

// "Pelory/0.5.3" on the request.
http::Request with_app_user_agent(http::Request request);
// A request with the settings' time-out, trust and proxy choice, and the User-Agent.
http::Request base_request(const Settings& settings);

// "{} signed this account out. Sign in again in Settings > Accounts."
std::string signed_out_text(const OAuthProvider& provider);
// An "AADSTS" code leading the description (letters and digits up to the first other character), else the error.
std::string sign_in_error_detail(std::string_view error, const std::optional<std::string>& description);
// application/x-www-form-urlencoded: blanks as "+", bytes other than letters, digits and "*-._" percent-encoded.
std::string form_encode(const Form& form);
void form_append(std::string& out, std::string_view text);
// A JSON object fitting TokenAnswer; Http "error decoding response body" otherwise (also a known field twice).
core::Result<TokenAnswer> decode_token_answer(std::string_view body);

class TokenCache {
 public:
  explicit TokenCache(Settings settings);
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;

  std::shared_ptr<const Settings> settings() const;
  // Later calls use these; calls under way keep the ones they started with.
  void replace_settings(Settings settings);

  // Nothing for a plain password; the host rule, then token_for_key for a marker (on this cache's table).
  core::Task<core::Result<std::optional<std::string>>> access_token(std::string password, std::string host);
  core::Task<core::Result<std::string>> token_for_key(const OAuthProvider& provider, std::string key);
  // One POST to the provider's token endpoint; takes no lock.
  core::Task<core::Result<TokenAnswer>> post_token_request(const OAuthProvider& provider, Form form);

  // Under the lock: puts (replacing) or removes one entry.
  core::Task<void> put(std::string key, TokenCacheEntry entry);
  core::Task<void> remove(std::string key);
  // The pending sign-in becomes the account's: its refresh token into the store, its access token into the
  // account's entry. SignIn "The sign-in has expired. Sign in again." when there is no such pending sign-in.
  core::Task<core::Status> keep(std::string handle, std::int64_t account_id);
  core::Task<void> discard(std::string handle);
  // Drops the account's entry, then deletes its stored refresh token (after the lock is released).
  core::Task<core::Status> forget(std::int64_t account_id);
  // A copy of one entry (diagnostics and tests).
  core::Task<std::optional<TokenCacheEntry>> peek(std::string key);
  core::Task<std::vector<std::string>> keys();

 private:
  core::Task<std::optional<core::AsyncMutex::Guard>> lock();

  core::AsyncMutex lock_;
  std::map<std::string, TokenCacheEntry> entries_;  // only touched while lock_ is held
  mutable std::mutex settings_mutex_;
  std::shared_ptr<const Settings> settings_;
};

// The process's cache: created empty with production_settings() on first use, kept until the process ends.
TokenCache& token_cache();

// What the IMAP sign-in and the SMTP transport call for every login. Nothing at once for a plain password; for a
// marker the SignIn error "This account signs in with {}, so it only connects to {0}'s servers." unless the host
// (trimmed, ASCII case ignored) is the provider's IMAP or SMTP host; otherwise the account's access token.
core::Task<core::Result<std::optional<std::string>>> oauth_access_token(std::string password, std::string host);
// The access token of a cache key on the process's cache.
core::Task<core::Result<std::string>> oauth_token_for_key(const OAuthProvider& provider, std::string key);

#ifdef PELORY_OAUTH_TEST_SEAMS
// Test-settings builds only: a test process points the process's cache at loopback providers.
void use_process_settings(Settings settings);
#endif

}  // namespace pelory::oauth
