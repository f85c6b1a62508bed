#pragma once
// fake_cloud.py under /usr/bin/python3 on a free port of 127.0.0.1, the test CA's certificate; settings that
// point the client at it with an in-memory session store and a scripted browser.
#include <mutex>

#include "cloud/settings.h"
#include "servers/common/process.h"

namespace pelory::cloud::testing {

inline std::string tls_dir() { return std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/tls/"; }

class FakeCloud {
 public:
  FakeCloud() : dir_("pelory-cloud") {
    auto started = test::start_https_stand_in(PELORY_FAKE_CLOUD, {}, dir_.path() / "server.log",
                                              "the fake cloud service", tls_dir() + "server.crt",
                                              tls_dir() + "server.key");
    port_ = started.port;
    child_ = std::move(started.child);
  }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }

 private:
  test::TempDir dir_;
  std::uint16_t port_ = 0;
  test::Child child_;
};

// The credential store's stand-in.
struct SessionStore {
  std::mutex m;
  std::optional<std::string> token;
  int loads = 0;
  int saves = 0;
  bool fail = false;

  void attach(Settings& s) {
    s.load_session = [this]() -> core::Result<std::optional<std::string>> {
      std::lock_guard lock(m);
      ++loads;
      if (fail) return core::AppError::config("keyring get: locked");
      return token;
    };
    s.save_session = [this](const std::string& t) -> core::Status {
      std::lock_guard lock(m);
      ++saves;
      if (fail) return core::AppError::config("keyring set: locked");
      token = t;
      return core::ok_status();
    };
  }
};

inline Settings settings_for(const std::string& origin, SessionStore& store) {
  Settings s;
  s.origin = origin;
  s.user_agent = "Pelory/0.5.3";
  s.ca_file = tls_dir() + "ca.crt";
  s.system_proxy = false;
  s.request_timeout = std::chrono::seconds(10);
  store.attach(s);
  return s;
}

// The port of a loopback URL "…?port=N&…".
inline unsigned port_of(const std::string& url) {
  auto at = url.find("port=");
  return unsigned(std::stoul(url.substr(at + 5)));
}

// Exchanges with the loopback listener, as a browser would make them.
using pelory::test::http_get;
using pelory::test::raw_exchange;

}  // namespace pelory::cloud::testing
