#include "core/async.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace pelory::core {

namespace {
struct Runtime {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
  std::vector<std::thread> threads;
  Runtime() {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] { ctx.run(); });
      threads.back().detach();  // the process ends without joining running tasks
    }
  }
};
}  // namespace

asio::io_context& io() {
  static Runtime* rt = new Runtime();  // never destroyed: tasks may still run at exit
  return rt->ctx;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(8);
  return *pool;
}

}  // namespace pelory::core
