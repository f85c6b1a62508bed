#pragma once
// The SMTP transport: one SmtpConfig's settings, resolved once (the OAuth token included), opening a fresh
// connection for every use. Connecting tries each resolved address in turn within `connect`; once connected
// every reply, the TLS handshake and each write are bounded by `reply`.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "net/limits.h"
#include "net/server_config.h"
#include "net/token_source.h"
#include "smtp/message/message.h"
#include "smtp/reply.h"

namespace pelory::net {
class TlsContext;
}

namespace pelory::smtp {

// The server records are the net layer's, shared with IMAP.
using net::ImapConfig;
using net::Security;
using net::SmtpConfig;

// The client identity sent in EHLO.
inline constexpr std::string_view kEhloName = "[127.0.0.1]";

struct TransportSettings {
  net::Duration connect = std::chrono::seconds(60);  // each TCP connect attempt
  net::Duration reply = std::chrono::minutes(5);     // each reply, the TLS handshake, each write
  std::shared_ptr<net::TlsContext> tls;              // null: the program's own (net::TlsContext::client_default)
  net::TokenSource token;                            // empty: the process's (net::token_source)
};

enum class Mechanism { plain, login, xoauth2 };

class SmtpTransport {
 public:
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  Security security() const { return security_; }
  // In order of preference: PLAIN, LOGIN for a password; XOAUTH2 for a token.
  const std::vector<Mechanism>& mechanisms() const { return mechanisms_; }

  // Connect, sign in, NOOP, QUIT. Errors: Smtp "test: {}", "server rejected test connection".
  core::Task<core::Status> test() const;

  // One connection: sign in, MAIL FROM, one RCPT TO per forward path (any refusal ends the send), DATA streamed
  // from message.reader() with dot-stuffing, QUIT. The final reply to the data, or the client's failure (see
  // smtp::failure; a refusal carries its reply code).
  core::Task<core::Result<Reply>> send(const BuiltMessage& message) const;

 private:
  friend class Dialogue;
  friend core::Task<core::Result<SmtpTransport>> build_smtp_transport(SmtpConfig config, TransportSettings settings);
  std::string host_;
  std::uint16_t port_ = 0;
  Security security_ = Security::StartTls;
  std::string username_;
  std::string secret_;  // the password or the access token; never logged
  std::vector<Mechanism> mechanisms_;
  std::shared_ptr<net::TlsContext> tls_;
  TransportSettings settings_;
};

// Prepares the TLS settings ("relay: {}" / "starttls relay: {}" on failure) and resolves the password through
// the settings' token source (whose failure is answered unchanged). Opens no connection.
core::Task<core::Result<SmtpTransport>> build_smtp_transport(SmtpConfig config, TransportSettings settings = {});

// build_smtp_transport, then SmtpTransport::test.
core::Task<core::Status> test_smtp_transport(SmtpConfig config, TransportSettings settings = {});

}  // namespace pelory::smtp
