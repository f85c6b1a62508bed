/*
 * Builds the table of the two sign-in providers from build-time constants and answers lookups in
 * it by key. The same keys stand inside password markers, so reading a marker ends in a table
 * lookup and yields a pointer into that table rather than a copy; the table has to outlive the
 * marker. Domain lists stay raw comma text in the table and are split and normalised again each
 * time they are asked for.
 */
#include "oauth/providers.h"

#include "core/ascii.h"
#include "core/build_settings.h"

namespace pelory::oauth {

namespace {

// Appended rather than added: g++ 12 warns falsely about operator+ on a temporary here.
std::string join(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + d.size());
  out.append(a).append(b).append(c).append(d);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

ProviderTable make_build_table() {
  ProviderTable t;
  OAuthProvider& g = t.google;
  g.key = "google";
  g.display_name = "Google";
  g.authorize_endpoint = join(PELORY_GOOGLE_ACCOUNTS_ORIGIN, "/o/oauth2/v2/auth");
  g.token_endpoint = join(PELORY_GOOGLE_TOKEN_ORIGIN, "/token");
  g.required_scope = PELORY_GOOGLE_MAIL_SCOPE;
  g.scopes = join("openid email ", g.required_scope);
  g.loopback_host = "127.0.0.1";
  g.imap_host = PELORY_GOOGLE_IMAP_HOST;
  g.imap_port = PELORY_GOOGLE_IMAP_PORT;
  g.smtp_host = PELORY_GOOGLE_SMTP_HOST;
  g.smtp_port = PELORY_GOOGLE_SMTP_PORT;
  g.smtp_starttls = false;
  g.client_id = PELORY_GOOGLE_CLIENT_ID;
  // A build without the secret leaves it out of the token requests.
  if (std::string_view(PELORY_GOOGLE_CLIENT_SECRET).size() > 0) g.client_secret = std::string(PELORY_GOOGLE_CLIENT_SECRET);
  g.domains = PELORY_GOOGLE_DOMAINS;

  OAuthProvider& m = t.microsoft;
  const std::string resource = PELORY_MICROSOFT_SCOPE_RESOURCE;
  m.key = "microsoft";
  m.display_name = "Microsoft";
  m.authorize_endpoint = join(PELORY_MICROSOFT_LOGIN_ORIGIN, "/common/oauth2/v2.0/authorize");
  m.token_endpoint = join(PELORY_MICROSOFT_LOGIN_ORIGIN, "/common/oauth2/v2.0/token");
  m.required_scope = join(resource, "/IMAP.AccessAsUser.All");
  // Both mail scopes are asked for, but only the IMAP one is required_scope. A grant without
  // SMTP.Send therefore passes the scope check of the sign-in, and the SMTP test login comes after
  // it.
  m.scopes = join("openid email offline_access ", m.required_scope, " ", join(resource, "/SMTP.Send"));
  m.loopback_host = "localhost";
  m.imap_host = PELORY_MICROSOFT_IMAP_HOST;
  m.imap_port = PELORY_MICROSOFT_IMAP_PORT;
  m.smtp_host = PELORY_MICROSOFT_SMTP_HOST;
  m.smtp_port = PELORY_MICROSOFT_SMTP_PORT;
  m.smtp_starttls = true;
  m.client_id = PELORY_MICROSOFT_CLIENT_ID;
  m.domains = PELORY_MICROSOFT_DOMAINS;

  t.gmail_api_origin = PELORY_GMAIL_API_ORIGIN;
  return t;
}

}  // namespace

const OAuthProvider* ProviderTable::find(std::string_view key) const {
  if (key == "google") return &google;
  if (key == "microsoft") return &microsoft;
  return nullptr;
}

const ProviderTable& build_providers() {
  // A function-local static is built once, on the first call, even with several threads, and stays
  // in place until the program ends. Pointers that find hands out from it therefore stay valid.
  static const ProviderTable table = make_build_table();
  return table;
}

const OAuthProvider* provider_from_key(std::string_view key) { return build_providers().find(key); }

std::optional<OAuthMarker> parse_oauth_marker(std::string_view text, const ProviderTable& table) {
  if (text.size() < kMarkerPrefix.size() || text.substr(0, kMarkerPrefix.size()) != kMarkerPrefix)
    return std::nullopt;
  std::string_view rest = text.substr(kMarkerPrefix.size());
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // With "google:42" left after the prefix, the colon is at 6, the table is asked for "google" and
  // the cache key is "42". An unknown provider gives no marker, so the provider of a returned
  // marker is never null and callers dereference it unchecked.
  const OAuthProvider* p = table.find(rest.substr(0, colon));
  if (!p) return std::nullopt;
  return OAuthMarker{p, std::string(rest.substr(colon + 1))};
}

std::optional<OAuthMarker> parse_oauth_marker(std::string_view text) {
  return parse_oauth_marker(text, build_providers());
}

// The inverse of parse_oauth_marker. Nothing is escaped, so provider_key must not contain ':',
// while cache_key may.
std::string make_oauth_marker(std::string_view provider_key, std::string_view cache_key) {
  std::string m(kMarkerPrefix);
  m += provider_key;
  m += ':';
  m += cache_key;
  return m;
}

std::optional<std::string> normalise_list_item(std::string_view item) {
  std::size_t b = 0, e = item.size();
  while (b < e && is_space(item[b])) ++b;
  while (e > b && is_space(item[e - 1])) --e;
  if (b == e) return std::nullopt;
  return core::ascii_lower(item.substr(b, e - b));
}

std::vector<std::string> provider_description(const OAuthProvider& provider) {
  std::vector<std::string> out;
  std::string_view list = provider.domains;
  std::size_t start = 0;
  // The bound is <= so that an empty list still takes one pass, which adds nothing. "a.com,,B.org"
  // is cut at 0-5, 6-6 and 7-12 and gives "a.com" and "b.org"; start is then 13, past the size of
  // 12, and the loop ends.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (auto item = normalise_list_item(list.substr(start, end - start))) out.push_back(std::move(*item));
    start = end + 1;
  }
  return out;
}

nlohmann::ordered_json provider_descriptions(const ProviderTable& table) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const OAuthProvider* p : {&table.google, &table.microsoft}) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["domains"] = provider_description(*p);
    out[p->key] = std::move(d);
  }
  return out;
}

}  // namespace pelory::oauth
