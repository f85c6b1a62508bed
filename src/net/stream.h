#pragma once
// One byte stream to a server: plain TCP, TLS from the first byte, or plain then TLS (STARTTLS).
//
// Every operation is a coroutine that can be cancelled through asio's per-operation cancellation (for example
// `co_await (stream.read_some(buf) || timer.async_wait(use_awaitable))`); a cancelled operation ends with
// errc::cancelled and, for reads, leaves the stream usable. Failures are net::Error values, never exceptions.
//
// Not thread-safe. At most one read and one write may be in flight at a time, and all coroutines that use one
// stream must run on one strand (or a single-threaded io_context).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "net/error.h"
#include "net/limits.h"

namespace pelory::net {

class TlsContext;

struct TlsInfo {
  std::string version;  // "TLSv1.3"
  std::string cipher;   // "TLS_AES_256_GCM_SHA384"
};

class Stream {
 public:
  // tls: the context for upgrade_to_tls; null means TlsContext::client_default().
  explicit Stream(asio::any_io_executor executor, Limits limits = {}, std::shared_ptr<TlsContext> tls = {});
  ~Stream();
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;

  // Resolves host with the system resolver and tries each address in turn, each attempt bounded by
  // limits().connect and all of it by the optional deadline; the last attempt's error is the cause.
  // Resolution failures are Step::resolve (errc::no_address when the name has no address).
  asio::awaitable<Status> connect(std::string host, std::uint16_t port,
                                  std::optional<Clock::time_point> deadline = {});

  // TLS handshake on the connected TCP stream, bounded by limits().handshake. The certificate must chain to a
  // trusted root and name host (a DNS name or an IP literal); SNI is sent for DNS names only.
  // Plain bytes that arrived but were not read are discarded first (a STARTTLS answer may be followed by
  // injected bytes); the answer is how many. Bytes the caller already read are the caller's to drop.
  asio::awaitable<Result<std::size_t>> upgrade_to_tls(std::string host);

  // connect() then upgrade_to_tls(): TLS from the first byte.
  asio::awaitable<Status> connect_tls(std::string host, std::uint16_t port,
                                      std::optional<Clock::time_point> deadline = {});

  // Reads what is available (at least one byte), waiting at most limits().read_idle.
  // The peer's close is errc::closed.
  asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer);
  // Writes all of bytes. It fails when the socket takes no byte for limits().write (a limit of inactivity, not
  // of the whole write) or when the optional deadline passes. A failed or cancelled write leaves the stream
  // unusable.
  asio::awaitable<Status> write_all(std::string_view bytes, std::optional<Clock::time_point> deadline = {});

  // Ends the connection: sends close_notify for TLS (not waiting for the peer's; bounded by limits().close),
  // then closes the socket.
  // Never fails; a closed stream stays closed.
  asio::awaitable<void> close();
  // Closes the socket at once; pending operations end with errc::cancelled or errc::not_connected.
  void abort() noexcept;

  bool is_open() const;
  bool is_tls() const;
  // Bytes received on the socket and not yet read, before any TLS (0 once secured or closed).
  std::size_t pending_bytes() const;
  std::optional<TlsInfo> tls_info() const;
  // "127.0.0.1:993" / "[::1]:993" once connected, else empty.
  std::string peer() const;

  const Limits& limits() const;
  void set_limits(const Limits& limits);
  asio::any_io_executor executor() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelory::net
