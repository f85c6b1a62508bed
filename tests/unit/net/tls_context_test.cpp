// What the client trusts: the system's roots, the build's CA in a test-settings build, and nothing that an
// environment variable names.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include "net/stream.h"
#include "net/tls_context.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"
#include "servers/test_tls.h"

namespace pelory::net {
namespace {

using namespace std::chrono_literals;
using test::run_coro;

// Handshake result against the scripted server's test-CA certificate, with the given context (null: default).
std::string handshake_with(std::shared_ptr<TlsContext> tls) {
  test::ScriptedServer server({test::script::stall()}, {.tls_from_start = true});
  return run_coro([&]() -> asio::awaitable<std::string> {
    Stream s(co_await asio::this_coro::executor, Limits{}, tls);
    auto st = co_await s.connect_tls("localhost", server.port());
    co_return st ? std::string("ok") : st.error().text();
  });
}

TEST(TlsContext, DefaultTrustFollowsTheBuild) {
  auto def = TlsContext::client_default();
  ASSERT_TRUE(def.ok()) << def.error().display();
  const std::string result = handshake_with(nullptr);  // a stream without a context uses the default
  if (build_extra_ca_pem().empty()) {
    EXPECT_NE(result.find("certificate verify failed"), std::string::npos) << result;
  } else {
    EXPECT_EQ(result, "ok") << "a PELORY_TEST_SETTINGS build trusts the test CA";
  }
}

TEST(TlsContext, EnvironmentDoesNotAddTrust) {
  const std::string ca = (test::tls_dir() / "ca.crt").string();
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  ::setenv("SSL_CERT_DIR", test::tls_dir().c_str(), 1);
  auto ctx = TlsContext::create({.system_roots = true, .extra_ca_pem = {}});
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  ASSERT_TRUE(ctx.ok()) << ctx.error().display();
  const std::string result = handshake_with(ctx.value());
  EXPECT_NE(result.find("unable to get local issuer certificate"), std::string::npos) << result;
}

TEST(TlsContext, BadExtraCaIsATlsError) {
  auto ctx = TlsContext::create({.system_roots = false, .extra_ca_pem = "not a certificate"});
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error().kind(), core::ErrorKind::Tls);
  EXPECT_EQ(ctx.error().text().rfind("cannot load the extra CA: ", 0), 0u) << ctx.error().text();
}

}  // namespace
}  // namespace pelory::net
