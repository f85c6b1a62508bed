// The fair asynchronous lock under the pool's slots and the host gates: order of service, hand-over, cancelled
// waits; and the gate's rule that one attempt at a time reaches a host until one ends in anything but a refusal.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "core/async_mutex.h"
#include "imap/pool/gates.h"
#include "servers/coro.h"

namespace pelory::imap {
namespace {

TEST(AsyncMutex, WaitersAreServedInTheOrderTheyAsked) {
  asio::io_context io;
  core::AsyncMutex m;
  std::vector<int> order;
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto g = co_await m.lock();
      order.push_back(i);
    }, asio::detached);
  }
  io.poll();
  EXPECT_EQ(m.waiters(), 5u);
  EXPECT_TRUE(order.empty());
  // A try_lock never jumps the queue: the lock passes straight from holder to waiter.
  first->release();
  EXPECT_FALSE(m.try_lock());
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(m.locked());
}

TEST(AsyncMutex, ACancelledWaitLeavesTheQueueHoldingNothing) {
  asio::io_context io;
  core::AsyncMutex m;
  auto held = m.try_lock();
  asio::cancellation_signal cancel;
  bool got = true, second = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto g = co_await m.lock();
    got = g.has_value();
  }, asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto g = co_await m.lock();
    second = g.has_value();
  }, asio::detached);
  io.poll();
  EXPECT_EQ(m.waiters(), 2u);
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_FALSE(got);
  EXPECT_EQ(m.waiters(), 1u);
  held->release();
  io.run();
  EXPECT_TRUE(second);
  EXPECT_FALSE(m.locked());
}

TEST(AsyncMutex, ExcludesAcrossThreads) {
  asio::thread_pool pool(4);
  core::AsyncMutex m;
  int inside = 0, most = 0, total = 0;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 200; ++i) {
    done.push_back(asio::co_spawn(pool, [&]() -> asio::awaitable<void> {
      auto g = co_await m.lock();
      most = std::max(most, ++inside);
      ++total;
      auto ex = co_await asio::this_coro::executor;
      co_await asio::post(ex, asio::use_awaitable);  // hold it across a switch of threads
      --inside;
    }, asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(total, 200);
}

TEST(HostGate, OneAttemptAtATimeUntilTheHostOpens) {
  asio::io_context io;
  HostGates gates;
  LoginThrottle throttle;
  std::vector<std::string> log;
  std::optional<core::AsyncMutex::Guard> first_held;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    GatePass p = co_await pass_host_gate(gates, throttle, "h");
    log.push_back(p.held ? "first holds" : "first free");
    first_held = std::move(p.held);
  }, asio::detached);
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      GatePass p = co_await pass_host_gate(gates, throttle, "h");
      log.push_back(std::string(i ? "third" : "second") + (p.held ? " holds" : " free"));
    }, asio::detached);
  }
  io.poll();
  EXPECT_EQ(log, (std::vector<std::string>{"first holds"}));
  // The first attempt ends in something that is no refusal: the queued ones go through without the gate.
  throttle.record("h", "k", "h", SignInOutcome::OtherFailure);
  first_held.reset();
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"first holds", "second free", "third free"}));
  EXPECT_FALSE(gates.gate("h")->locked());
  // Another host is not held up by this one's gate.
  auto busy = gates.gate("h")->try_lock();
  bool other = false;
  io.restart();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    GatePass p = co_await pass_host_gate(gates, throttle, "other");
    other = p.held.has_value();
  }, asio::detached);
  io.run();
  EXPECT_TRUE(other);
}

TEST(HostGate, ARefusalKeepsTheNextAttemptWaiting) {
  asio::io_context io;
  HostGates gates;
  LoginThrottle throttle;
  throttle.record("h", "k", "h", SignInOutcome::OtherFailure);
  throttle.record("h", "k", "h", SignInOutcome::RefusedLogin);  // closes the host again
  int holders = 0;
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      GatePass p = co_await pass_host_gate(gates, throttle, "h");
      if (p.held) ++holders;
      // Held until the coroutine ends: the next one waits for it.
    }, asio::detached);
  }
  io.run();
  EXPECT_EQ(holders, 2);
}

}  // namespace
}  // namespace pelory::imap
