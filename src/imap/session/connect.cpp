/*
 * Takes a connection from the throttle check to a signed-in session. Connector::connect() checks
 * the throttle, waits at the host gate, checks again, then runs sign_in_steps() on the session's
 * strand and records the outcome under the same host and key. The steps share one absolute
 * deadline, and a failure after it has passed is reported as a timeout whichever step it hit. The
 * token source decides how to authenticate: a token leads to XOAUTH2, none to LOGIN with the
 * password.
 */
#include "imap/session/connect.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "core/run_elsewhere.h"
#include "imap/session/step_error.h"

namespace pelory::imap {

namespace {


// OPENSSL_cleanse is a write the compiler may not drop as dead, unlike a plain memset. It must
// come before clear(), which sets the size to 0.
void wipe(std::string& s) {
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// The I/O error's own text, without the client's "io: " in front.
std::string io_detail(const core::AppError& e) {
  std::string_view t = e.text();
  // rfind at position 0 tests for a prefix only: "io: timed out" becomes "timed out", ready to
  // follow "greeting: ".
  if (t.rfind("io: ", 0) == 0) t.remove_prefix(4);
  return std::string(t);
}

asio::awaitable<core::Status> tls_handshake(Session& s, const std::string& host) {
  auto r = co_await s.upgrade_to_tls(host);
  if (r) co_return core::ok_status();
  const net::Error& e = r.error();
  // A failure to set TLS up locally is told apart from a handshake that failed with the server.
  if (e.code() == net::errc::tls_setup) co_return core::AppError::tls(e.detail());
  co_return core::AppError::imap("tls handshake: " + e.detail());
}

// The access token within the sign-in's time limit (the source is cancelled when the limit comes first).
asio::awaitable<core::Result<std::optional<std::string>>> token_within(Session& s, const TokenSource& source,
                                                                        const ImapConfig& config,
                                                                        Clock::time_point deadline, bool& late) {
  // The outer optional stays empty until the source has finished; the inner one is empty when the
  // source has no token for this password.
  std::optional<core::Result<std::optional<std::string>>> got;
  // Captures by reference. The parallel group completes only once both of its operations have, the
  // cancelled one included, so these locals outlive the fetch.
  auto fetch = [&]() -> asio::awaitable<void> { got.emplace(co_await source(config.password, config.host)); };
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, deadline);
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(fetch), asio::experimental::deferred),
                                                       timer.async_wait(asio::experimental::deferred));
  auto [order, failure, timer_ec] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_ec;
  // Index 0 is the fetch, 1 the timer. If the timer won, a token that still arrived is dropped; if
  // the fetch ended first by throwing, its exception goes on to the caller.
  if (order[0] == 1 || !got) {
    if (failure && order[0] == 0) std::rethrow_exception(failure);
    // The session's own deadline flag is not set by this wait, so late is what tells
    // sign_in_steps() that time ran out here.
    late = true;
    co_return core::AppError::imap("io: timed out");
  }
  co_return std::move(*got);
}

// A failure of the login step; a NO to the LOGIN itself is a refused password.
core::AppError login_error(std::string_view step, const core::AppError& e,
                           core::ErrorReason reason = core::ErrorReason::login) {
  return step_error(step, e).because(reason);
}

// Does not wait for the greeting: as an untagged response it is passed over by read_reply() while
// the tagged completion is awaited.
asio::awaitable<core::Status> login(Session& s, const ImapConfig& config) {
  const std::string tag = s.next_tag();
  auto cmd = codec::CommandBuilder(tag).word("LOGIN").quoted(config.username).quoted(config.password).build();
  if (!cmd) co_return login_error("login", cmd.error());
  DataSink nothing;
  // Redact::arguments keeps the user name and password from the tap.
  auto reply = co_await s.run(std::move(cmd).value(), std::move(nothing), Redact::arguments);
  if (!reply) co_return login_error("login", reply.error());
  if (auto refused = reply->refusal()) {
    // Only NO becomes login_refused, which makes the throttle block these credentials. BAD is a
    // complaint about the command and leaves the reason at login.
    const bool no = reply->completion.status == codec::StatusWord::No;
    co_return login_error("login", *refused, no ? core::ErrorReason::login_refused : core::ErrorReason::login);
  }
  co_return core::ok_status();
}

asio::awaitable<core::Status> authenticate_xoauth2(Session& s, const ImapConfig& config, std::string token,
                                                   bool greeting_consumed) {
  // After STARTTLS the greeting was already read before TLS. Waiting for another would stall until
  // the sign-in deadline.
  if (!greeting_consumed) {
    auto greeting = co_await s.next_response();
    // Any response at all is the greeting, even one that does not parse.
    if (!greeting && !s.usable()) {
      wipe(token);
      if (s.closed_by_peer()) co_return core::AppError::imap("greeting: connection closed");
      co_return core::AppError::imap("greeting: " + io_detail(greeting.error()));
    }
  }
  // From here the token lives on inside blob, where Base64 does not protect it, so blob needs
  // wiping as well.
  std::string blob = xoauth2_initial_response(config.username, token);
  wipe(token);
  const std::string tag = s.next_tag();
  auto cmd = codec::CommandBuilder(tag).word("AUTHENTICATE").word("XOAUTH2").build();
  if (!cmd) co_return login_error("login (provider)", cmd.error());
  auto sent = co_await s.send(cmd.value());
  if (!sent) {
    wipe(blob);
    co_return login_error("login (provider)", sent.error());
  }
  // The first continuation gets the initial response; any further one (a server reporting an error this way)
  // an empty line, after which the server's completion follows.
  bool answered = false;
  ContinuationFn cont = [&](const codec::Continuation&) -> std::string {
    if (answered) return {};
    answered = true;
    return blob;
  };
  DataSink nothing;
  auto reply = co_await s.read_reply(tag, std::move(nothing), std::move(cont));
  // cont refers to blob, so this must wait until read_reply() is done.
  wipe(blob);
  if (!reply) co_return login_error("login (provider)", reply.error());
  if (auto refused = reply->refusal()) co_return login_error("login (provider)", *refused);
  co_return core::ok_status();
}

asio::awaitable<core::Status> greet_and_authenticate(Session& s, const ImapConfig& config, bool greeting_consumed,
                                                     const TokenSource& source, Clock::time_point deadline,
                                                     bool& late) {
  // The token is fetched after TLS is up and before the greeting is read, so its time counts
  // against the sign-in deadline.
  auto token = co_await token_within(s, source, config, deadline, late);
  if (!token) co_return std::move(token).error();
  std::optional<std::string> t = std::move(token).value();
  if (!t) co_return co_await login(s, config);
  auto st = co_await authenticate_xoauth2(s, config, std::move(*t), greeting_consumed);
  co_return st;
}

asio::awaitable<core::Status> starttls(Session& s, const ImapConfig& config) {
  // STARTTLS goes out at once; the greeting arrives while its completion is awaited and is passed over.
  const std::string tag = s.next_tag();
  auto cmd = codec::CommandBuilder(tag).word("STARTTLS").build();
  if (!cmd) co_return step_error("starttls", cmd.error());
  // The reader must run before the command is sent, or waiting for the reply fails as a lost
  // connection. It stops at this tag because the bytes that follow belong to the TLS handshake,
  // not to the framer.
  s.start_reader(tag);
  bool preauth = false;
  DataSink sink = [&preauth](codec::Decoded& d) {
    if (auto* st = std::get_if<codec::StatusResponse>(&d); st && st->status == codec::StatusWord::Preauth)
      preauth = true;
    // The sink only watches; the response still goes to the unsolicited queue.
    return Take::not_mine;
  };
  auto reply = co_await s.run(std::move(cmd).value(), std::move(sink));
  if (!reply) co_return step_error("starttls", reply.error());
  // A server (or someone in between) that claims the session is signed in before TLS would keep it in the clear.
  if (preauth) co_return core::AppError::imap("starttls: refused a PREAUTH greeting on a connection without TLS");
  if (auto refused = reply->refusal()) co_return step_error("starttls", *refused);
  co_return core::ok_status();
}

// Steps 5a to 5d of a connection, on the session's strand.
asio::awaitable<core::Status> sign_in_steps(Session& s, const ImapConfig& config, const TokenSource& source) {
  const auto deadline = Clock::now() + s.options().limits.sign_in;
  // Has to be set before connect_tcp(), which takes its limit from the session's deadline.
  s.set_deadline(deadline);
  bool late = false;
  // A nested coroutine, so that an early co_return from any step still meets the timeout check
  // below.
  auto steps = [&]() -> asio::awaitable<core::Status> {
    // Refused before a socket is opened, so no password can go out in the clear.
    if (config.security == Security::None) co_return core::AppError::config(std::string(kPlainImapRefused));
    auto tcp = co_await s.connect_tcp(config.host, config.port);
    if (!tcp) co_return core::AppError::io(tcp.error().detail());
    bool greeting_consumed = false;
    if (config.security == Security::Ssl) {
      auto tls = co_await tls_handshake(s, config.host);
      if (!tls) co_return tls;
      s.start_reader();
    } else {
      auto st = co_await starttls(s, config);
      if (!st) co_return st;
      auto tls = co_await tls_handshake(s, config.host);
      if (!tls) co_return tls;
      s.start_reader();
      greeting_consumed = true;
    }
    auto auth = co_await greet_and_authenticate(s, config, greeting_consumed, source, deadline, late);
    co_return auth;
  };
  auto result = co_await steps();
  // The replacement error has the reason login, so a timeout is never counted as a refused
  // password.
  if (!result && (late || s.deadline_passed()))
    co_return core::AppError::imap(sign_in_timeout_text(config.host)).because(core::ErrorReason::login);
  // Lifts the sign-in deadline; from now on the idle and write limits apply.
  if (result) s.signed_in();
  co_return result;
}

asio::awaitable<core::Status> logout(Session& s, Duration limit) {
  // signed_in() removed the earlier deadline, so the logout sets its own for both the write and
  // the reply.
  s.set_deadline(Clock::now() + limit);
  const std::string tag = s.next_tag();
  auto cmd = codec::CommandBuilder(tag).word("LOGOUT").build();
  if (!cmd) co_return step_error("logout", cmd.error());
  bool bye = false;
  DataSink sink = [&bye](codec::Decoded& d) {
    auto* st = std::get_if<codec::StatusResponse>(&d);
    if (!st || st->status != codec::StatusWord::Bye) return Take::not_mine;
    // Noted because the session may end before the tagged completion, which the check below
    // accepts after a BYE.
    bye = true;
    return Take::taken;
  };
  auto reply = co_await s.run(std::move(cmd).value(), std::move(sink));
  // A server that says BYE and closes without its completion has logged out all the same.
  if (!reply && bye && s.closed_by_peer()) co_return core::ok_status();
  if (!reply) co_return step_error("logout", reply.error());
  if (auto refused = reply->refusal()) co_return step_error("logout", *refused);
  co_return core::ok_status();
}

}  // namespace

std::string sign_in_timeout_text(std::string_view host) { return fmt::format("login: no answer from {} in time", host); }

std::string xoauth2_initial_response(std::string_view username, std::string_view token) {
  std::string raw;
  // The fixed text takes 5 + 1 + 12 + 2 = 20 bytes, within the 24 added here. Without the reserve,
  // growing raw would leave copies of the token in freed memory that wipe() does not reach.
  raw.reserve(username.size() + token.size() + 24);
  raw += "user=";
  raw += username;
  raw += '\x01';
  raw += "auth=Bearer ";
  raw += token;
  raw += "\x01\x01";
  // Four characters for every three bytes begun: 31 bytes give 4 * (33 / 3) = 44. EVP_EncodeBlock
  // also writes a NUL after them, which lands on the string's own terminator.
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  wipe(raw);
  return out;
}

// throttle_ and gates_ read options_, not the moved-from parameter, so options_ has to stay
// declared ahead of them in the class.
Connector::Connector(asio::any_io_executor executor, ConnectorOptions options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      throttle_(options_.throttle ? options_.throttle : &login_throttle()),
      gates_(options_.gates ? options_.gates : &host_gates()) {
  options_.token = net::token_source_or_process(std::move(options_.token));
}

core::Task<core::Result<Session>> Connector::connect(ImapConfig config, bool ignore_blocks) {
  // The normalised host is used for the throttle and the gate only; the connection itself uses
  // config.host as given.
  const std::string host = normalise_host(config.host);
  const std::string key = throttle_key(config);
  if (auto st = throttle_->check(host, key, ignore_blocks); !st) co_return std::move(st).error();
  // pass lives until this coroutine ends, so it spans the sign-in and the record() call.
  GatePass pass = co_await pass_host_gate(*gates_, *throttle_, host);
  if (pass.cancelled) co_return core::AppError::imap("login: cancelled").because(core::ErrorReason::login);
  // Another attempt may have been refused while this one waited at the gate.
  if (auto st = throttle_->check(host, key, ignore_blocks); !st) co_return std::move(st).error();

  Session session(executor_, options_.session);
  // The session's state has no lock and is used on its strand. The steps hold references to
  // config, in this coroutine's frame, and to options_.token, so the Connector must outlive the
  // task.
  auto result = co_await core::run_on(session.executor(), sign_in_steps(session, config, options_.token));
  // Comes before the result is looked at, so that successes clear blocks and failures are noted
  // alike.
  throttle_->record(host, key, config.host, classify_sign_in(result));
  if (!result) {
    log::debug(log::kImapClient, "sign-in at {} failed: {}", config.host, result.error().display());
    co_return std::move(result).error();
  }
  log::debug(log::kImapClient, "signed in at {}", config.host);
  co_return std::move(session);
}

core::Task<core::Status> Connector::test_connection(ImapConfig config) {
  auto connected = co_await connect(std::move(config), true);
  if (!connected) co_return std::move(connected).error();
  Session session = std::move(connected).value();
  auto st = co_await core::run_on(session.executor(), logout(session, options_.session.limits.logout));
  // Awaited whether or not the logout worked; st keeps the logout's result as the answer.
  co_await core::run_on(session.executor(), session.close());
  co_return st;
}

Connector& default_connector() {
  static auto* c = new Connector(core::io().get_executor());  // never destroyed: tasks may run at exit
  return *c;
}

}  // namespace pelory::imap
