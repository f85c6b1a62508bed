#pragma once
// Runs a coroutine to its end on a fresh single-threaded io_context, for test bodies:
//   auto r = pelory::test::run_coro([&]() -> asio::awaitable<int> { ...; co_return 1; });
// An exception from the coroutine is rethrown; one that does not end within limit throws.
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

// gtest's ASSERT_* return, which a coroutine cannot; these record the failure and co_return instead.
// Use them in coroutines of test bodies (gtest must be included). Bind a co_await result to a variable first:
// g++ 12 miscompiles `if (!(co_await f()).ok()) co_return value;` and forms like it.
#define CO_ASSERT(cond)                                   \
  if (cond) {                                             \
  } else {                                                \
    ADD_FAILURE() << "Assertion failed: " #cond;          \
    co_return;                                            \
  }
#define CO_ASSERT_MSG(cond, msg)                                   \
  if (cond) {                                                      \
  } else {                                                         \
    ADD_FAILURE() << "Assertion failed: " #cond << "\n" << (msg); \
    co_return;                                                     \
  }

namespace pelory::test {

template <class F>
auto run_coro(F&& make, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  using A = std::invoke_result_t<F&>;
  using T = typename A::value_type;
  asio::io_context io;
  std::exception_ptr error;
  bool done = false;
  auto finish = [&](std::exception_ptr e) {
    error = e;
    done = true;
  };
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { co_await make(); }, finish);
    io.run_for(limit);
    if (error) std::rethrow_exception(error);
    if (!done) throw std::runtime_error("coroutine did not finish in time");
  } else {
    std::optional<T> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await make()); }, finish);
    io.run_for(limit);
    if (error) std::rethrow_exception(error);
    if (!done) throw std::runtime_error("coroutine did not finish in time");
    return std::move(*out);
  }
}

}  // namespace pelory::test
