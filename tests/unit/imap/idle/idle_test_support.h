#pragma once
// Shared by the IDLE watch's unit and integration tests: a wire tap that records both directions with their
// times, an event recorder in place of the page, and a polling wait for coroutines.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "imap/ops/idle.h"
#include "imap/pool/pool.h"
#include "imap/session/connect.h"
#include "imap/session/wire_tap.h"
#include "imap_test_support.h"
#include "servers/test_tls.h"

namespace pelory::imap::test {

using Instant = std::chrono::steady_clock::time_point;

// Every line of every session of one connector, in the order the client wrote or read them.
class TimedTap : public WireTap {
 public:
  struct Line {
    bool client = false;
    std::string text;
    Instant at;
  };

  void client_line(std::string_view line) override { add(true, line); }
  void server_line(std::string_view line) override { add(false, line); }

  std::vector<Line> lines() const {
    std::lock_guard g(m_);
    return lines_;
  }
  std::vector<std::string> client_lines() const {
    std::vector<std::string> out;
    for (const Line& l : lines())
      if (l.client) out.push_back(l.text);
    return out;
  }
  std::size_t count(bool client, std::string_view text) const {
    std::size_t n = 0;
    for (const Line& l : lines())
      if (l.client == client && l.text == text) ++n;
    return n;
  }
  // The time of the n-th (0-based) line with this text, or nothing.
  std::optional<Instant> time_of(bool client, std::string_view text, std::size_t n = 0) const {
    for (const Line& l : lines())
      if (l.client == client && l.text == text && n-- == 0) return l.at;
    return std::nullopt;
  }

 private:
  void add(bool client, std::string_view text) {
    std::lock_guard g(m_);
    lines_.push_back({client, std::string(text), std::chrono::steady_clock::now()});
  }
  mutable std::mutex m_;
  std::vector<Line> lines_;
};

// A connector (own throttle and gates, the test CA) whose every session shows its lines to one timed tap.
struct TappedClient {
  TappedClient(asio::any_io_executor ex, std::shared_ptr<TimedTap> t)
      : tap(std::move(t)),
        connector(ex, ConnectorOptions{SessionOptions{quick_limits(), pelory::test::test_ca_tls(), tap}, {},
                                       &throttle, &gates}),
        pool(connector) {}
  LoginThrottle throttle;
  HostGates gates;
  std::shared_ptr<TimedTap> tap;
  Connector connector;
  ConnectionPool pool;
};

// Stands in for the page: records each event with what the client had written by then.
class EventLog {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::vector<std::string> client_lines_before;
  };

  explicit EventLog(std::shared_ptr<TimedTap> tap = nullptr) : tap_(std::move(tap)) {}

  EventEmitter emitter() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::vector<std::string> before = tap_ ? tap_->client_lines() : std::vector<std::string>{};
      std::lock_guard g(m_);
      events_.push_back({std::string(name), nlohmann::json(payload), std::move(before)});
    };
  }
  std::vector<Event> events() const {
    std::lock_guard g(m_);
    return events_;
  }
  std::size_t size() const {
    std::lock_guard g(m_);
    return events_.size();
  }

 private:
  std::shared_ptr<TimedTap> tap_;
  mutable std::mutex m_;
  std::vector<Event> events_;
};

// Polls until the condition holds; false when limit passed first.
inline asio::awaitable<bool> eventually(std::function<bool()> condition,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) co_return true;
    if (std::chrono::steady_clock::now() >= end) co_return false;
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace pelory::imap::test
