#pragma once
// The sign-in throttle: credentials a server refused are not tried again for 30 minutes, and a host that refused
// two different sets of credentials within 10 minutes is left alone for 30 minutes, then 1, 2 and at most 4 hours.
// Everything lives in memory for the life of the process. One blocking lock, held only for lookups and updates,
// never across a wait.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/result.h"
#include "imap/session/config.h"

namespace pelory::imap {

// White space (Unicode White_Space) trimmed at both ends, then the Unicode lower-case mapping.
std::string trim_lower(std::string_view text);
// The host as the throttle and the gates know it.
inline std::string normalise_host(std::string_view host) { return trim_lower(host); }
// SipHash-1-3 with zero keys over the password's bytes and one byte 0xFF.
std::uint64_t password_hash(std::string_view password);
// "{user}@{host}#{hash in hex}": one set of credentials, without the password. Never logged or shown.
std::string throttle_key(const ImapConfig& config);

// Minutes shown for a block that ends `left` from now: whole seconds, divided by 60 and rounded up, at least 1.
std::uint64_t remaining_minutes(std::chrono::steady_clock::duration left);

enum class SignInOutcome { Success, RefusedLogin, OtherFailure };
// A refused LOGIN is an error of reason login_refused (the server said NO to the LOGIN).
SignInOutcome classify_sign_in(const core::Status& result);

class LoginThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using ClockFn = std::function<TimePoint()>;

  explicit LoginThrottle(ClockFn clock = {});

  // Passes, or fails with Imap "login: " and the block's reason; ignore_blocks passes always.
  core::Status check(const std::string& host, const std::string& key, bool ignore_blocks);
  // Whether attempts at host go without its gate (its latest recorded attempt was not a refused LOGIN).
  bool gate_open(const std::string& host);
  // The outcome of an attempt that reached the timed phase. configured_host is only for the log line.
  void record(const std::string& host, const std::string& key, std::string_view configured_host,
              SignInOutcome outcome);

  // For tests.
  std::optional<std::uint32_t> strikes(const std::string& host);

 private:
  struct HostBlock {
    TimePoint until;
    std::uint32_t strikes = 0;
  };

  TimePoint now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

  ClockFn clock_;
  std::mutex m_;
  std::unordered_map<std::string, TimePoint> key_blocks_;
  std::unordered_map<std::string, std::unordered_map<std::string, TimePoint>> host_refusals_;
  std::unordered_map<std::string, HostBlock> host_blocks_;
  std::unordered_set<std::string> no_gate_hosts_;
};

// The process's throttle, made on first use.
LoginThrottle& login_throttle();

}  // namespace pelory::imap
