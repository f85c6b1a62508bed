#pragma once
// The local HTTPS server of these tests: https_server.py under /usr/bin/python3, serving a folder on
// 127.0.0.1 with the test CA's certificate for localhost and 127.0.0.1.
#include <csignal>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "servers/common/process.h"

namespace pelory::updater::testing {

class HttpsServer {
 public:
  explicit HttpsServer(const std::filesystem::path& root) {
    const std::string tls = std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/tls/";
    auto started = test::start_https_stand_in(PELORY_TEST_HTTPS_SERVER, {"--root", root.string()},
                                              root.parent_path() / "server.log", "the HTTPS test server",
                                              tls + "server.crt", tls + "server.key");
    port_ = started.port;
    child_ = std::move(started.child);
  }

  std::uint16_t port() const { return port_; }
  // "https://localhost:PORT" (the host one of the test settings' two).
  std::string base(const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(port_);
  }

 private:
  std::uint16_t port_ = 0;
  test::Child child_;
};

}  // namespace pelory::updater::testing
