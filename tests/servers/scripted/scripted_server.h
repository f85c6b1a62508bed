#pragma once
// A scripted TCP/TLS server for what real servers will not do: refusals, stalls, dropped connections, bytes
// injected around STARTTLS. Runs on its own thread on 127.0.0.1 (port chosen by the kernel) with the test
// certificates. Each accepted connection runs the next script, step by step:
//
//   using namespace pelory::test::script;
//   ScriptedServer server({send("* OK ready\r\n"), expect_match(R"((\w+) STARTTLS)"),
//                          send("${1} OK begin\r\n* injected\r\n"), start_tls(), stall()});
//   ... connect a client to server.host():server.port() ...
//   EXPECT_EQ(server.wait(), "");   // "" when every step passed, else the first mismatch
//
// Captured groups of the latest expect_match are filled into later send() texts as ${1}..${9}.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelory::test {

struct ScriptStep {
  enum class Kind {
    expect_line, expect_match, expect_bytes, expect_bytes_slowly, send, start_tls, close, stall, pause, expect_close
  };
  Kind kind;
  std::string text;
  std::chrono::milliseconds time{0};
  std::size_t chunk = 0;
};
using Script = std::vector<ScriptStep>;

namespace script {
// The next line, without its CRLF, must equal line.
ScriptStep expect(std::string line);
// The next line, without its CRLF, must match the ECMAScript regex as a whole.
ScriptStep expect_match(std::string regex);
// The next bytes must be exactly these (for literals and other data that is not a line).
ScriptStep expect_bytes(std::string bytes);
// As expect_bytes, read as a slow but steady peer does: at most chunk bytes, then a pause of every, until all came.
ScriptStep expect_bytes_slowly(std::string bytes, std::size_t chunk, std::chrono::milliseconds every);
// Writes bytes as given (after ${N} substitution), in one write.
ScriptStep send(std::string bytes);
// Server side of a TLS handshake. Plain bytes the client sent after its last expected line fail the script.
ScriptStep start_tls();
// Closes the connection (TCP close, no TLS close_notify).
ScriptStep close();
// Never answers again: reads and records what the client sends until it closes or the server stops.
ScriptStep stall();
// Waits, then goes on.
ScriptStep pause(std::chrono::milliseconds d);
// The client must close the connection (anything it sends first is recorded, not checked).
ScriptStep expect_close();
}  // namespace script

enum class ServerCert {
  trusted,     // server.crt: test CA, localhost / 127.0.0.1 / 127.0.0.2
  wrong_name,  // wrong-name.crt: test CA, mail.other.test only
  other_ca,    // other-server.crt: an unrelated CA, the right names
};

struct ScriptedServerOptions {
  bool tls_from_start = false;
  ServerCert cert = ServerCert::trusted;
  std::string address = "127.0.0.1";
  // TLS 1.1 at most (and the security level that allows it): a server that a TLS 1.2 client must refuse.
  bool legacy_tls_only = false;
  // How long an expect step waits for the client.
  std::chrono::milliseconds expect_timeout{5000};
  // The accepted sockets' receive buffer in bytes (0: the system's): small, so that a client's writes wait on
  // how fast the script reads.
  int receive_buffer = 0;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(Script script, ScriptedServerOptions options = {});
  // One script per connection, in order of arrival; a connection beyond them is closed at once and fails.
  explicit ScriptedServer(std::vector<Script> scripts, ScriptedServerOptions options = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  const std::string& host() const;
  std::uint16_t port() const;

  // Waits until every script has ended (its last step done, or a failure); "" when all passed, else the first
  // failure, e.g. `connection 0, step 2 (expect "a1 LOGIN"): got "a1 NOOP"`. A script not reached in time
  // fails as "timed out waiting for ...".
  std::string wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // What the client has sent on connection i so far (decrypted after TLS).
  std::string received(std::size_t connection = 0) const;
  std::size_t connections() const;
  // The server name (SNI) the client sent in its TLS handshake on connection i; empty when none.
  std::string server_name(std::size_t connection = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelory::test
