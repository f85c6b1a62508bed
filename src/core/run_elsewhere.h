#pragma once
// Running work elsewhere and resuming where the coroutine was. run_elsewhere: a function runs wherever post sends
// it (the blocking pool, the main thread) and the coroutine resumes on its own executor with the result; an
// exception thrown by the function is rethrown in the coroutine. run_on: a coroutine awaited on another executor
// (a session's strand).
// g++ 12 miscompiles a lambda that captures anything by value when it is written as a temporary inside a
// co_await expression (its captures are freed twice). Capture by reference, or name the lambda and move it in:
//   auto job = [req = std::move(req)] { return perform(req); };
//   co_await run_blocking(std::move(job));
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async.h"

namespace pelory::core {

// post(job) runs job() once, on any thread; job is copyable (the handler it resumes is held behind a pointer).
template <class Post, class F>
auto run_elsewhere(Post post, F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto home = co_await asio::this_coro::executor;
  std::optional<R> out;
  std::exception_ptr failure;
  // The frame stays suspended until the handler runs, so the other side may write into out and failure.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        using Handler = decltype(handler);
        struct Resume {
          Handler handler;
          decltype(asio::make_work_guard(home)) work;
        };
        auto resume = std::make_shared<Resume>(Resume{std::move(handler), asio::make_work_guard(home)});
        post([&, resume] {
          try {
            out.emplace(fn());
          } catch (...) {
            failure = std::current_exception();
          }
          auto ex = resume->work.get_executor();
          asio::post(ex, std::move(resume->handler));
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*out);
}

// Blocking work on core::blocking_pool().
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F&>> {
  auto to_pool = [](auto job) { asio::post(blocking_pool(), std::move(job)); };
  return run_elsewhere(to_pool, std::move(fn));
}

// asio's co_spawn needs a default-constructible result, which Result<T> is not; the value travels through an
// optional instead.
template <class T>
asio::awaitable<T> run_on(asio::any_io_executor executor, asio::awaitable<T> work) {
  std::optional<T> out;
  // Named, capturing by reference: g++ 12 frees the by-value captures of a lambda written inside co_await twice.
  auto body = [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(work)); };
  co_await asio::co_spawn(executor, std::move(body), asio::use_awaitable);
  co_return std::move(*out);
}

inline asio::awaitable<void> run_on(asio::any_io_executor executor, asio::awaitable<void> work) {
  co_await asio::co_spawn(executor, std::move(work), asio::use_awaitable);
}

}  // namespace pelory::core
