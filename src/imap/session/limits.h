#pragma once
// Every time limit of the IMAP client in one struct, so that the program and its tests choose them together
// (tests run the same paths in milliseconds).
#include <chrono>
#include <cstddef>

#include "net/limits.h"

namespace pelory::imap {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using net::no_limit;

// The largest message a whole-message fetch takes (the body parser's own limit): a bigger one is skipped as it
// arrives and refused with its size, and the connection goes on.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;

struct ImapLimits {
  // From the TCP connect to the end of the sign-in (resolution, connect, TLS, STARTTLS, token, LOGIN).
  Duration sign_in = std::chrono::seconds(60);
  // After the sign-in: how long a running command may go without a single byte from the server. A stalled server
  // would otherwise hold the account's pool slot for ever. Waits that are meant to be long (IDLE) pass their own.
  Duration response_idle = std::chrono::seconds(180);
  // After the sign-in: how long a write may go without the socket taking a single byte (a slow upload that
  // keeps moving is never cut off).
  Duration write = std::chrono::seconds(180);
  // The LOGOUT of the connection test, completion included.
  Duration logout = std::chrono::seconds(20);
  // Sending the TLS close_notify when a connection is ended on purpose.
  Duration tls_close = std::chrono::seconds(2);
};

}  // namespace pelory::imap
