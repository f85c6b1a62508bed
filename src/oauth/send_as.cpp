/*
 * Fetches the send-as identities of a Gmail account. The password's marker names a cache entry,
 * the token cache turns that into an access token, and one GET with it returns the list, whose
 * entries are filtered and mapped one by one. Odd JSON in a successful answer shortens the list
 * instead of failing the call; token, transport and status errors are returned to the caller.
 */
#include "oauth/send_as.h"

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/log.h"
#include "secrets/credential_store.h"

namespace pelory::oauth {

namespace {


// "403 Forbidden"; the number alone for a status without a standard phrase.
std::string status_words(long status) {
  std::string_view reason = http::reason_phrase(status);
  if (reason.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, reason);
}

}  // namespace

std::optional<SendAsIdentity> parse_send_as_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto email = entry.find("sendAsEmail");
  if (email == entry.end() || !email->is_string()) return std::nullopt;
  SendAsIdentity id;
  id.email = std::string(core::ascii_trim(email->get<std::string>()));
  if (id.email.empty()) return std::nullopt;
  if (auto name = entry.find("displayName"); name != entry.end() && name->is_string()) {
    std::string t(core::ascii_trim(name->get<std::string>()));
    if (!t.empty()) id.display_name = std::move(t);
  }
  if (auto primary = entry.find("isPrimary"); primary != entry.end() && primary->is_boolean())
    id.is_primary = primary->get<bool>();
  // Any smtpMsa value other than null counts, even an empty object; its content is not looked at.
  if (auto msa = entry.find("smtpMsa"); msa != entry.end() && !msa->is_null()) id.external = true;
  return id;
}

nlohmann::ordered_json send_as_json(const SendAsIdentity& identity) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["email"] = identity.email;
  // The key is present even without a name, with null as its value.
  j["displayName"] = identity.display_name ? nlohmann::ordered_json(*identity.display_name) : nullptr;
  j["isPrimary"] = identity.is_primary;
  j["external"] = identity.external;
  return j;
}

core::Task<core::Result<std::vector<SendAsIdentity>>> google_send_as(TokenCache& cache, std::string password) {
  auto s = cache.settings();
  auto marker = parse_oauth_marker(password, s->providers);
  // The marker owns a copy of the cache key, so the password can go now. Its provider points into
  // s->providers, which is why s is held across the awaits below.
  secrets::wipe(password);
  if (!marker || marker->provider->key != "google") co_return std::vector<SendAsIdentity>{};

  auto getting = cache.token_for_key(*marker->provider, marker->cache_key);
  core::Result<std::string> token = co_await std::move(getting);
  if (!token.ok()) co_return std::move(token).error();

  http::Request req = base_request(*s);
  req.method = "GET";
  req.url = s->providers.gmail_api_origin + "/gmail/v1/users/me/settings/sendAs";
  req.headers.push_back({"Authorization", "Bearer " + token.value()});
  // The header has its own copy by now; wiping any earlier would send an empty or blanked token.
  secrets::wipe(token.value());
  auto fetching = http::fetch(std::move(req));
  core::Result<http::Response> response = co_await std::move(fetching);
  if (!response.ok()) co_return std::move(response).error();

  const http::Response& r = response.value();
  // With exceptions turned off, malformed text gives a discarded value. It becomes null here, so
  // the is_object checks below cover it too.
  nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
  if (body.is_discarded()) body = nullptr;

  if (r.status >= 200 && r.status <= 299) {
    std::vector<SendAsIdentity> out;
    if (!body.is_object()) co_return out;
    auto list = body.find("sendAs");
    if (list == body.end() || !list->is_array()) co_return out;
    for (const auto& entry : *list) {
      if (entry.is_object()) {
        // Only the exact text "pending" drops an entry; one without a verificationStatus is kept.
        auto status = entry.find("verificationStatus");
        if (status != entry.end() && status->is_string() && status->get<std::string>() == "pending") continue;
      }
      if (auto id = parse_send_as_entry(entry)) out.push_back(std::move(*id));
    }
    co_return out;
  }

  // A 403 whose body is {"error": {"status": "PERMISSION_DENIED"}} ends as "Gmail settings could
  // not be read (403 Forbidden, PERMISSION_DENIED)."; a body without that field shows "unknown"
  // instead.
  std::string api_status = "unknown";
  if (body.is_object()) {
    auto error = body.find("error");
    if (error != body.end() && error->is_object()) {
      auto st = error->find("status");
      if (st != error->end() && st->is_string()) api_status = st->get<std::string>();
    }
  }
  log::warn(log::kOauth, "the Gmail send-as list answered status {}", r.status);
  co_return core::AppError::sign_in(
      fmt::format("Gmail settings could not be read ({}, {}).", status_words(r.status), api_status));
}

}  // namespace pelory::oauth
