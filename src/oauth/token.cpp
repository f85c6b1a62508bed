/*
 * Hands out OAuth access tokens from a cache in memory and renews them over HTTP. A login's
 * password is first read as a marker; if it is one, its host is checked and its cache key looked
 * up, and a token with too little life left is renewed with a refresh token from the entry or the
 * credential store. The helpers at the top build the form, send nothing themselves, and turn the
 * JSON answer into fields or an error. Sign-ins enter through put, and then keep moves them to an
 * account or discard drops them.
 */
#include "oauth/token.h"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/run_elsewhere.h"
#include "secrets/credential_store.h"

namespace pelory::oauth {

namespace {



// Plain ASCII ranges, independent of the locale: bytes of multi-byte UTF-8 characters never match,
// whether char is signed or not.
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

core::AppError decoding_error() { return core::AppError::http("error decoding response body"); }

// A text member: absent or null is none, a string its value, anything else a decoding error.
bool read_text(const nlohmann::json& obj, const char* name, std::optional<std::string>& out) {
  auto it = obj.find(name);
  // Out is left untouched here, so a field that starts empty stays empty and the caller can tell
  // it from an empty string.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

Clock::time_point expiry_after(Clock::time_point now, std::optional<std::uint64_t> expires_in) {
  std::chrono::seconds life = kDefaultLifetime;
  // The bound is applied while the value is still unsigned. An expires_in of 2^64-1 becomes
  // 315360000 seconds; cast first, it would turn into -1 and the token would count as expired at
  // once. The bound also keeps the addition to now from overflowing.
  if (expires_in) life = std::chrono::seconds(std::int64_t(std::min<std::uint64_t>(*expires_in, kLongestLifetime.count())));
  return now + life;
}

// Account 7 has the cache key "7" and the store key "oauth.7".
std::string credential_key(std::string_view cache_key) { return std::string(kCredentialPrefix) + std::string(cache_key); }

}  // namespace

Settings production_settings() {
  // The clock is not set here, so now() falls back to the steady clock, which changes of the
  // system time do not move.
  Settings s;
  s.providers = build_providers();
  s.load_credential = [](const std::string& key) { return secrets::credential_load(key); };
  s.save_credential = [](const std::string& key, const std::string& value) {
    return secrets::credential_save(key, value);
  };
  s.delete_credential = [](const std::string& key) { return secrets::credential_delete(key); };
#ifdef PELORY_OAUTH_TEST_CA
  // A test-settings build only: loopback providers present the test CA's certificate.
  s.ca_file = PELORY_OAUTH_TEST_CA;
#endif
  return s;
}

http::Request with_app_user_agent(http::Request request) {
  request.user_agent = std::string(PELORY_PRODUCT_NAME) + "/" + PELORY_VERSION;
  return request;
}

// Method, URL, headers and body are left for the caller to fill in.
http::Request base_request(const Settings& settings) {
  http::Request r;
  r.total_timeout = settings.request_timeout;
  r.ca_file = settings.ca_file;
  r.connect_to = settings.connect_to;
  r.system_proxy = settings.system_proxy;
  return with_app_user_agent(std::move(r));
}

std::string signed_out_text(const OAuthProvider& provider) {
  return fmt::format("{} signed this account out. Sign in again in Settings > Accounts.", provider.display_name);
}

// For example, "AADSTS50011: The redirect..." gives "AADSTS50011". The run must have at least
// seven characters, so a bare "AADSTS" does not count, and a run such as "AADSTS50x" has a
// non-digit after the prefix; both fall back to the error.
std::string sign_in_error_detail(std::string_view error, const std::optional<std::string>& description) {
  if (description) {
    std::size_t n = 0;
    while (n < description->size() && is_alnum((*description)[n])) ++n;
    std::string_view run(description->data(), n);
    if (run.size() >= 7 && run.substr(0, 6) == "AADSTS") {
      bool digits = true;
      for (char c : run.substr(6)) digits = digits && c >= '0' && c <= '9';
      if (digits) return std::string(run);
    }
  }
  return std::string(error);
}

void form_append(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The loop variable must be unsigned: the shift then gives 0 to 15, while a negative char would
  // index outside kHex. The text "a b&é" in UTF-8 becomes "a+b%26%C3%A9".
  for (unsigned char c : text) {
    if (is_alnum(char(c)) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

std::string form_encode(const Form& form) {
  std::string out;
  for (const auto& [name, value] : form) {
    if (!out.empty()) out += '&';
    form_append(out, name);
    out += '=';
    form_append(out, value);
  }
  return out;
}

core::Result<TokenAnswer> decode_token_answer(std::string_view body) {
  static const std::set<std::string, std::less<>> kKnown = {"access_token", "id_token", "refresh_token", "expires_in",
                                                            "scope",        "error",    "error_description"};
  std::set<std::string, std::less<>> seen;
  bool twice = false;
  // The JSON parser silently accepts a repeated name, so the callback watches the keys as they are
  // read. Depth 1 means the members of the outermost object; the same name inside a nested object
  // is not counted, nor is a repeated name outside kKnown.
  nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (kKnown.count(k) && !seen.insert(k).second) twice = true;
    }
    return true;
  };
  // The last argument turns exceptions off: malformed text yields a discarded value, which the
  // next line tests.
  nlohmann::json v = nlohmann::json::parse(body.begin(), body.end(), watch, false);
  if (v.is_discarded() || twice || !v.is_object()) return decoding_error();
  TokenAnswer a;
  if (!read_text(v, "access_token", a.access_token) || !read_text(v, "id_token", a.id_token) ||
      !read_text(v, "refresh_token", a.refresh_token) || !read_text(v, "scope", a.scope) ||
      !read_text(v, "error", a.error) || !read_text(v, "error_description", a.error_description))
    return decoding_error();
  if (auto it = v.find("expires_in"); it != v.end() && !it->is_null()) {
    // Only a non-negative JSON integer passes; -1, 3600.0 and the string "3600" are all decoding
    // errors.
    if (!it->is_number_unsigned()) return decoding_error();
    a.expires_in = it->get<std::uint64_t>();
  }
  return a;
}

// ---- TokenCache -------------------------------------------------------------------------------------------------

TokenCache::TokenCache(Settings settings) : settings_(std::make_shared<const Settings>(std::move(settings))) {}

// Callers hold the returned pointer for their whole run, so a snapshot stays alive after
// replace_settings has swapped in another.
std::shared_ptr<const Settings> TokenCache::settings() const {
  std::lock_guard g(settings_mutex_);
  return settings_;
}

void TokenCache::replace_settings(Settings settings) {
  auto next = std::make_shared<const Settings>(std::move(settings));
  std::lock_guard g(settings_mutex_);
  settings_ = std::move(next);
}

// The result can be empty, which callers that report errors treat as a cancelled wait. The lock is
// held for as long as the returned guard lives.
core::Task<std::optional<core::AsyncMutex::Guard>> TokenCache::lock() {
  auto locking = lock_.lock();
  std::optional<core::AsyncMutex::Guard> g = co_await std::move(locking);
  co_return g;
}

core::Task<core::Result<std::optional<std::string>>> TokenCache::access_token(std::string password,
                                                                              std::string host) {
  // Held across the await below, so the provider table used for the marker outlives a concurrent
  // replace_settings.
  auto s = settings();
  auto marker = parse_oauth_marker(password, s->providers);
  if (!marker) co_return std::optional<std::string>();
  const OAuthProvider& p = *marker->provider;
  std::string_view h = core::ascii_trim(host);
  // This comes before token_for_key, so a refused host causes no wait for the lock and no refresh,
  // and gets no token.
  if (!core::ascii_iequal(h, p.imap_host) && !core::ascii_iequal(h, p.smtp_host))
    co_return core::AppError::sign_in(
        fmt::format("This account signs in with {0}, so it only connects to {0}'s servers.", p.display_name));
  auto getting = token_for_key(p, std::move(marker->cache_key));
  core::Result<std::string> token = co_await std::move(getting);
  if (!token.ok()) co_return std::move(token).error();
  co_return std::optional<std::string>(std::move(token).value());
}

// The guard lives until the return, so of two logins that find the same token spent, the second
// waits and then takes the token the first one fetched. The provider is taken by reference and
// must outlive the task.
core::Task<core::Result<std::string>> TokenCache::token_for_key(const OAuthProvider& provider, std::string key) {
  auto s = settings();
  auto guard = co_await lock();
  if (!guard) co_return core::AppError::io("the token lookup was cancelled");

  TokenCacheEntry& entry = entries_[key];  // a missing key gets an empty entry, which stays when the refresh fails
  // The time is read after the wait for the lock. A token granted for 3600 seconds is reused until
  // 3480 seconds have passed; at exactly 3480 the comparison fails and it is refreshed.
  if (entry.access_token && entry.expires_at > s->now() + kValidityMargin) co_return *entry.access_token;

  std::string refresh;
  const bool from_entry = entry.refresh_token.has_value();
  if (from_entry) {
    refresh = *entry.refresh_token;
  } else if (key.rfind(kPendingPrefix, 0) == 0) {
    // A pending sign-in has nothing in the credential store, so without a refresh token in its
    // entry there is nowhere else to look.
    co_return core::AppError::sign_in(signed_out_text(provider));
  } else {
    const std::string ckey = credential_key(key);
    // The captures are references into this coroutine's frame, which stays in place while it waits
    // for the blocking call.
    auto load = [&s, &ckey]() -> core::Result<std::optional<std::string>> {
      if (!s->load_credential) return std::optional<std::string>();
      return s->load_credential(ckey);
    };
    auto loading = core::run_blocking(load);
    core::Result<std::optional<std::string>> stored = co_await std::move(loading);
    if (!stored.ok()) co_return std::move(stored).error();
    // An empty stored value counts as none: keep writes one when the sign-in brought no refresh
    // token.
    if (!stored.value() || stored.value()->empty()) co_return core::AppError::sign_in(signed_out_text(provider));
    refresh = std::move(*stored.value());
  }

  Form form{{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", provider.client_id}};
  if (provider.client_secret) form.emplace_back("client_secret", *provider.client_secret);
  auto posting = post_token_request(provider, std::move(form));
  core::Result<TokenAnswer> answer = co_await std::move(posting);
  if (!answer.ok()) {
    secrets::wipe(refresh);
    co_return std::move(answer).error();
  }
  TokenAnswer& a = answer.value();
  // An answer with neither an error nor an access token is treated like a revoked sign-in.
  if (!a.access_token) {
    secrets::wipe(refresh);
    co_return core::AppError::sign_in(signed_out_text(provider));
  }

  // The map is only changed under the lock, so the reference taken above is still the entry.
  if (a.refresh_token && !a.refresh_token->empty() && *a.refresh_token != refresh) {
    // A changed refresh token goes back to where the old one came from: into the entry for a
    // pending sign-in, into the store for a kept account. The store write comes before the entry
    // is updated, so when it fails the call returns that error and the entry keeps its earlier
    // access token.
    if (entry.refresh_token) {
      entry.refresh_token = *a.refresh_token;
    } else {
      const std::string ckey = credential_key(key);
      const std::string& rotated = *a.refresh_token;
      auto save = [&s, &ckey, &rotated]() -> core::Status {
        if (!s->save_credential) return core::AppError::config("keyring set: no credential store");
        return s->save_credential(ckey, rotated);
      };
      auto saving = core::run_blocking(save);
      core::Status saved = co_await std::move(saving);
      if (!saved.ok()) {
        secrets::wipe(refresh);
        co_return std::move(saved).error();
      }
      log::info(log::kOauth, "the refresh token of {} was rotated", key);
    }
  }
  secrets::wipe(refresh);
  // Copied into the entry first, because the return below moves the string out of the answer.
  entry.access_token = *a.access_token;
  entry.expires_at = expiry_after(s->now(), a.expires_in);
  co_return std::move(*a.access_token);
}

core::Task<core::Result<TokenAnswer>> TokenCache::post_token_request(const OAuthProvider& provider, Form form) {
  auto s = settings();
  http::Request req = base_request(*s);
  req.method = "POST";
  req.url = provider.token_endpoint;
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  req.body = form_encode(form);
  // The form was taken by value so that its values can be wiped here, once they are encoded into
  // the body.
  for (auto& [name, value] : form) secrets::wipe(value);
  auto fetching = http::fetch(std::move(req));
  core::Result<http::Response> response = co_await std::move(fetching);
  if (!response.ok()) co_return std::move(response).error();
  // The HTTP status is not consulted: OAuth servers put an error member in the JSON body, and that
  // decides. The decoded fields are copies, so the body can be wiped right after.
  core::Result<TokenAnswer> decoded = decode_token_answer(response.value().body);
  secrets::wipe(response.value().body);
  if (!decoded.ok()) co_return std::move(decoded).error();
  TokenAnswer& a = decoded.value();
  if (a.error) {
    log::warn(log::kOauth, "the token endpoint of {} answered {}", provider.display_name, *a.error);
    // The code for a refresh token or authorization code that is expired, revoked or otherwise not
    // accepted; only a new sign-in helps, so the text says that instead of naming the code.
    if (*a.error == "invalid_grant") co_return core::AppError::sign_in(signed_out_text(provider));
    co_return core::AppError::sign_in(fmt::format("{} sign-in failed ({}).", provider.display_name,
                                                  sign_in_error_detail(*a.error, a.error_description)));
  }
  co_return std::move(decoded);
}

core::Task<void> TokenCache::put(std::string key, TokenCacheEntry entry) {
  auto guard = co_await lock();
  entries_[std::move(key)] = std::move(entry);
}

core::Task<void> TokenCache::remove(std::string key) {
  auto guard = co_await lock();
  entries_.erase(key);
}

// The pending entry leaves the map before the store is written, so a handle works once: a second
// call, or one after a failed save, reports an expired sign-in. The lock is held across the write,
// so no login looks up the account's entry in between.
core::Task<core::Status> TokenCache::keep(std::string handle, std::int64_t account_id) {
  auto s = settings();
  auto guard = co_await lock();
  if (!guard) co_return core::AppError::io("the token lookup was cancelled");
  auto it = entries_.find(std::string(kPendingPrefix) + handle);
  if (it == entries_.end()) co_return core::AppError::sign_in("The sign-in has expired. Sign in again.");
  TokenCacheEntry pending = std::move(it->second);
  entries_.erase(it);

  const std::string account_key = std::to_string(account_id);
  const std::string ckey = credential_key(account_key);
  const std::string refresh = pending.refresh_token.value_or("");
  auto save = [&s, &ckey, &refresh]() -> core::Status {
    if (!s->save_credential) return core::AppError::config("keyring set: no credential store");
    return s->save_credential(ckey, refresh);
  };
  auto saving = core::run_blocking(save);
  core::Status saved = co_await std::move(saving);
  if (pending.refresh_token) secrets::wipe(*pending.refresh_token);
  if (!saved.ok()) co_return std::move(saved).error();

  // The refresh token is left out on purpose: with one in the entry, token_for_key would use it
  // instead of the store and keep later rotations in memory only. An earlier entry of the account
  // is replaced.
  TokenCacheEntry kept;
  kept.access_token = std::move(pending.access_token);
  kept.expires_at = pending.expires_at;
  entries_[account_key] = std::move(kept);
  log::info(log::kOauth, "a sign-in was kept for account {}", account_id);
  co_return core::ok_status();
}

// Nothing has to be deleted from the store, since a pending refresh token is held only in its
// entry. An unknown handle changes nothing.
core::Task<void> TokenCache::discard(std::string handle) {
  auto guard = co_await lock();
  entries_.erase(std::string(kPendingPrefix) + handle);
}

core::Task<core::Status> TokenCache::forget(std::int64_t account_id) {
  auto s = settings();
  const std::string account_key = std::to_string(account_id);
  {
    auto guard = co_await lock();
    entries_.erase(account_key);
  }
  const std::string ckey = credential_key(account_key);
  auto del = [&s, &ckey]() -> core::Status {
    // Without a delete function there is nothing to remove, so this succeeds, whereas a missing
    // save function is an error in keep.
    if (!s->delete_credential) return core::ok_status();
    return s->delete_credential(ckey);
  };
  auto deleting = core::run_blocking(del);
  core::Status deleted = co_await std::move(deleting);
  co_return deleted;
}

core::Task<std::optional<TokenCacheEntry>> TokenCache::peek(std::string key) {
  auto guard = co_await lock();
  auto it = entries_.find(key);
  if (it == entries_.end()) co_return std::nullopt;
  // Returned as a copy, because the entry may change as soon as the guard is gone.
  co_return it->second;
}

core::Task<std::vector<std::string>> TokenCache::keys() {
  auto guard = co_await lock();
  std::vector<std::string> out;
  // The order is that of the strings, so "10" comes before "2", and pending keys follow the
  // account numbers.
  for (const auto& [key, entry] : entries_) out.push_back(key);
  co_return out;
}

// ---- the process's cache ----------------------------------------------------------------------------------------

TokenCache& token_cache() {
  // A local static is initialized once even when several threads make the first call together.
  static TokenCache cache(production_settings());
  return cache;
}

core::Task<core::Result<std::optional<std::string>>> oauth_access_token(std::string password, std::string host) {
  // A plain password is answered at once, without touching the cache.
  if (password.size() < kMarkerPrefix.size() || password.compare(0, kMarkerPrefix.size(), kMarkerPrefix) != 0)
    co_return std::optional<std::string>();
  // The prefix alone does not make a marker; text that has it but does not parse still comes back
  // as nothing.
  auto getting = token_cache().access_token(std::move(password), std::move(host));
  core::Result<std::optional<std::string>> r = co_await std::move(getting);
  co_return r;
}

core::Task<core::Result<std::string>> oauth_token_for_key(const OAuthProvider& provider, std::string key) {
  auto getting = token_cache().token_for_key(provider, std::move(key));
  core::Result<std::string> r = co_await std::move(getting);
  co_return r;
}

#ifdef PELORY_OAUTH_TEST_SEAMS
void use_process_settings(Settings settings) { token_cache().replace_settings(std::move(settings)); }
#endif

}  // namespace pelory::oauth
