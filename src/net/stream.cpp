/*
 * Carries bytes to a server over TCP, with TLS optionally laid over the same socket. Connecting
 * looks the name up on the blocking pool and then tries the addresses one after another; the
 * upgrade wraps the open socket, and from then on reads and writes go through the wrapper. Socket
 * and TLS operations that may wait go through bounded or bounded_n, which race them against a
 * timer. Error codes, and the exceptions thrown into an already cancelled coroutine, become errors
 * tagged with a step. An open socket, not the presence of a TLS layer, marks the stream as usable,
 * since that layer outlives a close.
 */
#include "net/stream.h"

#include <netdb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/ssl/host_name_verification.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/async.h"
#include "core/log.h"
#include "net/tls_context.h"

namespace pelory::net {

namespace {

using asio::ip::tcp;
using asio::experimental::as_tuple;
using asio::experimental::deferred;
// Delivers the error code as part of the result; plain use_awaitable would throw it as
// std::system_error.
constexpr auto use_tuple = as_tuple(asio::use_awaitable);

// ---- resolution on the blocking pool, abandoned at once when cancelled ------------------------------------

struct Resolved {
  // lookup leaves this clear only when endpoints holds at least one address.
  std::error_code ec;
  std::string detail;
  std::vector<tcp::endpoint> endpoints;
};

// Gives getaddrinfo's return codes a category of their own, so that their numbers are not read as
// errno values.
class GaiCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "getaddrinfo"; }
  std::string message(int v) const override { return ::gai_strerror(v); }
};
const std::error_category& gai_category() {
  // Error codes compare categories by address, so there has to be a single instance.
  static const GaiCategory c;
  return c;
}

// Blocks for as long as the system resolver takes, so it must run on the pool and not on the
// stream's executor.
Resolved lookup(const std::string& host, std::uint16_t port) {
  Resolved r;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // These codes are folded into one, so that callers can test for a name without addresses in a
  // single comparison.
  if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) {
    r.ec = make_error_code(errc::no_address);
  } else if (rc == EAI_SYSTEM) {
    // errno is read before another call can change it.
    r.ec = std::error_code(errno, std::system_category());
  } else if (rc != 0) {
    r.ec = std::error_code(rc, gai_category());
  } else {
    for (addrinfo* a = list; a; a = a->ai_next) {
      if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
      tcp::endpoint ep;
      // The raw socket address is copied whole, family included; resize then records its length,
      // which differs between IPv4 and IPv6.
      std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
      ep.resize(a->ai_addrlen);
      // The linear search keeps the resolver's order of preference, and dropping repeats saves a
      // second attempt at the same address: A, B, A becomes A, B.
      if (std::find(r.endpoints.begin(), r.endpoints.end(), ep) == r.endpoints.end()) r.endpoints.push_back(ep);
    }
    ::freeaddrinfo(list);
    // A successful answer with neither IPv4 nor IPv6 entries counts as no address, so connect's
    // loop has at least one endpoint whenever ec is clear.
    if (r.endpoints.empty()) r.ec = make_error_code(errc::no_address);
  }
  if (r.ec) r.detail = r.ec.message();
  return r;
}

// Completes on the handler's executor, or on the stream's when the handler has none (as inside a parallel
// group), never on a pool thread.
template <class Handler>
class ResolveOp : public std::enable_shared_from_this<ResolveOp<Handler>> {
 public:
  // work_ is declared before handler_ and is therefore initialised first, reading the executor
  // from h before h is moved away. Tracked work keeps that executor's context from running dry
  // while the lookup is on the pool.
  ResolveOp(Handler h, const asio::any_io_executor& fallback)
      : work_(asio::prefer(asio::get_associated_executor(h, fallback), asio::execution::outstanding_work.tracked)),
        handler_(std::move(h)) {}

  void start(std::string host, std::uint16_t port) {
    // The slot is read and assigned before the post: once the pool has the job, finish may empty
    // handler_ at any moment.
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) {
      // A running getaddrinfo cannot be interrupted, so cancellation completes the operation at
      // once and lets the lookup run out. The shared pointer keeps this object alive until that
      // late call of finish, which then finds no handler.
      slot.assign([self = this->shared_from_this()](asio::cancellation_type) {
        Resolved r;
        r.ec = make_error_code(errc::cancelled);
        r.detail = r.ec.message();
        self->finish(std::move(r));
      });
    }
    asio::post(core::blocking_pool(), [self = this->shared_from_this(), host = std::move(host), port] {
      self->finish(lookup(host, port));
    });
  }

 private:
  // Cancellation and the pool thread may both get here, at the same time. Whichever takes handler_
  // under the lock delivers its result and the other returns, so the handler is called once.
  void finish(Resolved r) {
    std::optional<Handler> h;
    {
      std::lock_guard lock(m_);
      if (!handler_) return;
      h.emplace(std::move(*handler_));
      handler_.reset();
    }
    // Holding the work in a local keeps the context busy until the handler is queued. Posting,
    // rather than calling, means the handler does not run inside the cancellation callback or
    // under the lock.
    auto work = std::move(work_);
    asio::post(work, [h = std::move(*h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
  }

  std::mutex m_;
  decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler, asio::any_io_executor>>(),
                        asio::execution::outstanding_work.tracked)) work_;
  std::optional<Handler> handler_;
};

// The initiation carries the stream's executor for handlers without one of their own.
struct InitiateResolve {
  asio::any_io_executor executor;

  template <class Handler>
  void operator()(Handler handler, std::string host, std::uint16_t port) const {
    // Nothing else owns the operation: the callbacks made in start hold the shared pointers that
    // keep it alive.
    std::make_shared<ResolveOp<Handler>>(std::move(handler), executor)->start(std::move(host), port);
  }
};

template <class Token>
auto async_resolve(const asio::any_io_executor& ex, std::string host, std::uint16_t port, Token&& token) {
  // The signature has no leading error code, so a failed lookup arrives as a value inside Resolved
  // instead of being thrown.
  return asio::async_initiate<Token, void(Resolved)>(InitiateResolve{ex}, token, std::move(host), port);
}

// ---- operations with a time limit --------------------------------------------------------------------------

// The operation, or errc::timed_out when the timer ends first. No timer runs for no_limit.
template <class Op>
asio::awaitable<std::error_code> bounded(Op op, asio::steady_timer& timer, Duration limit) {
  if (limit == no_limit) {
    auto [ec] = co_await std::move(op)(use_tuple);
    co_return ec;
  }
  timer.expires_after(limit);
  // wait_for_one cancels the loser, but the group completes only after both have ended, so the
  // operation no longer touches its buffers or the timer when this resumes.
  auto [order, ec, tec] = co_await asio::experimental::make_parallel_group(std::move(op), timer.async_wait(deferred))
                              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // order[0] is the index of the one that ended first: 0 for the operation, 1 for the timer. A
  // timer that came first with tec set was cancelled rather than expired, so the operation's own
  // result is returned.
  if (order[0] == 1 && !tec) co_return make_error_code(errc::timed_out);
  co_return ec;
}

// The same race as bounded, for operations that also report a byte count; a timeout reports 0
// bytes.
template <class Op>
asio::awaitable<std::pair<std::error_code, std::size_t>> bounded_n(Op op, asio::steady_timer& timer,
                                                                   Duration limit) {
  if (limit == no_limit) {
    auto [ec, n] = co_await std::move(op)(use_tuple);
    co_return std::pair{ec, n};
  }
  timer.expires_after(limit);
  auto [order, ec, n, tec] = co_await asio::experimental::make_parallel_group(std::move(op), timer.async_wait(deferred))
                                 .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1 && !tec) co_return std::pair{make_error_code(errc::timed_out), std::size_t{0}};
  co_return std::pair{ec, n};
}

// Never negative: a deadline 2 s ahead gives 2 s, one that passed 1 s ago gives zero.
Duration until(Clock::time_point deadline) {
  auto now = Clock::now();
  return deadline > now ? deadline - now : Duration::zero();
}

bool is_cancel(const std::error_code& ec) { return ec == asio::error::operation_aborted; }

// The ways a peer's end can show: an orderly end, a TLS stream cut without close_notify, a reset,
// or a write to a closed connection.
bool is_peer_close(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

// The TLS layer's reason, with the certificate check's own reason when that is what failed.
std::string tls_text(const std::error_code& ec, SSL* ssl) {
  std::string text;
  if (ec.category() == asio::error::get_ssl_category()) {
    // Null when OpenSSL has no text for the code, hence the fallback to the category's message.
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    text = reason ? reason : ec.message();
  } else if (is_peer_close(ec)) {
    text = "connection closed";
  } else {
    text = ec.message();
  }
  if (ssl) {
    // The handshake error alone only says that verification failed; this adds why, as in
    // "certificate verify failed (unable to get local issuer certificate)".
    long v = SSL_get_verify_result(ssl);
    if (v != X509_V_OK) text += fmt::format(" ({})", X509_verify_cert_error_string(v));
  }
  return text;
}

// The brackets keep the colons of an IPv6 address apart from the one before the port.
std::string endpoint_text(const tcp::endpoint& ep) {
  auto a = ep.address();
  return a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), ep.port()) : fmt::format("{}:{}", a.to_string(), ep.port());
}

}  // namespace

// ---- the stream ------------------------------------------------------------------------------------------------

struct Stream::Impl {
  Impl(asio::any_io_executor ex, Limits l, std::shared_ptr<TlsContext> t)
      : executor(ex), limits(l), tls(std::move(t)), socket(ex), read_timer(ex), write_timer(ex), op_timer(ex) {}

  asio::any_io_executor executor;
  Limits limits;
  std::shared_ptr<TlsContext> tls;  // also keeps the context alive under the TLS stream
  tcp::socket socket;
  // Refers to the socket above, so it must stay declared after it: members are destroyed in
  // reverse order, and the TLS layer has to go first.
  std::optional<asio::ssl::stream<tcp::socket&>> secure;
  // A read and a write may be in flight together, and setting a timer's expiry cancels the wait
  // already pending on it, so each direction has its own. Lookup, connect, handshake and close
  // share op_timer and must not overlap.
  asio::steady_timer read_timer, write_timer, op_timer;

  // An error of step from ec, in the layer's own terms.
  Error fail(Step step, const std::error_code& ec) {
    if (ec == errc::timed_out) {
      return {step, ec, step == Step::connect ? "connection timed out" : "timed out"};
    }
    if (is_cancel(ec)) {
      // An aborted operation on a closed socket means the stream was closed under it, through
      // abort for example; on an open socket the caller cancelled it. Callers must therefore build
      // the error before they close the socket.
      if (!socket.is_open()) return {step, errc::not_connected};
      return {step, errc::cancelled};
    }
    // Tested ahead of the TLS branch, so that a cut TLS stream is reported as closed, just like a
    // plain one.
    if (is_peer_close(ec)) return {step, make_error_code(errc::closed), "connection closed"};
    if (secure && ec.category() == asio::error::get_ssl_category())
      return {step, ec, tls_text(ec, secure->native_handle())};
    // asio's own system category does not compare equal to std::errc values; the standard one does.
    if (ec.category() == asio::error::get_system_category())
      return {step, std::error_code(ec.value(), std::system_category()), ec.message()};
    return {step, ec, ec.message()};
  }

  // Both calls take an error code and so do not throw; on a socket that is already closed they do
  // nothing that matters. The TLS layer is left in place.
  void close_socket() noexcept {
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

Stream::Stream(asio::any_io_executor executor, Limits limits, std::shared_ptr<TlsContext> tls)
    : impl_(std::make_unique<Impl>(executor, limits, std::move(tls))) {}
// Defined here, where Impl is a complete type, as unique_ptr needs.
Stream::~Stream() = default;
// Moving hands over the heap-allocated Impl, so the TLS layer's reference to the socket stays
// valid. A moved-from stream has no Impl and may only be destroyed or assigned to.
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;

asio::awaitable<Status> Stream::connect(std::string host, std::uint16_t port,
                                        std::optional<Clock::time_point> deadline) {
  Impl& s = *impl_;
  // A stream can be connected again: the old connection is dropped first, and then the TLS layer
  // that refers to its socket.
  if (s.socket.is_open()) s.close_socket();
  s.secure.reset();

  Resolved r;
  try {
    if (deadline) {
      s.op_timer.expires_at(*deadline);
      auto [order, res, tec] =
          co_await asio::experimental::make_parallel_group(async_resolve(s.executor, host, port, deferred),
                                                           s.op_timer.async_wait(deferred))
              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      // The deadline ended the lookup; the abandoned getaddrinfo may still be running on the pool.
      if (order[0] == 1 && !tec) co_return Error(Step::resolve, make_error_code(errc::timed_out), "timed out");
      r = std::move(res);
    } else {
      r = co_await async_resolve(s.executor, host, port, asio::use_awaitable);
    }
  } catch (const std::system_error&) {  // awaited from a coroutine that is already cancelled
    co_return Error(Step::resolve, errc::cancelled);
  }
  if (r.ec) co_return Error(Step::resolve, r.ec, r.detail);

  std::error_code last = make_error_code(errc::no_address);
  for (const auto& ep : r.endpoints) {
    // Each attempt gets the smaller of the connect limit and the time left. With a limit of 10 s
    // and 14 s left, a first address that times out leaves 4 s for the second.
    Duration limit = s.limits.connect;
    if (deadline) {
      Duration left = until(*deadline);
      if (left == Duration::zero()) {
        // Replaces the previous address's error, since the deadline is what stopped the search.
        last = make_error_code(errc::timed_out);
        break;
      }
      limit = std::min(limit, left);
    }
    std::error_code ec;
    // Opened anew for each address, because the protocol family can change from one to the next.
    s.socket.open(ep.protocol(), ec);
    if (!ec) {
      try {
        ec = co_await bounded(s.socket.async_connect(ep, deferred), s.op_timer, limit);
      } catch (const std::system_error&) {
        ec = asio::error::operation_aborted;
      }
    }
    if (!ec) {
      // A refusal of this option does not fail the connect: ec is not looked at again.
      s.socket.set_option(tcp::no_delay(true), ec);
      log::debug(log::kTls, "connected to {}", endpoint_text(ep));
      co_return Done{};
    }
    s.close_socket();
    last = ec;
    // Cancellation ends the whole connect; without this test the loop would go on to the next
    // address.
    if (is_cancel(ec)) co_return Error(Step::connect, errc::cancelled);
    // Catches a cancellation that came while the attempt was failing for a reason of its own.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return Error(Step::connect, errc::cancelled);
  }
  co_return s.fail(Step::connect, last);
}

asio::awaitable<Result<std::size_t>> Stream::upgrade_to_tls(std::string host) {
  Impl& s = *impl_;
  if (!s.socket.is_open()) co_return Error(Step::tls_handshake, errc::not_connected);
  if (s.secure) co_return Error(Step::tls_handshake, errc::already_tls);
  // The name later passes through c_str(), where an embedded null would cut it short, so that a
  // different name would be checked.
  if (host.empty() || host.find('\0') != std::string::npos)
    co_return Error(Step::tls_handshake, make_error_code(errc::tls_setup), "no valid server name");
  if (!s.tls) {
    auto def = TlsContext::client_default();
    if (!def) co_return Error(Step::tls_handshake, make_error_code(errc::tls_setup), def.error().text());
    s.tls = def.value();
  }

  // Whatever arrived in the clear and was not read is dropped: it must never pass for data sent under TLS.
  std::size_t discarded = 0;
  // available() does not wait, and a read is made only when it reports bytes, so the loop cannot
  // block. With 5000 bytes waiting it takes 4096, then 904, and ends at 0.
  for (;;) {
    std::error_code ec;
    std::size_t n = s.socket.available(ec);
    if (ec || n == 0) break;
    std::array<char, 4096> scratch;
    std::size_t got = s.socket.read_some(asio::buffer(scratch.data(), std::min(n, scratch.size())), ec);
    if (ec) break;
    discarded += got;
  }
  if (discarded) log::warn(log::kTls, "discarded {} bytes received before the TLS handshake", discarded);

  // From here on secure is set, so each failure path below has to reset it, or the stream would
  // pass for one already upgraded.
  s.secure.emplace(s.socket, s.tls->native());
  SSL* ssl = s.secure->native_handle();
  std::error_code addr_ec;
  // Used only as a test: a host that parses as an IP literal is matched against the certificate's
  // IP entries and sends no SNI.
  asio::ip::make_address(host, addr_ec);
  const bool is_ip = !addr_ec;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must fill a whole label: "*.example" can match, "im*.example" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool set_ok = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                      : (X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) == 1 &&
                         SSL_set_tlsext_host_name(ssl, host.c_str()) == 1);
  if (!set_ok) {
    // OpenSSL's error queue belongs to the thread, so a leftover entry could be taken for the
    // failure of a later TLS call.
    ERR_clear_error();
    s.secure.reset();
    co_return Error(Step::tls_handshake, make_error_code(errc::tls_setup), "cannot use the server name");
  }
  std::error_code ec;
  s.secure->set_verify_mode(asio::ssl::verify_peer, ec);
  // Checks the name again on the server's own certificate and rejects whatever the chain check has
  // already refused.
  if (!ec) s.secure->set_verify_callback(asio::ssl::host_name_verification(host), ec);
  if (!ec) {
    try {
      ec = co_await bounded(s.secure->async_handshake(asio::ssl::stream_base::client, deferred), s.op_timer,
                            s.limits.handshake);
    } catch (const std::system_error&) {
      ec = asio::error::operation_aborted;
    }
  }
  if (ec) {
    // The error is built before the socket closes and the TLS layer goes: tls_text reads the
    // verify result from ssl, which secure owns, and fail looks at whether the socket is open.
    Error e = ec.category() == asio::error::get_ssl_category()
                  ? Error(Step::tls_handshake, ec, tls_text(ec, ssl))
                  : s.fail(Step::tls_handshake, ec);
    s.close_socket();
    s.secure.reset();
    log::debug(log::kTls, "tls handshake with {} failed: {}", host, e.detail());
    co_return e;
  }
  log::debug(log::kTls, "tls {} {} with {}", SSL_get_version(ssl), SSL_get_cipher_name(ssl), host);
  co_return discarded;
}

asio::awaitable<Status> Stream::connect_tls(std::string host, std::uint16_t port,
                                            std::optional<Clock::time_point> deadline) {
  // host is copied here because the handshake needs it again.
  Status st = co_await connect(host, port, deadline);
  if (!st) co_return st;
  std::optional<Clock::time_point> saved;
  Limits limits = impl_->limits;
  if (deadline) {
    // The handshake also ends by the deadline.
    Limits bounded_limits = limits;
    // upgrade_to_tls takes no deadline, so the time left is passed through the limits: a 10 s
    // handshake limit with 4 s left becomes 4 s. The stream's own limits are put back afterwards,
    // on failure too.
    bounded_limits.handshake = std::min(limits.handshake, until(*deadline));
    impl_->limits = bounded_limits;
  }
  auto r = co_await upgrade_to_tls(std::move(host));
  impl_->limits = limits;
  if (!r) co_return std::move(r).error();
  co_return Done{};
}

asio::awaitable<Result<std::size_t>> Stream::read_some(std::span<char> buffer) {
  Impl& s = *impl_;
  if (!s.socket.is_open()) co_return Error(Step::read, errc::not_connected);
  // An empty buffer gives 0 without waiting, so a result of 0 does not mean that the peer closed.
  if (buffer.empty()) co_return std::size_t{0};
  auto buf = asio::buffer(buffer.data(), buffer.size());
  std::pair<std::error_code, std::size_t> r;
  try {
    if (s.secure)
      r = co_await bounded_n(s.secure->async_read_some(buf, deferred), s.read_timer, s.limits.read_idle);
    else
      r = co_await bounded_n(s.socket.async_read_some(buf, deferred), s.read_timer, s.limits.read_idle);
  } catch (const std::system_error&) {
    r = {asio::error::operation_aborted, 0};
  }
  // Bytes that came with the error are still delivered; the error shows on the next read.
  if (r.second > 0) co_return r.second;
  co_return s.fail(Step::read, r.first);
}

asio::awaitable<Status> Stream::write_all(std::string_view bytes, std::optional<Clock::time_point> deadline) {
  Impl& s = *impl_;
  if (!s.socket.is_open()) co_return Error(Step::write, errc::not_connected);
  // The limit is one of inactivity: each piece the socket takes starts it again, so a slow but steady peer is
  // never cut off, while one that takes nothing for the whole period is.
  std::pair<std::error_code, std::size_t> r{};
  while (!bytes.empty()) {
    // Worked out again for each piece: the inactivity limit starts afresh while the time left to
    // the deadline shrinks.
    const Duration limit = deadline ? std::min(s.limits.write, until(*deadline)) : s.limits.write;
    auto buf = asio::buffer(bytes.data(), bytes.size());
    try {
      if (s.secure)
        r = co_await bounded_n(s.secure->async_write_some(buf, deferred), s.write_timer, limit);
      else
        r = co_await bounded_n(s.socket.async_write_some(buf, deferred), s.write_timer, limit);
    } catch (const std::system_error&) {
      r = {asio::error::operation_aborted, 0};
    }
    if (r.first) break;
    // If the socket takes 4000 of 10000 bytes, the next round offers the remaining 6000.
    bytes.remove_prefix(std::min(r.second, bytes.size()));
  }
  // Also reached at once for empty bytes, which succeed without touching the socket.
  if (!r.first) co_return Done{};
  // Must come before close_socket: with the socket closed, fail would report a cancellation as not
  // connected.
  Error e = s.fail(Step::write, r.first);
  s.close_socket();  // a partial write leaves the peer out of step
  co_return e;
}

asio::awaitable<void> Stream::close() {
  Impl& s = *impl_;
  if (!s.socket.is_open()) co_return;
  if (s.secure) {
    // Send our close_notify without waiting for the peer's: marking it as received lets the shutdown
    // complete once ours is written.
    SSL_set_shutdown(s.secure->native_handle(), SSL_get_shutdown(s.secure->native_handle()) | SSL_RECEIVED_SHUTDOWN);
    try {
      // The result is ignored: whether the notice was sent, failed or timed out, the socket is
      // closed next.
      co_await bounded(s.secure->async_shutdown(deferred), s.op_timer, s.limits.close);
    } catch (const std::system_error&) {
    }
  }
  // The TLS state stays until the next connect or the stream's end: a read pending on it (a session's reader)
  // completes after the socket closes and still uses it.
  s.close_socket();
}

// Leaves the TLS layer in place, because a pending read or write may still be using it when it
// completes.
void Stream::abort() noexcept { impl_->close_socket(); }

bool Stream::is_open() const { return impl_->socket.is_open(); }
// The TLS layer remains after a close, so its presence alone does not prove a secured connection.
bool Stream::is_tls() const { return impl_->socket.is_open() && impl_->secure.has_value(); }

std::size_t Stream::pending_bytes() const {
  // Under TLS the socket's count would be of encrypted bytes, which says nothing about readable
  // data.
  if (!impl_->socket.is_open() || impl_->secure) return 0;
  std::error_code ec;
  std::size_t n = impl_->socket.available(ec);
  return ec ? 0 : n;
}

std::optional<TlsInfo> Stream::tls_info() const {
  if (!is_tls()) return std::nullopt;
  SSL* ssl = impl_->secure->native_handle();
  return TlsInfo{SSL_get_version(ssl), SSL_get_cipher_name(ssl)};
}

std::string Stream::peer() const {
  std::error_code ec;
  auto ep = impl_->socket.remote_endpoint(ec);
  return ec ? std::string() : endpoint_text(ep);
}

const Limits& Stream::limits() const { return impl_->limits; }
// Operations already waiting keep their limit; a write in progress takes up the new one with its
// next piece.
void Stream::set_limits(const Limits& limits) { impl_->limits = limits; }
asio::any_io_executor Stream::executor() const { return impl_->executor; }

}  // namespace pelory::net
