#pragma once
// A fair asynchronous lock for coroutines on any executor: waiters are served in the order they asked, and the
// holder hands the lock straight to the next waiter on release. A waiter whose task is cancelled leaves the queue
// holding nothing. Safe to use from several threads; the lock's state lives as long as any guard or waiter.
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace pelory::core {

class AsyncMutex {
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(std::error_code ec) = 0;
  };

  struct State {
    std::mutex m;
    bool locked = false;
    std::deque<std::shared_ptr<Waiter>> queue;

    void unlock();
    void cancel(const std::shared_ptr<Waiter>& w);
  };

 public:
  // Held until destroyed or released.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : state_(std::move(o.state_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Guard() { release(); }
    bool owns() const { return state_ != nullptr; }
    void release() {
      if (auto s = std::move(state_)) s->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  std::optional<Guard> try_lock() {
    std::lock_guard g(state_->m);
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return Guard(state_);
  }

  // The lock, or nothing when the wait was cancelled.
  asio::awaitable<std::optional<Guard>> lock() {
    if (auto g = try_lock()) co_return std::move(*g);
    // Named first: g++ 12 destroys an aggregate temporary written inside a co_await expression twice.
    Initiate init{state_};
    auto token = asio::experimental::as_tuple(asio::use_awaitable);
    auto [ec] = co_await asio::async_initiate<decltype(token), void(std::error_code)>(std::move(init), token);
    if (ec) co_return std::nullopt;
    co_return Guard(state_);
  }

  // For tests and diagnostics.
  bool locked() const {
    std::lock_guard g(state_->m);
    return state_->locked;
  }
  std::size_t waiters() const {
    std::lock_guard g(state_->m);
    return state_->queue.size();
  }

 private:
  template <class Handler>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h)
        : work(asio::make_work_guard(asio::get_associated_executor(h))), handler(std::move(h)) {}
    void complete(std::error_code ec) override {
      std::optional<Handler> h;
      {
        std::lock_guard g(m);
        if (!handler) return;
        h.emplace(std::move(*handler));
        handler.reset();
      }
      auto ex = work.get_executor();
      asio::post(ex, [h = std::move(*h), ec]() mutable { std::move(h)(ec); });
      work.reset();
    }
    std::mutex m;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
    std::optional<Handler> handler;
  };

  struct Initiate {
    std::shared_ptr<State> state;
    template <class Handler>
    void operator()(Handler handler) const {
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto w = std::make_shared<WaiterFor<Handler>>(std::move(handler));
      std::unique_lock g(state->m);
      if (!state->locked) {  // released since try_lock
        state->locked = true;
        g.unlock();
        w->complete({});
        return;
      }
      state->queue.push_back(w);
      if (slot.is_connected()) {
        slot.assign([st = state, weak = std::weak_ptr<Waiter>(w)](asio::cancellation_type) {
          if (auto w = weak.lock()) st->cancel(w);
        });
      }
    }
  };

  std::shared_ptr<State> state_;
};

inline void AsyncMutex::State::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard g(m);
    if (queue.empty()) {
      locked = false;
      return;
    }
    next = std::move(queue.front());
    queue.pop_front();
  }
  next->complete({});  // the lock passes to it without ever being free
}

inline void AsyncMutex::State::cancel(const std::shared_ptr<Waiter>& w) {
  {
    std::lock_guard g(m);
    auto it = std::find(queue.begin(), queue.end(), w);
    if (it == queue.end()) return;  // already granted
    queue.erase(it);
  }
  w->complete(asio::error::operation_aborted);
}

}  // namespace pelory::core
