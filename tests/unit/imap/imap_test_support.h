#pragma once
// Shared by the IMAP client's unit and integration tests: a recording wire tap, limits in milliseconds, a
// connector/pool pair of the test's own (own throttle and gates, the test CA, the test's executor), and a way to
// run a registered command.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "imap/pool/pool.h"
#include "imap/session/connect.h"
#include "imap/session/wire_tap.h"
#include "ipc/dispatcher.h"
#include "servers/test_tls.h"

namespace pelory::imap::test {

using namespace std::chrono_literals;

// What a session wrote, one client line each (LOGIN arguments and AUTHENTICATE answers already redacted).
class RecordingTap : public WireTap {
 public:
  void client_line(std::string_view line) override {
    std::lock_guard g(m_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard g(m_);
    return lines_;
  }
  // The lines without their tags ("A3 FETCH 1:2 (…)" → "FETCH 1:2 (…)").
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      auto sp = l.find(' ');
      out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
    }
    return out;
  }
  // How many commands begin with the verb(s) given ("LOGIN", "UID FETCH").
  std::size_t count(std::string_view verb) const {
    std::size_t n = 0;
    for (const std::string& c : commands())
      if (c.rfind(verb, 0) == 0 && (c.size() == verb.size() || c[verb.size()] == ' ')) ++n;
    return n;
  }
  void clear() {
    std::lock_guard g(m_);
    lines_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

inline ImapLimits quick_limits() {
  ImapLimits l;
  l.sign_in = 10s;
  l.response_idle = 10s;
  l.write = 10s;
  l.logout = 5s;
  l.tls_close = 500ms;
  return l;
}

// A connector and a pool with a throttle and gates of their own, trusting the test CA.
struct Client {
  explicit Client(asio::any_io_executor ex, ImapLimits limits = quick_limits(),
                  std::shared_ptr<WireTap> tap = std::make_shared<RecordingTap>(), TokenSource token = {})
      : tap(std::dynamic_pointer_cast<RecordingTap>(tap)),
        connector(ex, ConnectorOptions{SessionOptions{limits, pelory::test::test_ca_tls(), tap}, std::move(token),
                                       &throttle, &gates}),
        pool(connector) {}

  LoginThrottle throttle;
  HostGates gates;
  std::shared_ptr<RecordingTap> tap;
  Connector connector;
  ConnectionPool pool;
};

// A registered task command run as the dispatcher runs it: its answer's text, its rejection, or "refused: …" for
// arguments it turns away.
inline asio::awaitable<std::string> call_command(ipc::Registry& r, std::string name, nlohmann::json args) {
  const ipc::CommandSpec* command = r.find(name);
  if (!command) co_return "no such command";
  std::string out;
  try {
    ipc::Args a(name, std::move(args));
    auto answer = co_await command->task(std::move(a));
    out = answer.ok() ? answer.value_text() : answer.rejection().get<std::string>();
  } catch (const ipc::ArgError& e) {
    out = std::string("refused: ") + e.what();
  }
  co_return out;
}

}  // namespace pelory::imap::test
