#pragma once
// One-click unsubscription (RFC 8058): a POST of "List-Unsubscribe=One-Click" to the newsletter's https address.
#include <chrono>
#include <string>

#include "core/async.h"
#include "core/result.h"

namespace pelory::smtp {

struct UnsubscribeSettings {
  std::string ca_file;  // a PEM trusted besides the system's roots (tests only)
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds total_timeout = std::chrono::seconds(120);
};

// The most of a refusal's body quoted in the error text.
inline constexpr std::size_t kUnsubscribeBodyQuote = 1024;

// Only https, for the address and every redirect (at most ten). A 2xx is success (its body is not read); any
// other status is Config "unsubscribe one-click: {status reason}: {body, at most 1 KiB}"; a transport failure
// is the Http error of the client.
core::Task<core::Status> unsubscribe_one_click(std::string url, UnsubscribeSettings settings = {});

}  // namespace pelory::smtp
