/*
 * Waits for the browser request that decides a sign-in. wait() registers a cancel callback, starts
 * the deadline and spawns run_wait on the strand, where accept_loop takes a connection, reads its
 * request and asks the caller's decide function for the answer. The deadline and the cancel signal
 * return no result themselves: they call State::end, which records the reason and closes the
 * sockets, so the pending operation fails and the loop finds ended set. A listener serves a single
 * wait, because its state is closed when that wait finishes.
 */
#include "loopback/listener.h"

#include <optional>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "core/utf8.h"
#include "secrets/credential_store.h"

namespace pelory::loopback {

using Tcp = asio::ip::tcp;

std::uint64_t CancelSignal::add(std::function<void()> wake) {
  std::lock_guard lock(m_);
  waiters_.emplace(++next_, std::move(wake));
  return next_;
}

void CancelSignal::remove(std::uint64_t id) {
  std::lock_guard lock(m_);
  waiters_.erase(id);
}

// The callbacks are copied and run after the lock is released, so one may call add or remove
// without a deadlock. A waiter removed after the copy is still called, so callbacks must tolerate
// a late call.
void CancelSignal::fire() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(m_);
    for (auto& [id, fn] : waiters_) wake.push_back(fn);
  }
  for (auto& fn : wake) fn();
}

std::size_t CancelSignal::waiting() {
  std::lock_guard lock(m_);
  return waiters_.size();
}

// Every handler that touches the state runs on its strand.
struct LoopbackListener::State {
  explicit State(asio::any_io_executor ex)
      : strand(asio::make_strand(ex)), acceptor(strand), deadline(strand), read_timer(strand) {}

  asio::strand<asio::any_io_executor> strand;
  Tcp::acceptor acceptor;
  std::optional<Tcp::socket> conn;
  asio::steady_timer deadline;
  asio::steady_timer read_timer;
  std::uint64_t read_gen = 0;
  std::optional<core::AppError> ended;  // set by the deadline or the cancel signal
  bool finished = false;
  std::uint16_t port = 0;

  // The first reason wins, and none is recorded once the wait has finished. Must run on the
  // strand.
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

namespace {

using State = LoopbackListener::State;

// Up to the head's blank line, a full buffer, the peer's close, a failed read or a read that waited too long.
core::Task<std::string> read_request(std::shared_ptr<State> L, std::chrono::milliseconds each_read) {
  std::string got;
  std::vector<char> chunk(kRequestBufferBytes);
  while (got.size() < kRequestBufferBytes && got.find("\r\n\r\n") == std::string::npos) {
    const std::uint64_t gen = ++L->read_gen;
    L->read_timer.expires_after(each_read);
    L->read_timer.async_wait([L, gen](std::error_code ec) {
      std::error_code ignored;
      // Cancelling a timer does not stop a handler that is already queued. After read 1 read_gen
      // is 2 while its handler holds 1, so a late handler leaves the next read or the answer's
      // write alone.
      if (!ec && gen == L->read_gen && L->conn) L->conn->cancel(ignored);
    });
    std::error_code ec;
    // Only the room left is offered, so got never passes the limit: after 8000 bytes the next read
    // takes at most 192.
    auto space = asio::buffer(chunk.data(), kRequestBufferBytes - got.size());
    std::size_t n = co_await L->conn->async_read_some(space, asio::redirect_error(asio::use_awaitable, ec));
    ++L->read_gen;
    L->read_timer.cancel();
    got.append(chunk.data(), n);
    if (ec || n == 0) break;
  }
  std::fill(chunk.begin(), chunk.end(), '\0');
  co_return got;
}

core::Task<core::Result<std::string>> accept_loop(std::shared_ptr<State> L, DecideRequest decide,
                                                  std::chrono::milliseconds each_read, core::ErrorKind accept_failed) {
  for (;;) {
    if (L->ended) co_return *L->ended;
    Tcp::socket sock(L->strand);
    std::error_code ec;
    co_await L->acceptor.async_accept(sock, asio::redirect_error(asio::use_awaitable, ec));
    // end() closes the acceptor, which makes the accept fail too; testing ended first reports the
    // time-out or cancellation instead of accept_failed.
    if (L->ended) co_return *L->ended;
    if (ec) co_return core::AppError(accept_failed, ec.message());
    L->conn.emplace(std::move(sock));

    auto reading = read_request(L, each_read);
    std::string request = co_await std::move(reading);
    if (L->ended) co_return *L->ended;
    // A request cut short by a slow read or a close still gets here, perhaps with an empty target.
    // The target is a temporary, so decide must not keep the view.
    RequestDecision d = decide(request_target(request));
    secrets::wipe(request);

    std::string answer = d.refused ? std::string(kNotFoundAnswer) : std::move(d.answer);
    std::error_code wec;
    auto out = asio::buffer(answer);
    // A failed write is ignored: the decision stands even if the browser never receives the page.
    co_await asio::async_write(*L->conn, out, asio::redirect_error(asio::use_awaitable, wec));
    std::error_code ignored;
    L->conn->shutdown(Tcp::socket::shutdown_send, ignored);
    L->conn->close(ignored);
    L->conn.reset();
    if (d.refused) continue;
    co_return std::move(d.outcome);
  }
}

// On the strand; an optional because co_spawn's completion wants a default-constructible value.
core::Task<std::optional<core::Result<std::string>>> run_wait(std::shared_ptr<State> L, DecideRequest decide,
                                                              std::chrono::milliseconds each_read,
                                                              core::ErrorKind accept_failed, bool coin_on_tie,
                                                              CancelSignal* signal, std::uint64_t cancel_id) {
  auto loop = accept_loop(L, std::move(decide), each_read, accept_failed);
  core::Result<std::string> r = co_await std::move(loop);
  // ended can be set beside a good result when the limit or the cancel came while the answer was
  // being written. An odd draw replaces the result and an even one keeps it; a decision whose
  // outcome is an error is not drawn for.
  if (coin_on_tie && r.ok() && L->ended) {
    static thread_local std::minstd_rand coin{std::random_device{}()};
    if (coin() & 1) r = *L->ended;
  }
  signal->remove(cancel_id);
  L->finished = true;
  L->close_all();
  co_return std::optional<core::Result<std::string>>(std::move(r));
}

}  // namespace

core::Result<std::shared_ptr<LoopbackListener>> LoopbackListener::open(asio::any_io_executor executor) {
  auto L = std::make_shared<State>(executor);
  std::error_code ec;
  const Tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
  L->acceptor.open(local.protocol(), ec);
  // Each step runs only while ec is clear, so the first failure is the one returned. The system
  // picks the port, so it has to be read back from the bound endpoint.
  if (!ec) L->acceptor.bind(local, ec);
  if (!ec) L->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  Tcp::endpoint bound;
  if (!ec) bound = L->acceptor.local_endpoint(ec);
  if (ec) {
    std::error_code ignored;
    L->acceptor.close(ignored);
    return core::AppError::io(ec);
  }
  L->port = bound.port();
  return std::shared_ptr<LoopbackListener>(new LoopbackListener(std::move(L)));
}

LoopbackListener::~LoopbackListener() { close(); }

std::uint16_t LoopbackListener::port() const { return state_->port; }

void LoopbackListener::close() {
  auto L = state_;
  // The handler owns the state, which therefore outlives the listener when the destructor is the
  // caller.
  asio::post(L->strand, [L] {
    L->finished = true;
    L->close_all();
  });
}

core::Task<core::Result<std::string>> LoopbackListener::wait(DecideRequest decide, WaitLimits limits,
                                                             CancelSignal& signal, WaitEnds ends) {
  auto L = state_;
  const core::AppError cancelled = ends.cancelled;
  const core::AppError timed_out = ends.timed_out;
  std::weak_ptr<State> weak = L;
  // The weak pointer keeps a registered callback from holding the state alive, and the post moves
  // the work from the thread of fire() to the strand. run_wait keeps the signal's address, so the
  // signal must outlive the wait.
  const std::uint64_t cancel_id = signal.add([weak, cancelled] {
    if (auto l = weak.lock()) asio::post(l->strand, [l, cancelled] { l->end(cancelled); });
  });
  L->deadline.expires_after(limits.total);
  L->deadline.async_wait([L, timed_out](std::error_code e) {
    // Cancelling the timer also runs this handler, but with an error, which is not a time-out.
    if (!e) L->end(timed_out);
  });
  auto waiting = asio::co_spawn(L->strand, run_wait(L, std::move(decide), limits.each_read, ends.accept_failed,
                                                       ends.coin_on_tie, &signal, cancel_id),
                                asio::use_awaitable);
  std::optional<core::Result<std::string>> r = co_await std::move(waiting);
  co_return std::move(*r);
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

// "GET /cb?x=1 HTTP/1.1" gives "/cb?x=1": the first word is skipped and the second returned. A
// line of one word gives an empty text, and without a newline the whole text counts as the line.
std::string request_target(std::string_view request) {
  std::string text = core::utf8_lossy(request);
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

}  // namespace pelory::loopback
