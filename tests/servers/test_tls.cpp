/*
 * Builds the client TLS contexts for three trust choices, each on first use and then shared by
 * later callers in the process. Failures come out as exceptions, whether a certificate file gives
 * no text or the context cannot be created.
 */
#include "servers/test_tls.h"

#include <stdexcept>

#include "servers/common/process.h"

#ifndef PELORY_TEST_CA_FILE
#error "PELORY_TEST_CA_FILE must name the test CA"
#endif

namespace pelory::test {

namespace {
std::shared_ptr<net::TlsContext> make(const net::TlsOptions& o) {
  auto r = net::TlsContext::create(o);
  if (!r) throw std::runtime_error(r.error().display());
  return r.value();
}
std::string pem(const std::filesystem::path& p) {
  std::string text = read_file(p);
  if (text.empty()) throw std::runtime_error("cannot read " + p.string());
  return text;
}
}  // namespace

std::filesystem::path tls_dir() { return PELORY_TEST_TLS_DIR; }

std::shared_ptr<net::TlsContext> test_ca_tls() {
  // If make() or pem() throws, the static stays uninitialised and the next call tries again.
  static auto ctx = make({.system_roots = false, .extra_ca_pem = pem(PELORY_TEST_CA_FILE)});
  return ctx;
}

std::shared_ptr<net::TlsContext> other_ca_tls() {
  static auto ctx = make({.system_roots = false, .extra_ca_pem = pem(tls_dir() / "other-ca.crt")});
  return ctx;
}

std::shared_ptr<net::TlsContext> system_tls() {
  static auto ctx = make({.system_roots = true, .extra_ca_pem = {}});
  return ctx;
}

}  // namespace pelory::test
