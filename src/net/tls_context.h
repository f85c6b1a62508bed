#pragma once
// Client TLS settings shared by every secured stream: TLS 1.2 at least, peer verification against the trusted
// roots. The host-name check and SNI are per connection (Stream::upgrade_to_tls).
#include <memory>
#include <string>

#include "core/result.h"

namespace asio::ssl {
class context;
}

namespace pelory::net {

struct TlsOptions {
  // The operating system's trusted roots (the OpenSSL build's default file and folder; no environment variable
  // changes them).
  bool system_roots = true;
  // PEM certificates trusted in addition. Only test code and test-settings builds fill this.
  std::string extra_ca_pem;
};

class TlsContext {
 public:
  // Fails with a Tls error carrying the TLS layer's text.
  static core::Result<std::shared_ptr<TlsContext>> create(const TlsOptions& options);

  // The program's context, made once: the system's roots, plus the build's test CA in a test-settings build.
  static core::Result<std::shared_ptr<TlsContext>> client_default();

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  asio::ssl::context& native();

 private:
  TlsContext();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The PEM text this build trusts besides the system's roots (empty unless PELORY_TEST_SETTINGS).
const std::string& build_extra_ca_pem();

}  // namespace pelory::net
