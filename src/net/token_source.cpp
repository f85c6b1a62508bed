/*
 * Holds one process-wide token source behind a mutex and hands out copies, so a source runs
 * without the lock held.
 */
#include "net/token_source.h"

#include <mutex>

namespace pelory::net {

namespace {

std::mutex slot_mutex;
TokenSource& slot() {
  static TokenSource source;
  return source;
}

core::Task<core::Result<std::optional<std::string>>> no_token(std::string, std::string) {
  co_return std::optional<std::string>();
}

}  // namespace

void set_token_source(TokenSource source) {
  std::lock_guard g(slot_mutex);
  slot() = std::move(source);
}

TokenSource token_source() {
  std::lock_guard g(slot_mutex);
  if (slot()) return slot();
  return no_token;
}

// Without a source of its own, the caller gets one that looks up the process's source at each
// call, so later replacements take effect.
TokenSource token_source_or_process(TokenSource source) {
  if (source) return source;
  return [](std::string password, std::string host) -> core::Task<core::Result<std::optional<std::string>>> {
    TokenSource process = token_source();
    auto r = co_await process(std::move(password), std::move(host));
    co_return r;
  };
}

}  // namespace pelory::net
