#pragma once
// Time limits of the stream layer, in one struct so that callers (and tests) choose them together.
#include <chrono>

namespace pelory::net {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// A wait without a limit of its own: it ends only with its operation, a cancellation or an outer deadline.
inline constexpr Duration no_limit = Duration::max();

struct Limits {
  // Each TCP connect attempt, one per resolved address.
  Duration connect = std::chrono::seconds(60);
  // The TLS handshake.
  Duration handshake = no_limit;
  // One read waiting for its first bytes.
  Duration read_idle = no_limit;
  // A write that makes no progress: no byte taken by the socket for this long.
  Duration write = no_limit;
  // Writing the TLS close_notify in close(); the socket is closed after it either way.
  Duration close = std::chrono::seconds(2);
};

}  // namespace pelory::net
