/*
 * Signs in to the cloud account through the system browser. cloud_browser_sign_in makes a
 * verifier, opens a loopback listener, sends the browser to a start URL that carries the
 * listener's port and the verifier's hash, and waits until decide_request settles on a ticket or a
 * failure. The ticket is then redeemed with the verifier through cloud_call, which also stores the
 * session. The listener has to be open before the URL is built, because the port comes from it.
 * Every sign-in waits on the same process-wide cancel signal.
 */
#include "cloud/sign_in.h"

#include <memory>

#include "cloud/client.h"
#include "core/log.h"
#include "loopback/host_hooks.h"
#include "loopback/pkce.h"
#include "secrets/credential_store.h"

namespace pelory::cloud {

namespace {


// The process-wide cancel signal of the cloud sign-ins, apart from the mail sign-ins' one.
loopback::CancelSignal& cancel_signal() {
  static loopback::CancelSignal s;  // created on first use
  return s;
}

// The listener's view of a request.
loopback::RequestDecision listener_decision(std::string_view target) {
  LoopbackOutcome outcome = decide_request(target);
  loopback::RequestDecision d;
  // A refused target leaves the decision at its defaults. The flag is cleared only for a request
  // that settles the sign-in, be it with a ticket or a failure.
  if (outcome.refused) return d;
  d.refused = false;
  d.answer = loopback::answer_page(outcome.message);
  if (outcome.failure)
    d.outcome = std::move(*outcome.failure);
  else
    d.outcome = std::move(outcome.ticket);
  return d;
}

}  // namespace

std::string make_verifier() { return loopback::random_token(32); }

std::string challenge_for(std::string_view verifier) {
  return loopback::pkce_challenge(verifier, loopback::ChallengeDigits::LowerHex);
}

std::string start_url(std::string_view origin, std::string_view provider, unsigned port, std::string_view challenge) {
  return fmt::format("{}/v1/web/start/{}?port={}&challenge={}", origin, provider, port, challenge);
}

LoopbackOutcome decide_request(std::string_view target) {
  constexpr std::string_view kPrefix = "/pelory?";
  LoopbackOutcome out;
  if (target.size() < 8 || target.substr(0, kPrefix.size()) != kPrefix) {
    out.refused = true;
    return out;
  }
  std::string_view query = target.substr(kPrefix.size());
  std::optional<std::string_view> ticket, error;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    // The first piece counts even when its value is empty: "ticket=&ticket=abc" keeps the empty
    // one and ends as "failed".
    if (!ticket && piece.substr(0, 7) == "ticket=") ticket = piece.substr(7);
    if (!error && piece.substr(0, 6) == "error=") error = piece.substr(6);
    start = end + 1;
  }
  // A non-empty ticket wins over an error in the same query: "error=cancelled&ticket=abc" signs
  // in.
  if (ticket && !ticket->empty()) {
    // Copied because the pieces are views into the request target; the message may stay a view,
    // since it points to a constant.
    out.ticket = std::string(*ticket);
    out.message = kSignedInMessage;
  } else if (error && *error == "cancelled") {
    out.failure = core::AppError::cloud("cancelled");
    out.message = kCancelledMessage;
  } else {
    out.failure = core::AppError::cloud("failed");
    out.message = kFailedMessage;
  }
  return out;
}

void fire_cloud_cancel() { cancel_signal().fire(); }

core::Task<core::Result<nlohmann::ordered_json>> cloud_browser_sign_in(Settings settings, std::string provider) {
  // The name goes into the URL path unescaped, so it is limited to these two values before
  // anything is opened.
  if (provider != "apple" && provider != "google") co_return core::AppError::cloud("failed");

  std::string verifier = make_verifier();
  if (verifier.empty()) co_return core::AppError::cloud("failed");
  const std::string challenge = challenge_for(verifier);

  auto home = co_await asio::this_coro::executor;
  auto opened = loopback::LoopbackListener::open(home);
  if (!opened.ok()) co_return std::move(opened).error();
  std::shared_ptr<loopback::LoopbackListener> listener = std::move(opened).value();

  log::info(log::kCloud, "browser sign-in with {} started", provider);
  const std::string url = start_url(settings.origin, provider, listener->port(), challenge);
  auto opening = loopback::open_in_browser(settings.open_url, url);
  std::string open_error = co_await std::move(opening);
  // An empty text means that the browser was opened. Otherwise no request is going to come, so the
  // listener is closed at once instead of waiting for the deadline.
  if (!open_error.empty()) {
    log::warn(log::kCloud, "the browser could not be opened");
    listener->close();
    co_return core::AppError::cloud("failed");
  }

  // From here the deadline and the cancel signal race the listener; an accept failure ends the sign-in with
  // its text, and a ticket that comes in together with the deadline or the cancel is not favoured.
  loopback::DecideRequest decide = listener_decision;
  loopback::WaitLimits limits{settings.sign_in_limit, settings.read_limit};
  loopback::WaitEnds ends{core::AppError::cloud("timeout"), core::AppError::cloud("cancelled"),
                          core::ErrorKind::Cloud, true};
  auto waiting = listener->wait(std::move(decide), limits, cancel_signal(), std::move(ends));
  core::Result<std::string> ticket = co_await std::move(waiting);
  if (!ticket.ok()) {
    log::info(log::kCloud, "browser sign-in ended: {}", ticket.error().text());
    co_return std::move(ticket).error();
  }

  // Raised before the redemption, so the window comes forward even if that step then fails.
  loopback::raise_window(settings.raise_main_window);

  nlohmann::ordered_json form = nlohmann::ordered_json::object();
  form["ticket"] = ticket.value();
  form["verifier"] = verifier;
  // The form holds its own copies by now, so both originals can be overwritten before the request
  // is made.
  secrets::wipe(ticket.value());
  secrets::wipe(verifier);
  // Sent without a session: with auth set, a user who has none stored would get the local 401 and
  // could not sign in.
  auto redeem = cloud_call(settings, "POST", "/v1/auth/web/redeem", std::move(form), false);
  core::Result<CloudAnswer> redeemed = co_await std::move(redeem);
  if (!redeemed.ok()) co_return std::move(redeemed).error();
  // cloud_call hands over every HTTP status as a success, so a refused redemption has to be
  // recognised here.
  if (redeemed.value().status != 200) {
    log::warn(log::kCloud, "the ticket redemption answered status {}", redeemed.value().status);
    co_return core::AppError::cloud("failed");
  }
  co_return std::move(redeemed.value().body);
}

}  // namespace pelory::cloud
