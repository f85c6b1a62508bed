#pragma once
// What the IMAP client's scripted-server tests share: a TLS server, the config that reaches it, and a script that
// begins with the LOGIN every pooled connection starts with.
#include <chrono>
#include <string>

#include "imap/session/config.h"
#include "imap_test_support.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::imap::test {

inline pelory::test::ScriptedServerOptions tls_server(std::chrono::milliseconds expect_timeout = std::chrono::seconds(5)) {
  pelory::test::ScriptedServerOptions o;
  o.tls_from_start = true;
  o.expect_timeout = expect_timeout;
  return o;
}

inline ImapConfig config_for(const pelory::test::ScriptedServer& s, Security security = Security::Ssl,
                             std::string user = "u", std::string password = "p") {
  return {s.host(), s.port(), std::move(user), std::move(password), security};
}

inline const std::string kLogin = R"(A1 LOGIN "u" "p")";
inline const std::string kLoginOk = "A1 OK [CAPABILITY IMAP4rev1] Logged in\r\n";

// The LOGIN of config_for's user, answered with login_ok, then rest.
inline pelory::test::Script signed_in(pelory::test::Script rest, const std::string& login_ok = kLoginOk) {
  pelory::test::Script s{pelory::test::script::expect(kLogin), pelory::test::script::send(login_ok)};
  s.insert(s.end(), rest.begin(), rest.end());
  return s;
}

// The names every scripted-server test file of the client uses, taken with `using namespace test::scripted;`.
namespace scripted {
using pelory::test::run_coro;
using pelory::test::Script;
using pelory::test::ScriptedServer;
using pelory::test::ScriptedServerOptions;
using pelory::test::ScriptStep;
using pelory::test::ServerCert;
using test::Client;
using test::config_for;
using test::kLogin;
using test::kLoginOk;
using test::quick_limits;
using namespace pelory::test::script;
using namespace std::chrono_literals;
}  // namespace scripted

}  // namespace pelory::imap::test
