#pragma once
// Awaiting a coroutine on another executor (a session's strand) from the caller's own. asio's co_spawn needs a
// default-constructible result, which Result<T> is not; the value travels through an optional instead.
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace pelory::imap {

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

}  // namespace pelory::imap
