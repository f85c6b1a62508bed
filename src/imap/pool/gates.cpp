#include "imap/pool/gates.h"

namespace pelory::imap {

std::shared_ptr<core::AsyncMutex> HostGates::gate(const std::string& host) {
  std::lock_guard g(m_);
  auto& slot = gates_[host];
  if (!slot) slot = std::make_shared<core::AsyncMutex>();
  return slot;
}

HostGates& host_gates() {
  static auto* g = new HostGates();
  return *g;
}

asio::awaitable<GatePass> pass_host_gate(HostGates& gates, LoginThrottle& throttle, const std::string& host) {
  GatePass pass;
  std::shared_ptr<core::AsyncMutex> gate = gates.gate(host);
  if (throttle.gate_open(host)) co_return pass;
  std::optional<core::AsyncMutex::Guard> held = co_await gate->lock();
  if (!held) {
    pass.cancelled = true;
    co_return pass;
  }
  // Another attempt may have opened the host while this one waited.
  if (throttle.gate_open(host)) co_return pass;
  pass.held = std::move(held);
  co_return pass;
}

}  // namespace pelory::imap
