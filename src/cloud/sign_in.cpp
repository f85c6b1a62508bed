#include "cloud/sign_in.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include "cloud/client.h"
#include "core/log.h"
#include "secrets/credential_store.h"

namespace pelory::cloud {

namespace {

constexpr std::string_view kLog = "pelory_lib::cloud";

// The process-wide cancel signal: the sign-ins waiting right now, each with its wake-up.
class CancelSignal {
 public:
  std::uint64_t add(std::function<void()> wake) {
    std::lock_guard lock(m_);
    waiters_.emplace(++next_, std::move(wake));
    return next_;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(m_);
    waiters_.erase(id);
  }
  void fire() {
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard lock(m_);
      for (auto& [id, fn] : waiters_) wake.push_back(fn);
    }
    for (auto& fn : wake) fn();
  }

 private:
  std::mutex m_;
  std::map<std::uint64_t, std::function<void()>> waiters_;
  std::uint64_t next_ = 0;
};

CancelSignal& cancel_signal() {
  static CancelSignal s;  // created on first use
  return s;
}

std::string base64url(const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

using Tcp = asio::ip::tcp;

// The listening state of one sign-in. Every handler touching it runs on its strand.
struct Listen {
  explicit Listen(asio::any_io_executor ex) : strand(asio::make_strand(ex)), acceptor(strand), deadline(strand),
                                              read_timer(strand) {}

  asio::strand<asio::any_io_executor> strand;
  Tcp::acceptor acceptor;
  std::optional<Tcp::socket> conn;
  asio::steady_timer deadline;
  asio::steady_timer read_timer;
  std::uint64_t read_gen = 0;
  std::optional<core::AppError> ended;  // set by the deadline or the cancel signal
  bool finished = false;

  // The deadline or the cancel signal won: everything the listener waits on is woken.
  void end(core::AppError why) {
    if (ended || finished) return;
    ended = std::move(why);
    close_all();
  }
  void close_all() {
    std::error_code ignored;
    acceptor.close(ignored);
    if (conn) conn->close(ignored);
    deadline.cancel();
    read_timer.cancel();
  }
};

// Reads until the head's blank line, a full buffer, the peer's close, a failed read or a read that waited too long.
core::Task<std::string> read_request(std::shared_ptr<Listen> L, std::chrono::milliseconds read_limit) {
  std::string got;
  char chunk[kRequestBufferBytes];
  while (got.size() < kRequestBufferBytes && got.find("\r\n\r\n") == std::string::npos) {
    const std::uint64_t gen = ++L->read_gen;
    L->read_timer.expires_after(read_limit);
    L->read_timer.async_wait([L, gen](std::error_code ec) {
      std::error_code ignored;
      if (!ec && gen == L->read_gen && L->conn) L->conn->cancel(ignored);
    });
    std::error_code ec;
    auto space = asio::buffer(chunk, kRequestBufferBytes - got.size());
    std::size_t n = co_await L->conn->async_read_some(space, asio::redirect_error(asio::use_awaitable, ec));
    ++L->read_gen;
    L->read_timer.cancel();
    got.append(chunk, n);
    if (ec || n == 0) break;
  }
  co_return got;
}

// One connection after the other until a request decides the sign-in; the ticket, or why it ended.
core::Task<core::Result<std::string>> accept_loop(std::shared_ptr<Listen> L, std::chrono::milliseconds read_limit) {
  for (;;) {
    if (L->ended) co_return *L->ended;
    Tcp::socket sock(L->strand);
    std::error_code ec;
    co_await L->acceptor.async_accept(sock, asio::redirect_error(asio::use_awaitable, ec));
    if (L->ended) co_return *L->ended;
    if (ec) co_return core::AppError::cloud(ec.message());
    L->conn.emplace(std::move(sock));

    auto reading = read_request(L, read_limit);
    std::string request = co_await std::move(reading);
    if (L->ended) co_return *L->ended;
    LoopbackOutcome outcome = decide_request(request_target(request));
    secrets::wipe(request);

    std::string answer = outcome.refused ? std::string(kRefusal) : answer_page(outcome.message);
    std::error_code wec;
    auto out = asio::buffer(answer);
    co_await asio::async_write(*L->conn, out, asio::redirect_error(asio::use_awaitable, wec));
    std::error_code ignored;
    L->conn->shutdown(Tcp::socket::shutdown_send, ignored);
    L->conn->close(ignored);
    L->conn.reset();
    if (outcome.refused) continue;
    if (outcome.failure) co_return *outcome.failure;
    co_return std::move(outcome.ticket);
  }
}

// The wait of the sign-in, on the listener's strand: the first of the deadline, the cancel signal and the
// accept loop. The listener is closed here, on every path, before the strand is left.
// (An optional because co_spawn's completion wants a value it can default-construct.)
core::Task<std::optional<core::Result<std::string>>> wait_for_browser(std::shared_ptr<Listen> L, std::uint64_t cancel_id,
                                                       std::chrono::milliseconds read_limit) {
  auto loop = accept_loop(L, read_limit);
  core::Result<std::string> r = co_await std::move(loop);
  // When the listener finished while the deadline or the cancel had also come due, neither is favoured.
  if (r.ok() && L->ended) {
    static thread_local std::minstd_rand coin{std::random_device{}()};
    if (coin() & 1) r = *L->ended;
  }
  cancel_signal().remove(cancel_id);
  L->finished = true;
  L->close_all();
  co_return std::optional<core::Result<std::string>>(std::move(r));
}

// The opener's answer: empty on success, its error text otherwise.
core::Task<std::string> open_in_browser(const Settings& settings, const std::string& url) {
  if (!settings.open_url) co_return std::string("no browser opener");
  auto home = co_await asio::this_coro::executor;
  std::string error;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        settings.open_url(url, [&error, h, home](std::string e) {
          error = std::move(e);
          asio::post(home, std::move(*h));
        });
      },
      asio::use_awaitable);
  co_return error;
}

}  // namespace

std::string make_verifier() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};  // no system random source: no verifier can be trusted
    got += std::size_t(n);
  }
  std::string v = base64url(bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return v;
}

std::string challenge_for(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string start_url(std::string_view origin, std::string_view provider, unsigned port, std::string_view challenge) {
  return fmt::format("{}/v1/web/start/{}?port={}&challenge={}", origin, provider, port, challenge);
}

std::string request_target(std::string_view request) {
  std::string text = utf8_replacing(request);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  for (int word = 0; word < 2; ++word) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (word == 1) return std::string(line.substr(start, i - start));
  }
  return {};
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
    if (!ticket && piece.substr(0, 7) == "ticket=") ticket = piece.substr(7);
    if (!error && piece.substr(0, 6) == "error=") error = piece.substr(6);
    start = end + 1;
  }
  if (ticket && !ticket->empty()) {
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

std::string answer_page(std::string_view message) {
  std::string page = fmt::format(
      "<!doctype html><meta charset=utf-8><title>Pelory</title><p style=\"font:16px system-ui;margin:3em auto;"
      "max-width:28em\">{}</p>",
      message);
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\nConnection: close\r\n\r\n{}",
      page.size(), page);
}

void fire_cloud_cancel() { cancel_signal().fire(); }

core::Task<core::Result<nlohmann::ordered_json>> cloud_browser_sign_in(Settings settings, std::string provider) {
  if (provider != "apple" && provider != "google") co_return core::AppError::cloud("failed");

  std::string verifier = make_verifier();
  if (verifier.empty()) co_return core::AppError::cloud("failed");
  const std::string challenge = challenge_for(verifier);

  auto home = co_await asio::this_coro::executor;
  auto L = std::make_shared<Listen>(home);
  std::error_code ec;
  const Tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
  L->acceptor.open(local.protocol(), ec);
  if (!ec) L->acceptor.bind(local, ec);
  if (!ec) L->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  Tcp::endpoint bound;
  if (!ec) bound = L->acceptor.local_endpoint(ec);
  if (ec) co_return core::AppError::io(ec);

  log::info(kLog, "browser sign-in with {} started", provider);
  const std::string url = start_url(settings.origin, provider, bound.port(), challenge);
  auto opening = open_in_browser(settings, url);
  std::string open_error = co_await std::move(opening);
  if (!open_error.empty()) {
    log::warn(kLog, "the browser could not be opened");
    std::error_code ignored;
    L->acceptor.close(ignored);
    co_return core::AppError::cloud("failed");
  }

  // From here the deadline and the cancel signal race the listener.
  std::weak_ptr<Listen> weak = L;
  const std::uint64_t cancel_id = cancel_signal().add([weak] {
    if (auto l = weak.lock()) asio::post(l->strand, [l] { l->end(core::AppError::cloud("cancelled")); });
  });
  L->deadline.expires_after(settings.sign_in_limit);
  L->deadline.async_wait([L](std::error_code e) {
    if (!e) L->end(core::AppError::cloud("timeout"));
  });
  auto wait = asio::co_spawn(L->strand, wait_for_browser(L, cancel_id, settings.read_limit), asio::use_awaitable);
  std::optional<core::Result<std::string>> waited = co_await std::move(wait);
  core::Result<std::string> ticket = std::move(*waited);
  if (!ticket.ok()) {
    log::info(kLog, "browser sign-in ended: {}", ticket.error().text());
    co_return std::move(ticket).error();
  }

  if (settings.raise_main_window) {
    try {
      settings.raise_main_window();
    } catch (...) {
      // A window that cannot be raised does not stop the sign-in.
    }
  }

  nlohmann::ordered_json form = nlohmann::ordered_json::object();
  form["ticket"] = ticket.value();
  form["verifier"] = verifier;
  secrets::wipe(ticket.value());
  secrets::wipe(verifier);
  auto redeem = cloud_call(settings, "POST", "/v1/auth/web/redeem", std::move(form), false);
  core::Result<CloudAnswer> redeemed = co_await std::move(redeem);
  if (!redeemed.ok()) co_return std::move(redeemed).error();
  if (redeemed.value().status != 200) {
    log::warn(kLog, "the ticket redemption answered status {}", redeemed.value().status);
    co_return core::AppError::cloud("failed");
  }
  co_return std::move(redeemed.value().body);
}

}  // namespace pelory::cloud
