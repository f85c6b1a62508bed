/*
 * Keeps one process-wide set of browser and window hooks behind a mutex and gives out callables
 * that look the hooks up on each call. open_in_browser turns an opener's callback into a result
 * that a sign-in coroutine can await.
 */
#include "loopback/host_hooks.h"

#include <memory>
#include <mutex>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

namespace pelory::loopback {

namespace {

std::mutex hooks_mutex;
HostHooks& hooks() {
  static HostHooks h;
  return h;
}
// Returns a copy, so a hook runs without the lock held and may itself call set_host_hooks without
// a deadlock.
HostHooks current_hooks() {
  std::lock_guard lock(hooks_mutex);
  return hooks();
}

}  // namespace

void set_host_hooks(HostHooks h) {
  std::lock_guard lock(hooks_mutex);
  hooks() = std::move(h);
}

OpenUrl host_open_url() {
  return [](const std::string& url, std::function<void(std::string)> done) {
    auto h = current_hooks();
    if (!h.open_url) {
      done("no browser opener");
      return;
    }
    h.open_url(url, std::move(done));
  };
}

RaiseWindow host_raise_main_window() {
  return [] {
    auto h = current_hooks();
    if (h.raise_main_window) h.raise_main_window();
  };
}

core::Task<std::string> open_in_browser(const OpenUrl& open_url, const std::string& url) {
  if (!open_url) co_return std::string("no browser opener");
  auto home = co_await asio::this_coro::executor;
  std::string error;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        // std::function needs a copyable callable, while the completion handler may be move-only,
        // so it is held through a shared pointer.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto once = std::make_shared<std::once_flag>();
        open_url(url, [&error, h, home, once](std::string e) {
          // A second answer must not touch error or the handler: the coroutine frame that holds
          // error may be gone by then.
          std::call_once(*once, [&] {
            error = std::move(e);
            // Posting resumes the coroutine on its own executor, even when the opener answers from
            // another thread or before open_url returns.
            asio::post(home, std::move(*h));
          });
        });
      },
      asio::use_awaitable);
  co_return error;
}

void raise_window(const RaiseWindow& raise) {
  if (!raise) return;
  try {
    raise();
  } catch (...) {
    // A window that cannot be raised does not stop the sign-in.
  }
}

}  // namespace pelory::loopback
