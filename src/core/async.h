#pragma once
// The asynchronous run-time of task commands: one io_context on a few worker threads, and a pool for
// blocking work (libcurl, DNS, large file writes). Both start on first use and live until the process ends.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace pelory::core {

asio::io_context& io();
asio::thread_pool& blocking_pool();

template <class T>
using Task = asio::awaitable<T>;

}  // namespace pelory::core
