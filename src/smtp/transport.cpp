/*
 * Holds SMTP conversations with a server. build_smtp_transport turns a configuration into an
 * SmtpTransport with its credentials and TLS context settled, and test() and send() each pass a
 * lambda to on_strand, which gives it a new Dialogue, that is, one connection. open() has to
 * succeed before other commands, because it covers the greeting, EHLO, the optional STARTTLS and
 * the sign-in. Each command waits for its reply, and refusal() turns a failed step or a reply that
 * is not positive into an error.
 */
#include "smtp/transport.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "net/line_reader.h"
#include "net/stream.h"
#include "net/tls_context.h"
#include "core/base64.h"
#include "net/token_source.h"

namespace pelory::smtp {

namespace {

// The limit given to the line reader; a longer reply line comes back as line_too_long, which
// from_net words as a response failure.
constexpr std::size_t kMaxLine = 8 * 1024;
constexpr std::size_t kDataChunk = 64 * 1024;
constexpr int kMaxChallenges = 10;

// Sorts a net error by the step it happened in. Steps not named here count as network failures,
// except an over-long line, where the server's reply is at fault. Only a connect timeout gets a
// wording of its own.
core::AppError from_net(const net::Error& e) {
  switch (e.step()) {
    case net::Step::resolve:
      return failure::connection("could not resolve to any supported address");
    case net::Step::connect:
      return failure::connection(e.timed_out() ? "connection timed out" : e.detail());
    case net::Step::tls_handshake:
      return failure::tls(e.detail());
    default:
      if (e.code() == net::errc::line_too_long) return failure::response("reply line too long");
      return failure::network(e.detail());
  }
}

net::Limits limits_of(const TransportSettings& s) {
  net::Limits l;
  l.connect = s.connect;
  l.handshake = s.reply;
  l.read_idle = s.reply;
  l.write = s.reply;
  return l;
}

}  // namespace

// One connection of a transport, from connect to close. Runs on one strand.
class Dialogue {
 public:
  Dialogue(asio::any_io_executor ex, const SmtpTransport& t)
      : t_(t), stream_(ex, limits_of(t.settings_), t.tls_), reader_(stream_, kMaxLine) {}

  // Connect, greeting, EHLO, STARTTLS, EHLO, AUTH.
  core::Task<core::Status> open() {
    // No co_await inside ?: here: g++ 12 destroys the temporaries of the branch not taken.
    std::optional<net::Status> st;
    if (t_.security_ == Security::Ssl)
      st.emplace(co_await stream_.connect_tls(t_.host_, t_.port_));
    else
      st.emplace(co_await stream_.connect(t_.host_, t_.port_));
    if (!*st) co_return from_net(st->error());
    log::debug(log::kSmtpTransport, "connected to {}", stream_.peer());
    auto greeting = co_await read_reply();
    if (auto e = refusal(greeting)) co_return std::move(*e);
    auto ehlo = co_await command(fmt::format("EHLO {}", kEhloName));
    if (auto e = refusal(ehlo)) co_return std::move(*e);
    caps_ = Capabilities::from_ehlo(ehlo.value());
    if (t_.security_ == Security::StartTls) {
      // There is no fallback to plain text: without the offer the dialogue ends before any
      // credentials are sent.
      if (!caps_.starttls) co_return failure::client("STARTTLS is not supported on this server");
      auto go = co_await command("STARTTLS");
      if (auto e = refusal(go)) co_return std::move(*e);
      // Whatever the server sent after its answer and before the handshake was never protected: dropped.
      std::size_t dropped = reader_.buffered();
      // Bytes left in the reader would otherwise be taken for the reply to the EHLO sent under TLS
      // below.
      reader_.discard();
      auto up = co_await stream_.upgrade_to_tls(t_.host_);
      if (!up) co_return from_net(up.error());
      dropped += up.value();
      if (dropped) log::warn(log::kSmtpTransport, "discarded {} bytes sent before the TLS handshake", dropped);
      // The first capability list came over plain text and does not count under TLS.
      // authenticate() chooses its mechanism from this second one.
      auto again = co_await command(fmt::format("EHLO {}", kEhloName));
      if (auto e = refusal(again)) co_return std::move(*e);
      caps_ = Capabilities::from_ehlo(again.value());
    }
    auto auth = co_await authenticate();
    co_return auth;
  }

  // Feeds lines to the parser until it reports the reply complete, so a multi-line reply such as
  // the one to EHLO takes several rounds. A parse error is tested before completion and wins over
  // it.
  core::Task<core::Result<Reply>> read_reply() {
    ReplyParser parser;
    Reply out;
    std::optional<core::AppError> err;
    for (;;) {
      auto line = co_await reader_.read_line();
      if (!line) co_return from_net(line.error());
      bool done = parser.feed(line.value(), out, err);
      if (err) co_return std::move(*err);
      if (done) co_return out;
    }
  }

  // Sends one command and waits for its reply, so nothing is pipelined. line comes without its
  // CRLF and must not contain one, or the server would see two commands.
  core::Task<core::Result<Reply>> command(std::string line) {
    line += "\r\n";
    auto st = co_await stream_.write_all(line);
    if (!st) co_return from_net(st.error());
    auto r = co_await read_reply();
    co_return r;
  }

  // The data: dot-stuffed in chunks straight from the message reader.
  core::Task<core::Status> write_data(const BuiltMessage& message) {
    MessageReader reader = message.reader();
    std::string in(kDataChunk, '\0');
    std::string out;
    // 2 * 65536 + 8 = 131080 bytes: room for a chunk in which every byte is doubled, with 8 to
    // spare, so the buffer need not grow between chunks.
    out.reserve(2 * kDataChunk + 8);
    // One stuffer serves all chunks, because a dot that opens a chunk needs doubling only if the
    // chunk before it ended a line.
    DotStuffer stuffer;
    for (;;) {
      std::size_t n = reader.read(in.data(), in.size());
      out.clear();
      // An empty read marks the end of the message. The closing piece is written like any chunk,
      // and success is returned only after that write.
      if (n == 0)
        stuffer.finish(out);
      else
        stuffer.feed(std::string_view(in.data(), n), out);
      auto st = co_await stream_.write_all(out);
      if (!st) co_return from_net(st.error());
      if (n == 0) co_return core::ok_status();
    }
  }

  core::Task<void> close() { co_await stream_.close(); }
  void abort() { stream_.abort(); }
  bool is_open() const { return stream_.is_open(); }

  // A failed step, or a reply that is not positive.
  static std::optional<core::AppError> refusal(const core::Result<Reply>& o) {
    if (!o.ok()) return o.error();
    if (!o->positive()) return failure::from_reply(o.value());
    return std::nullopt;
  }

 private:
  core::Task<core::Status> authenticate() {
    std::optional<Mechanism> chosen;
    // The transport's order of preference decides, not the server's: with PLAIN and LOGIN allowed
    // and only LOGIN offered, LOGIN is used. The first match is final; if it is refused, no other
    // mechanism is tried.
    for (Mechanism m : t_.mechanisms_) {
      std::string_view name = m == Mechanism::plain ? "PLAIN" : m == Mechanism::login ? "LOGIN" : "XOAUTH2";
      if (caps_.offers(name)) {
        chosen = m;
        break;
      }
    }
    if (!chosen) co_return failure::client("No compatible authentication mechanism was found");

    std::string plain_response;
    std::string first;
    switch (*chosen) {
      case Mechanism::plain:
        // The layout is NUL, user name, NUL, secret, with the identity before the first NUL left
        // empty. std::string(1, '\0') is needed because a "\0" literal would convert to an empty
        // string.
        plain_response = core::base64::encode(std::string(1, '\0') + t_.username_ + '\0' + t_.secret_);
        first = "AUTH PLAIN " + plain_response;
        break;
      case Mechanism::xoauth2:
        // The literal is split after \x01 because a hex escape takes every hex digit that follows:
        // joined up, it would swallow the "a" of "auth".
        plain_response = core::base64::encode("user=" + t_.username_ + "\x01" "auth=Bearer " + t_.secret_ + "\x01\x01");
        first = "AUTH XOAUTH2 " + plain_response;
        break;
      case Mechanism::login:
        first = "AUTH LOGIN";
        break;
    }
    auto r = co_await command(std::move(first));
    // Bounds a server that keeps answering 334. A LOGIN exchange normally uses two of the ten, one
    // for the name and one for the secret.
    int challenges = kMaxChallenges;
    while (r.ok() && r->code == 334 && challenges > 0) {
      --challenges;
      std::string answer;
      if (*chosen == Mechanism::login) {
        // The text of the prompt, not its position, decides whether the name or the secret is
        // sent. A prompt that cannot be decoded or recognised ends the sign-in, so the secret is
        // not sent in answer to the wrong question.
        auto decoded = core::base64::decode(r->lines.empty() ? std::string() : r->lines.front());
        LoginPrompt p = decoded ? classify_login_challenge(decoded.value()) : LoginPrompt::unknown;
        if (p == LoginPrompt::unknown) co_return failure::client("Unrecognized challenge");
        answer = core::base64::encode(p == LoginPrompt::user ? t_.username_ : t_.secret_);
      } else if (*chosen == Mechanism::xoauth2) {
        // A refused token comes back as a challenge with the error details; an empty answer asks for the
        // final reply, which carries the server's text.
        answer = "";
      } else {
        // The response already went out with the AUTH line; a server that challenges all the same
        // gets it again.
        answer = plain_response;
      }
      r = co_await command(std::move(answer));
    }
    // A 334 at this point means that ten answers were used up without a verdict.
    if (r.ok() && r->code == 334) co_return failure::response("Unexpected number of challenges");
    if (auto e = refusal(r)) co_return std::move(*e);
    co_return core::ok_status();
  }

  // Held by reference, so the transport must outlive the dialogue.
  const SmtpTransport& t_;
  // Must stay declared before reader_, which is constructed from it: members are initialised in
  // declaration order.
  net::Stream stream_;
  net::LineReader reader_;
  Capabilities caps_;
};

namespace {

// Runs body(dialogue) on a strand of its own and awaits it there.
template <class T, class F>
core::Task<T> on_strand(const SmtpTransport& t, F& body) {
  auto ex = co_await asio::this_coro::executor;
  asio::any_io_executor strand = asio::make_strand(ex);
  // Carries the result out of run, which returns nothing itself; optional spares T a default
  // constructor.
  std::optional<T> out;
  auto run = [&]() -> asio::awaitable<void> {
    // Local to run, so the connection is created, used and destroyed on the strand.
    Dialogue d(strand, t);
    out.emplace(co_await body(d));
  };
  // run captures by reference what lives in this frame or its caller's. That holds because this
  // coroutine stays suspended here until run has finished.
  co_await asio::co_spawn(strand, std::move(run), asio::use_awaitable);
  co_return std::move(*out);
}

core::AppError test_error(const core::AppError& e) { return at_step("test", e); }

}  // namespace

core::Task<core::Status> SmtpTransport::test() const {
  auto body = [](Dialogue& d) -> core::Task<core::Status> {
    auto open = co_await d.open();
    if (!open) {
      co_await d.close();
      co_return test_error(open.error());
    }
    auto noop = co_await d.command("NOOP");
    // The verdict on NOOP waits until after QUIT, so a refused NOOP still gets an orderly goodbye.
    // If QUIT fails as well, its error is the one reported.
    bool passed = noop.ok() && noop->code == 250;
    auto quit = co_await d.command("QUIT");
    auto quit_failure = Dialogue::refusal(quit);
    if (quit_failure) {
      d.abort();
      co_return test_error(*quit_failure);
    }
    co_await d.close();
    if (!passed) co_return core::AppError::smtp("server rejected test connection");
    co_return core::ok_status();
  };
  auto r = co_await on_strand<core::Status>(*this, body);
  co_return r;
}

core::Task<core::Result<Reply>> SmtpTransport::send(const BuiltMessage& message) const {
  // The closure is a named local because a coroutine lambda reaches its captures through the
  // closure object, which must live until the run is over.
  auto body = [&message](Dialogue& d) -> core::Task<core::Result<Reply>> {
    auto open = co_await d.open();
    if (!open) {
      co_await d.close();
      co_return std::move(open).error();
    }
    const Envelope& env = message.envelope();
    // The address goes between angle brackets in a command line, where a line break would start a
    // second command and a bracket would end the path early.
    if (!safe_path(env.from)) {
      co_await d.close();
      co_return failure::client("the reverse path holds a line break or angle bracket");
    }
    auto mail = co_await d.command("MAIL FROM:<" + env.from + ">");
    if (auto e = Dialogue::refusal(mail)) {
      co_await d.close();
      co_return std::move(*e);
    }
    // Every recipient must be accepted: a message delivered to only some of them is a failed send.
    for (const auto& rcpt : env.to) {
      if (!safe_path(rcpt)) {
        co_await d.close();
        co_return failure::client("a forward path holds a line break or angle bracket");
      }
      auto r = co_await d.command("RCPT TO:<" + rcpt + ">");
      if (auto e = Dialogue::refusal(r)) {
        co_await d.close();
        co_return std::move(*e);
      }
    }
    auto data = co_await d.command("DATA");
    if (auto e = Dialogue::refusal(data)) {
      co_await d.close();
      co_return std::move(*e);
    }
    // Only 354 invites the data. After another positive code, such as 250, the server would read
    // the message text as commands.
    if (data->code != 354) {
      co_await d.close();
      co_return failure::response(fmt::format("unexpected reply {} to DATA", data->code));
    }
    auto written = co_await d.write_data(message);
    if (!written) {
      // With the data cut short the server is still waiting for message text, so a QUIT would be
      // read as part of it; the connection is dropped instead.
      d.abort();
      co_return std::move(written).error();
    }
    // Read directly and not through command(), since the end of the data is itself what the server
    // answers.
    auto final_reply = co_await d.read_reply();
    if (auto e = Dialogue::refusal(final_reply)) {
      d.abort();
      co_return std::move(*e);
    }
    // The message is accepted; how the goodbye goes changes nothing.
    auto quit = co_await d.command("QUIT");
    (void)quit;
    co_await d.close();
    co_return final_reply;
  };
  auto r = co_await on_strand<core::Result<Reply>>(*this, body);
  co_return r;
}

core::Task<core::Result<SmtpTransport>> build_smtp_transport(SmtpConfig config, TransportSettings settings) {
  SmtpTransport t;
  if (config.security != Security::None) {
    // A context supplied by the caller wins over the default one. With Security::None this block
    // is skipped and tls_ stays null.
    std::shared_ptr<net::TlsContext> tls = settings.tls;
    if (!tls) {
      auto made = net::TlsContext::client_default();
      if (!made) {
        std::string_view prefix = config.security == Security::Ssl ? "relay" : "starttls relay";
        co_return at_step(prefix, failure::tls(made.error().text()));
      }
      tls = made.value();
    }
    t.tls_ = std::move(tls);
  }
  t.host_ = config.host;
  t.port_ = config.port;
  t.security_ = config.security;
  t.username_ = config.username;
  // settings is moved from here on, so the token source below is taken from t.settings_.
  t.settings_ = std::move(settings);
  net::TokenSource source = net::token_source_or_process(t.settings_.token);
  auto token = co_await source(config.password, config.host);
  if (!token) co_return std::move(token).error();
  // A token replaces the password and leaves XOAUTH2 as the only mechanism, with no fall back to
  // PLAIN or LOGIN. No token means that config.password is the password itself, which is why it is
  // moved only in the other branch.
  if (token.value()) {
    t.secret_ = std::move(*token.value());
    t.mechanisms_ = {Mechanism::xoauth2};
  } else {
    t.secret_ = std::move(config.password);
    t.mechanisms_ = {Mechanism::plain, Mechanism::login};
  }
  co_return t;
}

core::Task<core::Status> test_smtp_transport(SmtpConfig config, TransportSettings settings) {
  auto t = co_await build_smtp_transport(std::move(config), std::move(settings));
  if (!t) co_return std::move(t).error();
  auto st = co_await t.value().test();
  co_return st;
}

}  // namespace pelory::smtp
