#pragma once
// One-click unsubscription (RFC 8058): a POST of "List-Unsubscribe=One-Click" to the newsletter's https address.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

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

// The host of the URL when it is written as an address on this machine or a private network (loopback,
// private, link-local, unique-local, unspecified; IPv4-mapped forms too), so a sender's URL cannot make the
// program post into the user's own network. Names are not resolved. Also the host of a URL that cannot be read.
std::optional<std::string> refused_unsubscribe_host(std::string_view url);

// Only https to a host refused_unsubscribe_host() admits, for the address and every redirect (at most ten). A 2xx is success (its body is not read); any
// other status is Config "unsubscribe one-click: {status reason}: {body, at most 1 KiB}"; a transport failure
// is the Http error of the client.
core::Task<core::Status> unsubscribe_one_click(std::string url, UnsubscribeSettings settings = {});

}  // namespace pelory::smtp
