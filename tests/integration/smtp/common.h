/*
 * Builds the fixed inputs that the SMTP integration tests share: one account, five-second limits
 * with the test CA, and a small message, plus the dot-stuffed form in which built bytes are
 * expected on the wire.
 */
#pragma once
// Shared bits of the SMTP integration tests.
#include <string>

#include "servers/coro.h"
#include "servers/test_tls.h"
#include "smtp/message/message.h"
#include "smtp/reply.h"
#include "smtp/transport.h"

namespace pelory::smtp::testing {

inline SmtpConfig config(std::uint16_t port, Security security, std::string user = "alice@example.test",
                         std::string password = "alicepass", std::string host = "127.0.0.1") {
  return SmtpConfig{std::move(host), port, std::move(user), std::move(password), security};
}

inline TransportSettings quick() {
  TransportSettings s;
  s.connect = std::chrono::seconds(5);
  s.reply = std::chrono::seconds(5);
  s.tls = test::test_ca_tls();
  return s;
}

inline OutgoingMessage small_message() {
  OutgoingMessage m;
  m.from = "Alice <alice@example.test>";
  m.to = {"bob@example.test"};
  m.subject = "Hello";
  // Two lines start with a dot; the lone one would end the DATA phase early if it were sent
  // without stuffing.
  m.text = "Hi Bob\r\n.a line that starts with a dot\r\n.\r\nend";
  return m;
}

inline std::string stuffed(const std::string& bytes) {
  DotStuffer d;
  std::string out;
  d.feed(bytes, out);
  d.finish(out);
  return out;
}

}  // namespace pelory::smtp::testing
