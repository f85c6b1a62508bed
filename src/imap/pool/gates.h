#pragma once
// One fair asynchronous gate per host: while a host's latest sign-in was a refused LOGIN (or it has not been
// tried), attempts there go one at a time, so each sees the blocks the one before it set.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/awaitable.hpp>

#include "core/async_mutex.h"
#include "imap/pool/throttle.h"

namespace pelory::imap {

class HostGates {
 public:
  // The host's gate, made on first use and kept. The table's blocking lock is held for the lookup only.
  std::shared_ptr<core::AsyncMutex> gate(const std::string& host);

 private:
  std::mutex m_;
  std::unordered_map<std::string, std::shared_ptr<core::AsyncMutex>> gates_;
};

HostGates& host_gates();

// Passing the gate: nothing to hold when the host needs no gate (before or after waiting for it), else the held
// gate, which the attempt keeps until it ends. Throws nothing; a cancelled wait answers nothing held as well, and
// `cancelled` tells which.
struct GatePass {
  std::optional<core::AsyncMutex::Guard> held;
  bool cancelled = false;
};
asio::awaitable<GatePass> pass_host_gate(HostGates& gates, LoginThrottle& throttle, const std::string& host);

}  // namespace pelory::imap
