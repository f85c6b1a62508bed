#pragma once
// The loopback side of a browser sign-in: a listener on 127.0.0.1 (a port the system picks) that serves one
// connection at a time until a request decides the sign-in, the time limit passes, the sign-in's cancel signal
// fires, or accepting fails. Nothing of a request is ever echoed: the caller's decision carries the whole answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"
#include "core/utf8.h"

namespace pelory::loopback {

inline constexpr std::size_t kRequestBufferBytes = 8192;
inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A process-wide notification: fire() wakes every waiter registered at that moment and keeps nothing for later.
class CancelSignal {
 public:
  std::uint64_t add(std::function<void()> wake);
  void remove(std::uint64_t id);
  void fire();
  std::size_t waiting();  // how many are registered right now

 private:
  std::mutex m_;
  std::map<std::uint64_t, std::function<void()>> waiters_;
  std::uint64_t next_ = 0;
};

// What one request decides. refused: the 404 answer, and the wait goes on. Otherwise answer goes out and the
// wait ends with outcome.
struct RequestDecision {
  bool refused = true;
  std::string answer;
  core::Result<std::string> outcome = core::AppError::io("no decision");
};
using DecideRequest = std::function<RequestDecision(std::string_view target)>;

struct WaitLimits {
  std::chrono::milliseconds total = std::chrono::seconds(300);
  std::chrono::milliseconds each_read = std::chrono::seconds(5);
};

// What a wait ends with when no request decides it.
struct WaitEnds {
  core::AppError timed_out;
  core::AppError cancelled;
  // A failed accept: this kind with the system's error text.
  core::ErrorKind accept_failed = core::ErrorKind::Io;
  // A decision that is made while the limit or the cancel also comes due: kept (false), or one of the two
  // chosen by a coin so that neither is favoured (true).
  bool coin_on_tie = false;
};

class LoopbackListener {
 public:
  // Bound and listening on 127.0.0.1 port 0; Io with the system's error otherwise.
  static core::Result<std::shared_ptr<LoopbackListener>> open(asio::any_io_executor executor);
  ~LoopbackListener();

  std::uint16_t port() const;
  // Closes the listener (a sign-in that ends before waiting).
  void close();

  // From now on the limit and the cancel signal race the requests. The listener is closed when this ends.
  core::Task<core::Result<std::string>> wait(DecideRequest decide, WaitLimits limits, CancelSignal& signal,
                                             WaitEnds ends);

  struct State;

 private:
  explicit LoopbackListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The second white-space-separated word of the request's first line (bytes read as UTF-8, malformed sequences
// replaced); empty when there is none.
std::string request_target(std::string_view request);

// The 200 answer with its page; the page holds only the fixed message, never anything of the request.
std::string answer_page(std::string_view message);

}  // namespace pelory::loopback
