#pragma once
// Awaiting blocking work: the function runs on core::blocking_pool() and the coroutine resumes on its own
// executor afterwards. An exception thrown by the function is rethrown in the coroutine.
// g++ 12 miscompiles a lambda that captures anything by value when it is written as a temporary inside a
// co_await expression (its captures are freed twice). Capture by reference, or name the lambda and move it in:
//   auto job = [req = std::move(req)] { return perform(req); };
//   co_await run_blocking(std::move(job));
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/this_coro.hpp>

#include "core/async.h"

namespace pelory::http {

template <class F>
auto run_blocking(F fn) -> core::Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto home = co_await asio::this_coro::executor;
  std::optional<R> out;
  std::exception_ptr failure;
  // The frame stays suspended until the handler runs, so the pool may write into out and failure.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        asio::post(core::blocking_pool(),
                   [&, handler = std::move(handler), work = asio::make_work_guard(home)]() mutable {
                     try {
                       out.emplace(fn());
                     } catch (...) {
                       failure = std::current_exception();
                     }
                     auto ex = work.get_executor();
                     asio::post(ex, std::move(handler));
                   });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*out);
}

}  // namespace pelory::http
