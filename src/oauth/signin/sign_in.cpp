/*
 * Carries a browser sign-in from the first click to a tested mail account. A loopback listener is
 * opened, the browser is sent to the provider with a PKCE challenge and a random state, and the
 * code in the redirect is exchanged for tokens. These go into the cache under a pending key before
 * the IMAP and SMTP test logins, because the logins carry only a marker naming that key. A failed
 * login removes the entry again; success leaves it pending and returns its handle. Cancelling
 * works through one process-wide signal, handed to the wait for the redirect.
 */
#include "oauth/signin/sign_in.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "core/ascii.h"
#include "core/base64.h"
#include "core/json_strict.h"
#include "core/log.h"
#include "imap/commands.h"
#include "loopback/pkce.h"
#include "secrets/credential_store.h"

namespace pelory::oauth {

namespace {

using loopback::RequestDecision;



int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a blank, %XX a byte (a broken escape stays as it is).
std::string form_decode(std::string_view s) {
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      bytes += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // "a%40b+c" becomes "a@b c": 4 * 16 + 0 is 64, the '@'. The i + 2 bound keeps a cut-off
      // escape such as "%4" at the end from being read past the text.
      bytes += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  // One character may arrive as several escapes ("%C3%A9" is a single letter), so the UTF-8 repair
  // has to wait until all bytes are joined.
  return core::utf8_lossy(bytes);
}

// The page of each outcome; the message is fixed, never anything of the request.
RequestDecision decided(std::string_view message, core::Result<std::string> outcome) {
  RequestDecision d;
  // This sets the decision apart from the default RequestDecision, which decide_request returns
  // for a target it does not accept.
  d.refused = false;
  d.answer = loopback::answer_page(message);
  d.outcome = std::move(outcome);
  return d;
}

bool scope_passes(const OAuthProvider& p, const std::optional<std::string>& scope) {
  // OAuth lets a server leave out the scope when it granted what was asked, so a missing scope
  // passes.
  if (!scope) return true;
  std::string_view bare = p.required_scope;
  std::size_t slash = bare.rfind('/');
  // The part after the last '/' is accepted as well, so "IMAP.AccessAsUser.All" matches with or
  // without its resource in front. A required scope ending in '/' leaves bare empty, and then only
  // the full name counts.
  bare = slash == std::string_view::npos ? bare : bare.substr(slash + 1);
  std::string_view list = *scope;
  std::size_t i = 0;
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < list.size()) {
    while (i < list.size() && is_ws(list[i])) ++i;
    std::size_t start = i;
    while (i < list.size() && !is_ws(list[i])) ++i;
    std::string_view piece = list.substr(start, i - start);
    if (piece.empty()) continue;
    // Whole words are compared, so a longer scope that merely contains the required one does not
    // pass.
    if (piece == p.required_scope || (!bare.empty() && piece == bare)) return true;
  }
  return false;
}

}  // namespace

// Only the two host hooks are set. The connector and the SMTP token source are left as they are,
// and oauth_sign_in falls back to its defaults where they are unset.
SignInSettings production_sign_in_settings() {
  SignInSettings s;
  s.open_url = loopback::host_open_url();
  s.raise_main_window = loopback::host_raise_main_window();
  return s;
}

nlohmann::ordered_json sign_in_result_json(const SignInResult& result) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["handle"] = result.handle;
  j["email"] = result.email;
  return j;
}

std::optional<std::string> email_from_id_token(std::string_view id_token) {
  std::size_t first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(first + 1);
  // Takes the middle part: "aaa.bbb.ccc" was cut to "bbb.ccc" and now becomes "bbb". Without a
  // second dot, find gives npos and the whole rest is kept.
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = core::base64::decode_url(payload);
  if (!bytes) return std::nullopt;
  // The claims decide the account's address: a member named twice makes the token unreadable, not last-wins.
  auto parsed = core::parse_strict(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::ordered_json& claims = *parsed;
  // Only a boolean false rules the token out; a missing claim or one of another type does not.
  if (auto v = claims.find("email_verified"); v != claims.end() && v->is_boolean() && !v->get<bool>())
    return std::nullopt;
  // The order matters: email wins, and preferred_username is tried when email is missing, not a
  // string or has no '@'.
  for (const char* name : {"email", "preferred_username"}) {
    auto v = claims.find(name);
    if (v == claims.end() || !v->is_string()) continue;
    std::string t(core::ascii_trim(v->get<std::string>()));
    if (t.find('@') != std::string::npos) return t;
  }
  return std::nullopt;
}

core::Result<std::string> authorization_url(const OAuthProvider& p, const std::string& redirect_uri,
                                            const std::string& challenge, const std::string& state,
                                            const std::optional<std::string>& learned_email,
                                            const std::optional<std::string>& login_hint) {
  const std::string& endpoint = p.authorize_endpoint;
  std::size_t scheme_end = endpoint.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0)
    return core::AppError::sign_in("Could not start the sign-in: relative URL without a base");
  std::string_view after(endpoint);
  after = after.substr(scheme_end + 3);
  if (after.empty() || after[0] == '/' || after[0] == '?' || after[0] == '#')
    return core::AppError::sign_in("Could not start the sign-in: empty host");
  for (char c : endpoint)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0')
      return core::AppError::sign_in("Could not start the sign-in: invalid domain character");

  // Only the challenge, a hash of the verifier, travels through the browser. The verifier itself
  // is first sent in the token request, where the provider can match the two.
  Form q{{"client_id", p.client_id},
         {"redirect_uri", redirect_uri},
         {"response_type", "code"},
         {"scope", p.scopes},
         {"code_challenge", challenge},
         {"code_challenge_method", "S256"},
         {"state", state}};
  const bool google = p.key == "google";
  if (!google) {
    q.emplace_back("prompt", "select_account");
  } else {
    // Google gives a refresh token only for offline access, and after the first grant usually only
    // when consent is asked again, hence the forced prompt. The second round, with learned_email
    // set, leaves the prompt out and names the account through login_hint.
    q.emplace_back("access_type", "offline");
    if (!learned_email) q.emplace_back("prompt", "consent select_account");
  }
  // An address learned from the provider's own answer outranks the one the caller passed in.
  std::optional<std::string> hint = learned_email ? learned_email : login_hint;
  if (hint) {
    q.emplace_back("login_hint", *hint);
    if (google) {
      std::size_t at = hint->rfind('@');
      // A hint ending in "@Example.COM" gives "example.com", which is sent as hd only if the
      // provider's list has it. Without an '@' the domain is empty and matches nothing, because
      // provider_description drops empty items.
      std::string domain = at == std::string::npos ? std::string() : core::ascii_lower(hint->substr(at + 1));
      for (const std::string& d : provider_description(p))
        if (d == domain) {
          q.emplace_back("hd", domain);
          break;
        }
    }
  }
  // Parameters behind a '#' would not be sent to the server, so a fragment is cut off first. An
  // endpoint that already has a query is continued with '&'.
  std::string url = endpoint.substr(0, endpoint.find('#'));
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += form_encode(q);
  return url;
}

std::optional<std::map<std::string, std::string>> target_parameters(std::string_view target) {
  // The target as it would follow "http://localhost": an optional port, then the path, query and fragment.
  std::string_view t = target.substr(0, target.find('#'));
  std::size_t qmark = t.find('?');
  std::string_view before = t.substr(0, qmark);
  std::string_view query = qmark == std::string_view::npos ? std::string_view() : t.substr(qmark + 1);
  // ":8080/?code=a" splits into the authority ":8080", the path "/" and the query "code=a". A
  // target without a slash, such as "?code=a", counts as path "/".
  std::size_t slash = before.find('/');
  std::string_view authority = before.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view("/") : before.substr(slash);
  if (!authority.empty()) {
    if (authority[0] != ':') return std::nullopt;
    std::string_view port = authority.substr(1);
    // Five digits give at most 99999, so value cannot overflow before it is compared with 65535.
    if (port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535) return std::nullopt;
  }
  // Browsers also ask for things like "/favicon.ico" on their own; such paths must not be taken
  // for the redirect.
  if (path != "/") return std::nullopt;
  std::map<std::string, std::string> params;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string name = form_decode(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
      // A repeated name overwrites the earlier one, so "code=a&code=b" leaves "b". A name without
      // '=' gets an empty value.
      params[std::move(name)] = std::move(value);
    }
    start = end + 1;
  }
  return params;
}

RequestDecision decide_request(std::string_view target, std::string_view state, const OAuthProvider& provider) {
  auto params = target_parameters(target);
  if (!params) return RequestDecision{};
  auto got_state = params->find("state");
  // The state is checked before code and error, so a request that does not belong to this attempt
  // can neither complete nor fail it.
  if (got_state == params->end() || got_state->second != state) return RequestDecision{};
  auto code = params->find("code");
  if (code != params->end() && !code->second.empty()) return decided(kSignedInMessage, std::move(code->second));
  auto error = params->find("error");
  // The user's refusal on the provider's page gives the same "cancelled" as the cancel command. It
  // is reached only without a usable code, since a non-empty code wins over an error.
  if (error != params->end() && error->second == "access_denied")
    return decided(kCancelledMessage, core::AppError::sign_in("cancelled"));
  std::optional<std::string> description;
  if (auto d = params->find("error_description"); d != params->end()) description = d->second;
  // A redirect with the right state but neither a code nor an error is reported as "no answer".
  const std::string code_text = error != params->end() ? error->second : std::string("no answer");
  return decided(kFailedMessage,
                 core::AppError::sign_in(fmt::format("{} did not sign you in ({}).", provider.display_name,
                                                     sign_in_error_detail(code_text, description))));
}

loopback::CancelSignal& oauth_cancel_signal() {
  static loopback::CancelSignal s;  // created on first use
  return s;
}

void fire_oauth_cancel() { oauth_cancel_signal().fire(); }

core::Task<core::Result<SignInResult>> oauth_sign_in(TokenCache& cache, SignInSettings settings,
                                                     std::string provider_key, std::optional<std::string> login_hint) {
  // Held in the coroutine's frame to the end: p below refers into its table, and so does the
  // decide callback while the listener waits.
  auto cache_settings = cache.settings();
  const OAuthProvider* found = cache_settings->providers.find(provider_key);
  if (!found) co_return core::AppError::sign_in("Unknown provider.");
  const OAuthProvider& p = *found;
  std::optional<std::string> hint;
  if (login_hint) {
    std::string t(core::ascii_trim(*login_hint));
    if (!t.empty()) hint = std::move(t);
  }
  std::optional<std::string> learned;
  auto home = co_await asio::this_coro::executor;

  TokenAnswer answer;
  std::string verifier, redirect_uri;
  // Runs at most twice, since only a first round with learned still unset can continue. Each round
  // makes its own verifier, state and listener, as a code is bound to the challenge and redirect
  // URI it was requested with.
  for (int attempt = 1;; ++attempt) {
    verifier = loopback::random_token(32);
    const std::string state = loopback::random_token(16);
    // An empty token is how random_token reports failure; going on would send the browser off with
    // an empty state or verifier.
    if (verifier.empty() || state.empty()) co_return core::AppError::io("the system's random source failed");
    const std::string challenge = loopback::pkce_challenge(verifier);

    auto opened = loopback::LoopbackListener::open(home);
    if (!opened.ok()) co_return std::move(opened).error();
    std::shared_ptr<loopback::LoopbackListener> listener = std::move(opened).value();
    // The port is known only once the listener is open. The token request has to repeat this URI
    // exactly, so it is kept outside the loop body's scope and not built a second time.
    redirect_uri = fmt::format("http://{}:{}", p.loopback_host, listener->port());

    core::Result<std::string> url = authorization_url(p, redirect_uri, challenge, state, learned, hint);
    if (!url.ok()) {
      // Nothing will wait on the listener on this path, so it is closed before leaving.
      listener->close();
      co_return std::move(url).error();
    }
    log::info(log::kOauth, "browser sign-in with {} started (attempt {})", p.display_name, attempt);
    auto opening = loopback::open_in_browser(settings.open_url, url.value());
    std::string open_error = co_await std::move(opening);
    if (!open_error.empty()) {
      listener->close();
      co_return core::AppError::sign_in(fmt::format("Could not open the browser: {}", open_error));
    }

    // The state is captured by copy, the provider by reference; the latter holds because this
    // coroutine stays suspended with cache_settings alive until the wait ends.
    loopback::DecideRequest decide = [state, &p](std::string_view target) {
      return decide_request(target, state, p);
    };
    loopback::WaitEnds ends{core::AppError::sign_in("timeout"), core::AppError::sign_in("cancelled")};
    auto waiting = listener->wait(std::move(decide), settings.limits, oauth_cancel_signal(), std::move(ends));
    core::Result<std::string> code = co_await std::move(waiting);
    if (!code.ok()) {
      log::info(log::kOauth, "browser sign-in with {} ended: {}", p.display_name, code.error().display());
      co_return std::move(code).error();
    }

    loopback::raise_window(settings.raise_main_window);

    Form form{{"grant_type", "authorization_code"},
              {"code", code.value()},
              {"code_verifier", verifier},
              {"redirect_uri", redirect_uri},
              {"client_id", p.client_id}};
    if (p.client_secret) form.emplace_back("client_secret", *p.client_secret);
    // The form has its own copy by now. The verifier is wiped only after the exchange, and a
    // second round makes a new one.
    secrets::wipe(code.value());
    auto exchanging = cache.post_token_request(p, std::move(form));
    core::Result<TokenAnswer> exchanged = co_await std::move(exchanging);
    secrets::wipe(verifier);
    if (!exchanged.ok()) co_return std::move(exchanged).error();
    answer = std::move(exchanged).value();

    if (scope_passes(p, answer.scope)) break;
    // Google lets the user leave the mail box unticked and still sign in. If the ID token names
    // the account, the second round asks for that same account; without an address, or when the
    // second round falls short too, the sign-in ends with the message below.
    if (p.key == "google" && !learned && answer.id_token) {
      if (auto email = email_from_id_token(*answer.id_token)) {
        log::info(log::kOauth, "Google left out the mail scope; asking once more for the same account");
        learned = std::move(email);
        continue;
      }
    }
    if (p.key == "google")
      co_return core::AppError::sign_in(
          "Pelory needs access to your Gmail. Sign in again and tick the box to allow it.");
    co_return core::AppError::sign_in("Pelory needs access to your mail. Sign in again and allow it.");
  }

  // The access token alone runs out soon; without the refresh token the account would stop working
  // then, so both are required.
  if (!answer.access_token || !answer.refresh_token)
    co_return core::AppError::sign_in(
        fmt::format("{} did not give Pelory lasting access. Try again.", p.display_name));
  std::optional<std::string> email;
  if (answer.id_token) email = email_from_id_token(*answer.id_token);
  if (!email) co_return core::AppError::sign_in(fmt::format("{} did not say which account signed in.", p.display_name));

  const std::string handle = loopback::random_token(16);
  if (handle.empty()) co_return core::AppError::io("the system's random source failed");
  // The handle goes back to the caller, while the cache and the marker use the prefixed key.
  const std::string key = std::string(kPendingPrefix) + handle;
  TokenCacheEntry entry;
  entry.refresh_token = std::move(answer.refresh_token);
  entry.access_token = std::move(answer.access_token);
  {
    const auto now = cache_settings->now();
    std::chrono::seconds life = kDefaultLifetime;
    if (answer.expires_in)
      life = std::chrono::seconds(std::int64_t(std::min<std::uint64_t>(*answer.expires_in, kLongestLifetime.count())));
    // The provider's lifetime is capped while still unsigned, so a huge expires_in cannot turn
    // negative in the cast to a signed number. 3600 gives now plus one hour, provided the cap is
    // not lower; a missing value takes kDefaultLifetime.
    entry.expires_at = now + life;
  }
  auto putting = cache.put(key, std::move(entry));
  co_await std::move(putting);

  // Both logins get this marker as their password instead of a token, so they depend on the entry
  // put into the cache just above.
  const std::string marker = make_oauth_marker(p.key, key);
  imap::ImapConfig imap_config;
  imap_config.host = p.imap_host;
  imap_config.port = p.imap_port;
  imap_config.username = *email;
  imap_config.password = marker;
  imap_config.security = imap::Security::Ssl;
  smtp::SmtpConfig smtp_config;
  smtp_config.host = p.smtp_host;
  smtp_config.port = p.smtp_port;
  smtp_config.username = *email;
  smtp_config.password = marker;
  smtp_config.security = p.smtp_starttls ? smtp::Security::StartTls : smtp::Security::Ssl;

  imap::Connector& connector = settings.connector ? *settings.connector : imap::default_connector();
  auto imap_testing = imap::test_imap_connection(connector, std::move(imap_config));
  core::Status imap_ok = co_await std::move(imap_testing);
  if (!imap_ok.ok()) {
    // The caller gets an error and no handle, so it could not discard the entry itself; it has to
    // go here. The SMTP branch below does the same.
    auto removing = cache.remove(key);
    co_await std::move(removing);
    log::warn(log::kOauth, "the IMAP login after the {} sign-in failed", p.display_name);
    co_return core::AppError::sign_in(
        fmt::format("{} signed you in, but its mail server did not: {}", p.display_name, imap_ok.error().display()));
  }
  smtp::TransportSettings smtp_settings = settings.smtp;
  // If the caller set no token source, oauth_access_token is asked what the login should present
  // for the marker.
  if (!smtp_settings.token) smtp_settings.token = oauth_access_token;
  auto smtp_testing = smtp::test_smtp_transport(std::move(smtp_config), std::move(smtp_settings));
  core::Status smtp_ok = co_await std::move(smtp_testing);
  if (!smtp_ok.ok()) {
    auto removing = cache.remove(key);
    co_await std::move(removing);
    log::warn(log::kOauth, "the SMTP login after the {} sign-in failed", p.display_name);
    co_return core::AppError::sign_in(fmt::format("Incoming mail works, but sending through {} failed: {}",
                                                  p.display_name, smtp_ok.error().display()));
  }
  log::info(log::kOauth, "{} sign-in finished; waiting to be kept", p.display_name);
  SignInResult result;
  // The tokens remain under the pending key; the handle is what the caller needs to keep or
  // discard them.
  result.handle = handle;
  result.email = std::move(*email);
  co_return result;
}

}  // namespace pelory::oauth
