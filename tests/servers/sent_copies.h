#pragma once
// A send answers before its Sent copy is made: a test that asks for a copy waits inside its coroutine until the
// copies started so far have ended, so that the io_context (and the pool) they complete on outlive them.
#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "send/sent_copy.h"

namespace pelory::test {

inline asio::awaitable<void> sent_copies_settled() {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (send::sent_copies_in_flight() > 0) {
    t.expires_after(std::chrono::milliseconds(20));
    co_await t.async_wait(asio::use_awaitable);
  }
}

}  // namespace pelory::test
