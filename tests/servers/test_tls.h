#pragma once
// Client TLS contexts for tests, built on the certificates in tests/fixtures/tls.
#include <filesystem>
#include <memory>

#include "net/tls_context.h"

namespace pelory::test {

// tests/fixtures/tls
std::filesystem::path tls_dir();
// Trusts the test CA (PELORY_TEST_CA, fixed when the build was configured) and nothing else.
std::shared_ptr<net::TlsContext> test_ca_tls();
// Trusts only the unrelated CA: every test-CA certificate fails against it.
std::shared_ptr<net::TlsContext> other_ca_tls();
// Trusts the system's roots only, like a shipped build.
std::shared_ptr<net::TlsContext> system_tls();

}  // namespace pelory::test
