#pragma once
// fake_cloud.py under /usr/bin/python3 on a free port of 127.0.0.1, the test CA's certificate; settings that
// point the client at it with an in-memory session store and a scripted browser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "cloud/settings.h"
#include "servers/common/process.h"

namespace pelory::cloud::testing {

inline std::string tls_dir() { return std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/tls/"; }

class FakeCloud {
 public:
  FakeCloud() : dir_("pelory-cloud") {
    auto started = test::start_on_free_port(
        [](std::uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", "-B", PELORY_FAKE_CLOUD, "--port", std::to_string(port),
                                          "--cert", tls_dir() + "server.crt", "--key", tls_dir() + "server.key"};
        },
        dir_.path() / "server.log", "the fake cloud service");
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

// A plain HTTP exchange with the loopback listener: sends the bytes, optionally stalls, reads to the close.
inline std::string raw_exchange(unsigned port, const std::string& bytes,
                                std::chrono::milliseconds stall = std::chrono::milliseconds(0)) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "<connect failed>";
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += std::size_t(n);
  }
  if (stall.count() > 0) std::this_thread::sleep_for(stall);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

inline std::string get(unsigned port, const std::string& target) {
  return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

}  // namespace pelory::cloud::testing
