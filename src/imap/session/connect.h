#pragma once
// The one way to a signed-in IMAP session: the sign-in throttle and the host gate, then TCP, TLS from the first
// byte or STARTTLS, and LOGIN or AUTHENTICATE XOAUTH2, the connection and the sign-in within one time limit.
#include <functional>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "core/async.h"
#include "core/result.h"
#include "imap/pool/gates.h"
#include "imap/pool/throttle.h"
#include "imap/session/config.h"
#include "imap/session/session.h"
#include "net/token_source.h"

namespace pelory::imap {

using net::TokenSource;

struct ConnectorOptions {
  SessionOptions session;
  TokenSource token;                  // empty: the process's (net::token_source)
  LoginThrottle* throttle = nullptr;  // null: the process's
  HostGates* gates = nullptr;         // null: the process's
};

class Connector {
 public:
  // Sessions get strands of executor.
  explicit Connector(asio::any_io_executor executor, ConnectorOptions options = {});

  // A signed-in session, or the error of the step that failed. ignore_blocks lets an attempt through the
  // throttle's blocks (the connection test); the gate and the recording of the outcome apply all the same.
  core::Task<core::Result<Session>> connect(ImapConfig config, bool ignore_blocks);
  // connect() ignoring blocks, then LOGOUT ("logout: {}"); the connection is closed either way.
  core::Task<core::Status> test_connection(ImapConfig config);

  const ConnectorOptions& options() const { return options_; }
  LoginThrottle& throttle() const { return *throttle_; }
  HostGates& gates() const { return *gates_; }

 private:
  asio::any_io_executor executor_;
  ConnectorOptions options_;
  LoginThrottle* throttle_;
  HostGates* gates_;
};

// The program's connector: the task run-time, the default limits and trust, the process's throttle and gates.
Connector& default_connector();

// The texts the sign-in fails with that callers and tests name.
inline constexpr std::string_view kPlainImapRefused = "Plain IMAP is not supported — choose SSL or STARTTLS";
std::string sign_in_timeout_text(std::string_view host);  // "login: no answer from {} in time"

// The SASL XOAUTH2 initial response, Base64 (standard alphabet, padded).
std::string xoauth2_initial_response(std::string_view username, std::string_view token);

}  // namespace pelory::imap
