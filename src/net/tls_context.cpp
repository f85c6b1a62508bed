/*
 * Builds the client-side OpenSSL context that streams take their TLS connections from. create
 * raises the protocol floor, turns on peer verification and fills the trust store, giving up at
 * the first step that fails; client_default runs it once and shares the result with the whole
 * process.
 */
#include "net/tls_context.h"

#include <mutex>
#include <optional>

#include <asio/buffer.hpp>
#include <fmt/format.h>
#include <asio/ssl/context.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net/extra_ca.h"

namespace pelory::net {

struct TlsContext::Impl {
  asio::ssl::context ctx{asio::ssl::context::tls_client};
};

TlsContext::TlsContext() : impl_(std::make_unique<Impl>()) {}
TlsContext::~TlsContext() = default;
asio::ssl::context& TlsContext::native() { return impl_->ctx; }

namespace {

std::string openssl_text(const char* what) {
  // Takes the oldest queued error and drops the rest, so that later calls start with an empty
  // queue.
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  const char* reason = ERR_reason_error_string(e);
  return fmt::format("{}: {}", what, reason ? reason : "unknown TLS error");
}

// The roots the OpenSSL build was configured with. SSL_CTX_set_default_verify_paths would also honour
// SSL_CERT_FILE / SSL_CERT_DIR, and no environment variable may change what the program trusts.
bool load_system_roots(X509_STORE* store) {
  bool any = false;
  // Either source is enough, so both are tried and only the failure of both counts.
  if (X509_STORE_load_file(store, X509_get_default_cert_file()) == 1) any = true;
  if (X509_STORE_load_path(store, X509_get_default_cert_dir()) == 1) any = true;
  ERR_clear_error();  // a missing bundle file is not an error when the folder exists
  return any;
}

}  // namespace

core::Result<std::shared_ptr<TlsContext>> TlsContext::create(const TlsOptions& options) {
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<TlsContext> tls(new TlsContext());
  SSL_CTX* ctx = tls->impl_->ctx.native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    return core::AppError::tls(openssl_text("cannot require TLS 1.2"));
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  // When system roots are asked for but absent this fails, even if an extra CA was given.
  if (options.system_roots && !load_system_roots(store))
    return core::AppError::tls("no trusted root certificates found");
  if (!options.extra_ca_pem.empty()) {
    std::error_code ec;
    tls->impl_->ctx.add_certificate_authority(
        asio::buffer(options.extra_ca_pem.data(), options.extra_ca_pem.size()), ec);
    if (ec) return core::AppError::tls("cannot load the extra CA: " + ec.message());
  }
  return tls;
}

const std::string& build_extra_ca_pem() {
  static const std::string pem(kBuildExtraCaPem);
  return pem;
}

core::Result<std::shared_ptr<TlsContext>> TlsContext::client_default() {
  static std::mutex m;
  static std::optional<core::Result<std::shared_ptr<TlsContext>>> made;
  // Held while the context is built, so that concurrent first callers wait for it and get the same
  // one.
  std::lock_guard lock(m);
  // The whole result is kept: a failure is handed to later callers as well and is not tried again.
  if (!made) made.emplace(create({.system_roots = true, .extra_ca_pem = build_extra_ca_pem()}));
  return *made;
}

}  // namespace pelory::net
