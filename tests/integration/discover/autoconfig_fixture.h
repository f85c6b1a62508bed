#pragma once
// The autoconfig side of these tests: a server certificate for the test domains, issued by the test CA at run
// time (their URLs name the domains themselves, so the fixed localhost certificate cannot serve), and
// autoconfig_server.py answering routes that each test writes.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "servers/common/process.h"

namespace pelory::discover::testing {

inline void issue_certificate(const std::filesystem::path& cert_out, const std::filesystem::path& key_out,
                              const std::vector<std::string>& names) {
  const std::string tls = std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/tls/";
  auto fail = [](const char* what) { throw std::runtime_error(std::string("issuing the test certificate: ") + what); };
  std::unique_ptr<FILE, int (*)(FILE*)> ca_file(fopen((tls + "ca.crt").c_str(), "r"), fclose);
  std::unique_ptr<FILE, int (*)(FILE*)> ca_key_file(fopen((tls + "ca.key").c_str(), "r"), fclose);
  if (!ca_file || !ca_key_file) fail("the test CA is missing");
  std::unique_ptr<X509, void (*)(X509*)> ca(PEM_read_X509(ca_file.get(), nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> ca_key(
      PEM_read_PrivateKey(ca_key_file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, void (*)(X509*)> x(X509_new(), X509_free);
  if (!ca || !ca_key || !key || !x) fail("OpenSSL");

  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), static_cast<long>(std::time(nullptr)));
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(names.front().c_str()), -1, -1, 0);
  X509_set_issuer_name(x.get(), X509_get_subject_name(ca.get()));

  std::string san;
  for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, ca.get(), x.get(), nullptr, nullptr, 0);
  const std::vector<std::pair<int, std::string>> exts = {{NID_basic_constraints, "critical,CA:FALSE"},
                                                         {NID_key_usage, "critical,digitalSignature"},
                                                         {NID_ext_key_usage, "serverAuth"},
                                                         {NID_subject_alt_name, san}};
  for (const auto& [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) fail("extension");
    X509_add_ext(x.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (!X509_sign(x.get(), ca_key.get(), EVP_sha256())) fail("signing");

  std::unique_ptr<FILE, int (*)(FILE*)> c(fopen(cert_out.c_str(), "w"), fclose);
  std::unique_ptr<FILE, int (*)(FILE*)> k(fopen(key_out.c_str(), "w"), fclose);
  if (!c || !k || !PEM_write_X509(c.get(), x.get()) ||
      !PEM_write_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
    fail("writing");
}

class AutoconfigServer {
 public:
  // names: every host the tests' URLs and redirects name.
  AutoconfigServer(const std::filesystem::path& dir, const std::vector<std::string>& names) : dir_(dir) {
    issue_certificate(dir / "server.crt", dir / "server.key", names);
    set_routes(nlohmann::json::object());
    auto started = test::start_https_stand_in(
        PELORY_TEST_AUTOCONFIG_SERVER, {"--routes", (dir / "routes.json").string(), "--log", (dir / "requests.log").string()},
        dir / "server.log", "the autoconfig test server", dir / "server.crt", dir / "server.key");
    port_ = started.port;
    child_ = std::move(started.child);
  }

  // Every host and port to this server; the URLs keep their own names (and port 443).
  std::string connect_to() const { return "::127.0.0.1:" + std::to_string(port_); }

  // {"HOST/PATH": {"status", "body", "location", "chunked", "stall", "latin1"}}; the request log starts anew.
  void set_routes(const nlohmann::json& routes) {
    test::write_file(dir_ / "routes.json", routes.dump());
    test::write_file(dir_ / "requests.log", "");
  }

  // "HOST/PATH" of every request since the last set_routes, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(dir_ / "requests.log"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  test::Child child_;
};

}  // namespace pelory::discover::testing
