/*
 * Plays one script per TCP connection against a client under test and checks what the client
 * sends. The constructor binds a free port and starts a thread for the io_context; accept_loop()
 * pairs connections with scripts in order of arrival, and run() takes each through its steps.
 * fill() puts incoming bytes both into the record for the test and into the buffer that the steps
 * consume. The coroutines share that one thread, while the test's thread reads results under the
 * mutex m. The first failure is kept and comes out of wait().
 */
#include "servers/scripted/scripted_server.h"

#include <openssl/ssl.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#ifndef PELORY_TEST_TLS_DIR
#error "PELORY_TEST_TLS_DIR must name tests/fixtures/tls"
#endif

namespace pelory::test {

namespace script {
// These helpers fill ScriptStep by position: kind, text, time, chunk. Changing the order of its
// fields would change their meaning here.
ScriptStep expect(std::string line) { return {ScriptStep::Kind::expect_line, std::move(line)}; }
ScriptStep expect_match(std::string regex) { return {ScriptStep::Kind::expect_match, std::move(regex)}; }
ScriptStep expect_bytes(std::string bytes) { return {ScriptStep::Kind::expect_bytes, std::move(bytes)}; }
ScriptStep expect_bytes_slowly(std::string bytes, std::size_t chunk, std::chrono::milliseconds every) {
  return {ScriptStep::Kind::expect_bytes_slowly, std::move(bytes), every, chunk};
}
ScriptStep send(std::string bytes) { return {ScriptStep::Kind::send, std::move(bytes)}; }
ScriptStep start_tls() { return {ScriptStep::Kind::start_tls, {}}; }
ScriptStep close() { return {ScriptStep::Kind::close, {}}; }
ScriptStep stall() { return {ScriptStep::Kind::stall, {}}; }
ScriptStep pause(std::chrono::milliseconds d) { return {ScriptStep::Kind::pause, {}, d}; }
ScriptStep expect_close() { return {ScriptStep::Kind::expect_close, {}}; }
}  // namespace script

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
namespace fs = std::filesystem;

// Makes bytes readable in failure texts: CR and LF become \r and \n, byte 0x01 becomes \x01. The
// loop variable is unsigned so that bytes from 0x80 up compare as large values and are escaped
// too, which splits UTF-8 characters into their bytes.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20 || c >= 0x7f) out += fmt::format("\\x{:02x}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

// Names the step in the failure text made by run(). For expect_bytes_slowly it gives sizes, not
// the payload.
std::string describe(const ScriptStep& s) {
  switch (s.kind) {
    case ScriptStep::Kind::expect_line: return fmt::format("expect \"{}\"", printable(s.text));
    case ScriptStep::Kind::expect_match: return fmt::format("expect_match /{}/", printable(s.text));
    case ScriptStep::Kind::expect_bytes: return fmt::format("expect_bytes \"{}\"", printable(s.text));
    case ScriptStep::Kind::expect_bytes_slowly:
      return fmt::format("expect_bytes_slowly {} bytes, {} every {} ms", s.text.size(), s.chunk, s.time.count());
    case ScriptStep::Kind::send: return fmt::format("send \"{}\"", printable(s.text));
    case ScriptStep::Kind::start_tls: return "start_tls";
    case ScriptStep::Kind::close: return "close";
    case ScriptStep::Kind::stall: return "stall";
    case ScriptStep::Kind::pause: return fmt::format("pause {} ms", s.time.count());
    case ScriptStep::Kind::expect_close: return "expect_close";
  }
  return "?";
}

// Held by shared_ptr because tls keeps a reference to sock: the object must stay where it is once
// TLS has begun. tls is declared after sock and so is destroyed before it.
struct Conn {
  explicit Conn(tcp::socket s) : sock(std::move(s)) {}
  tcp::socket sock;
  std::optional<asio::ssl::stream<tcp::socket&>> tls;
  std::string buf;  // read and not yet consumed
  // From the latest successful expect_match: entry 0 is the whole line, entries from 1 are the
  // groups that send() inserts.
  std::vector<std::string> captures;
};

}  // namespace

// io is declared before the acceptor and the connections, so it is destroyed after them. scripts
// and opt are set before the thread starts and only read from then on, which is why they need no
// lock.
struct ScriptedServer::Impl {
  std::vector<Script> scripts;
  ScriptedServerOptions opt;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::string host;
  std::uint16_t port = 0;
  std::thread thread;

  // Guards the members below it that both threads use: the records, the counters and the failure.
  mutable std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> received;
  std::vector<std::string> sni;
  std::vector<std::shared_ptr<Conn>> conns;
  // accepted also counts connections that have no script; finished counts scripts that ended, with
  // success or not.
  std::size_t accepted = 0, finished = 0;
  std::string failure;

  void fail(std::string what) {
    std::lock_guard lock(m);
    // Later failures are often consequences of the first, so they are dropped.
    if (failure.empty()) failure = std::move(what);
  }
  void record(std::size_t idx, std::string_view bytes) {
    std::lock_guard lock(m);
    // The entry exists already: accept_loop() adds it before run() starts. Under TLS these are the
    // decrypted bytes.
    received[idx].append(bytes);
  }
  void done() {
    {
      std::lock_guard lock(m);
      ++finished;
    }
    // Notified after the lock is released, so the woken thread need not wait for it.
    cv.notify_all();
  }

  // Reads more bytes (at most most) into c.buf; "" on success, else why not.
  asio::awaitable<std::string> fill(Conn& c, std::size_t idx, std::optional<std::chrono::milliseconds> limit,
                                    std::size_t most = 8192) {
    // Lives in the coroutine frame and so stays valid while the read is suspended.
    std::array<char, 8192> chunk;
    const auto into = asio::buffer(chunk.data(), std::min(most, chunk.size()));
    std::error_code ec;
    std::size_t n = 0;
    auto read = [&]() -> asio::awaitable<void> {
      if (c.tls)
        n = co_await c.tls->async_read_some(into, asio::redirect_error(asio::use_awaitable, ec));
      else
        n = co_await c.sock.async_read_some(into, asio::redirect_error(asio::use_awaitable, ec));
    };
    if (limit) {
      asio::steady_timer t(io, *limit);
      // The first to end cancels the other, and both have ended when this resumes, so no read is
      // left writing into chunk. Index 1 is the timer.
      auto r = co_await (read() || t.async_wait(asio::use_awaitable));
      if (r.index() == 1) co_return "timed out";
    } else {
      co_await read();
    }
    // A peer that drops TCP without a TLS close alert gives stream_truncated, taken here as an
    // ordinary close. expect_close compares with these exact texts.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return "connection closed";
    if (ec) co_return ec.message();
    // Recorded before a step looks at the bytes, so received() also shows input that a step then
    // rejects.
    record(idx, std::string_view(chunk.data(), n));
    c.buf.append(chunk.data(), n);
    co_return "";
  }

  // Reads and records until the client closes (or the server stops). No co_await inside a condition here or
  // anywhere: g++ 12 miscompiles some of those forms.
  asio::awaitable<void> drain(Conn& c, std::size_t idx) {
    for (;;) {
      // The bytes are in the record already; clearing keeps the buffer from growing on a long
      // stream.
      c.buf.clear();
      std::string e = co_await fill(c, idx, std::nullopt);
      if (!e.empty()) co_return;
    }
  }

  // Sends all bytes or reports an error, and has no time limit: a client that stops reading holds
  // the script here.
  asio::awaitable<std::string> write(Conn& c, const std::string& bytes) {
    std::error_code ec;
    if (c.tls)
      co_await asio::async_write(*c.tls, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    else
      co_await asio::async_write(c.sock, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_return ec ? ec.message() : "";
  }

  // Replaces ${1} to ${9}: with a first group of "a1", "${1} OK" becomes "a1 OK". A number without
  // a group stays in the text as it is.
  static std::string substitute(std::string text, const std::vector<std::string>& caps) {
    for (std::size_t i = 1; i < caps.size() && i < 10; ++i) {
      const std::string key = "${" + std::to_string(i) + "}";
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + caps[i].size()))
        text.replace(at, key.size(), caps[i]);
    }
    return text;
  }

  // Runs one step; "" on success, else the failure.
  asio::awaitable<std::string> step(Conn& c, std::size_t idx, const ScriptStep& s) {
    using K = ScriptStep::Kind;
    switch (s.kind) {
      case K::expect_line:
      case K::expect_match: {
        std::size_t lf;
        // A line left over from an earlier read is used first, so commands sent together are
        // matched one by one. The timeout applies to each read, not to the whole line.
        while ((lf = c.buf.find('\n')) == std::string::npos) {
          std::string e = co_await fill(c, idx, opt.expect_timeout);
          if (!e.empty()) co_return e;
        }
        // For "a1 NOOP\r\n" lf is 8 and the line is its first 7 characters; 9 are erased. The lf >
        // 0 test covers a line of a lone LF.
        std::string line = c.buf.substr(0, lf > 0 && c.buf[lf - 1] == '\r' ? lf - 1 : lf);
        c.buf.erase(0, lf + 1);
        if (s.kind == K::expect_line) {
          if (line != s.text) co_return fmt::format("got \"{}\"", printable(line));
        } else {
          std::smatch mt;
          // The expression must match the whole line, not a part of it.
          if (!std::regex_match(line, mt, std::regex(s.text))) co_return fmt::format("got \"{}\"", printable(line));
          // The matches point into line, so they are copied into strings while it still exists.
          c.captures.assign(mt.begin(), mt.end());
        }
        co_return "";
      }
      case K::expect_bytes: {
        // Compares only once the full length has arrived, so a shorter wrong input ends in a
        // timeout. Bytes beyond the length stay for the next step.
        while (c.buf.size() < s.text.size()) {
          std::string e = co_await fill(c, idx, opt.expect_timeout);
          if (!e.empty()) co_return e;
        }
        std::string got = c.buf.substr(0, s.text.size());
        c.buf.erase(0, s.text.size());
        if (got != s.text) co_return fmt::format("got \"{}\"", printable(got));
        co_return "";
      }
      case K::expect_bytes_slowly: {
        std::size_t matched = 0;
        while (matched < s.text.size()) {
          // Bytes already buffered are compared without a pause. chunk must be above zero, or
          // matched would never grow.
          if (c.buf.empty()) {
            asio::steady_timer t(io, s.time);
            co_await t.async_wait(asio::use_awaitable);
            // A whole chunk a step, over as many reads as it takes (one read holds at most 8 KiB).
            const std::size_t want = std::min(s.chunk, s.text.size() - matched);
            // The limit on each fill() leaves the rest unread, so a fast client is held back by
            // full buffers. For 20000 bytes in chunks of 9000 the rounds take 9000, 9000 and 2000,
            // the first of them in at least two reads.
            while (c.buf.size() < want) {
              std::string e = co_await fill(c, idx, opt.expect_timeout, want - c.buf.size());
              if (!e.empty()) co_return e;
            }
          }
          const std::size_t n = std::min(c.buf.size(), s.text.size() - matched);
          // Compared piece by piece, so a difference is reported at the first chunk that has one.
          if (c.buf.compare(0, n, s.text, matched, n) != 0)
            co_return fmt::format("bytes differ after {} of {}", matched, s.text.size());
          matched += n;
          c.buf.erase(0, n);
        }
        co_return "";
      }
      case K::send:
        // The text made by substitute() is a temporary that lives until this co_await ends, as
        // write() only holds a reference.
        co_return co_await write(c, substitute(s.text, c.captures));
      case K::start_tls: {
        if (c.tls) co_return "already TLS";
        // Bytes in the buffer have left the socket, so the handshake would never see them. The
        // client has to wait for the go-ahead before it starts TLS.
        if (!c.buf.empty())
          co_return fmt::format("client sent {} plain bytes before the handshake: \"{}\"", c.buf.size(),
                                printable(c.buf));
        // From here on fill() and write() go through TLS.
        c.tls.emplace(c.sock, tls);
        std::error_code ec;
        asio::steady_timer t(io, opt.expect_timeout);
        auto r = co_await (c.tls->async_handshake(asio::ssl::stream_base::server,
                                                  asio::redirect_error(asio::use_awaitable, ec)) ||
                           t.async_wait(asio::use_awaitable));
        if (r.index() == 1) co_return "tls handshake: timed out";
        if (ec) co_return "tls handshake: " + ec.message();
        // Null when the client sent no server name; the entry then stays empty.
        if (const char* name = SSL_get_servername(c.tls->native_handle(), TLSEXT_NAMETYPE_host_name)) {
          std::lock_guard lock(m);
          sni[idx] = name;
        }
        co_return "";
      }
      // Closes TCP without a TLS close alert. Errors are ignored, as the client may have gone
      // first. run() then finds the socket closed and skips its drain.
      case K::close: {
        std::error_code ec;
        c.sock.shutdown(tcp::socket::shutdown_both, ec);
        c.sock.close(ec);
        co_return "";
      }
      // Reads without ever answering, so the script counts as finished only when the client gives
      // up.
      case K::stall: {
        co_await drain(c, idx);
        co_return "";
      }
      case K::pause: {
        asio::steady_timer t(io, s.time);
        co_await t.async_wait(asio::use_awaitable);
        co_return "";
      }
      case K::expect_close: {
        // Data before the close is allowed and recorded, and each read starts the timeout anew.
        for (;;) {
          c.buf.clear();
          std::string e = co_await fill(c, idx, opt.expect_timeout);
          if (e == "connection closed") co_return "";
          if (e == "timed out") co_return "the client did not close the connection";
          if (!e.empty()) co_return "";  // reset and the like: closed too
        }
      }
    }
    co_return "unknown step";
  }

  // Takes the shared_ptr by value so that the frame keeps the connection alive across suspensions.
  asio::awaitable<void> run(std::shared_ptr<Conn> c, std::size_t idx) {
    const Script& sc = scripts[idx];
    bool ok = true;
    // Uses the same step as a scripted start_tls, but reports it apart because it has no index in
    // the script.
    if (opt.tls_from_start) {
      std::string e = co_await step(*c, idx, script::start_tls());
      if (!e.empty()) {
        fail(fmt::format("connection {}, TLS from the start: {}", idx, e));
        ok = false;
      }
    }
    for (std::size_t i = 0; ok && i < sc.size(); ++i) {
      std::string e = co_await step(*c, idx, sc[i]);
      if (!e.empty()) {
        fail(fmt::format("connection {}, step {} ({}): {}", idx, i, describe(sc[i]), e));
        ok = false;
      }
    }
    // Closing lets the client see an end at once instead of waiting for a reply that will not
    // come.
    if (!ok) {
      std::error_code ec;
      c->sock.close(ec);
    }
    // Called before the drain, so wait() can return while the client still holds the connection
    // open.
    done();
    // Keep the connection as it is and record what else the client sends, until it closes.
    if (c->sock.is_open()) {
      co_await drain(*c, idx);
      std::error_code ec;
      c->sock.close(ec);
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      std::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // Closing the acceptor in the destructor ends the loop here.
      if (ec) co_return;
      auto c = std::make_shared<Conn>(std::move(s));
      std::size_t idx;
      {
        std::lock_guard lock(m);
        // The index ties script, record and server name together, so the lists grow in step under
        // one lock.
        idx = accepted++;
        received.emplace_back();
        sni.emplace_back();
        conns.push_back(c);
      }
      // Such a connection keeps its empty record and is counted in accepted, but not in finished.
      if (idx >= scripts.size()) {
        fail(fmt::format("connection {}: no script for it", idx));
        std::error_code ignored;
        c->sock.close(ignored);
        continue;
      }
      asio::co_spawn(io, run(c, idx), asio::detached);
    }
  }
};

ScriptedServer::ScriptedServer(Script script, ScriptedServerOptions options)
    : ScriptedServer(std::vector<Script>{std::move(script)}, std::move(options)) {}

ScriptedServer::ScriptedServer(std::vector<Script> scripts, ScriptedServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.scripts = std::move(scripts);
  d.opt = std::move(options);
  const fs::path dir = PELORY_TEST_TLS_DIR;
  const char* stem = d.opt.cert == ServerCert::trusted      ? "server"
                     : d.opt.cert == ServerCert::wrong_name ? "wrong-name"
                                                            : "other-server";
  d.tls.use_certificate_chain_file((dir / (std::string(stem) + ".crt")).string());
  d.tls.use_private_key_file((dir / (std::string(stem) + ".key")).string(), asio::ssl::context::pem);
  if (d.opt.legacy_tls_only) {
    // OpenSSL 3 refuses TLS 1.0 and 1.1 above security level 0, so the version range alone would
    // not be enough.
    SSL_CTX_set_security_level(d.tls.native_handle(), 0);
    SSL_CTX_set_min_proto_version(d.tls.native_handle(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(d.tls.native_handle(), TLS1_1_VERSION);
  }
  // Port 0 lets the system choose; the number is known only after bind and is read back below.
  tcp::endpoint ep(asio::ip::make_address(d.opt.address), 0);
  d.acceptor.open(ep.protocol());
  d.acceptor.set_option(tcp::acceptor::reuse_address(true));
  // Set before listen so that accepted sockets inherit it, in time for the window offered in the
  // TCP handshake.
  if (d.opt.receive_buffer > 0) d.acceptor.set_option(asio::socket_base::receive_buffer_size(d.opt.receive_buffer));
  d.acceptor.bind(ep);
  d.acceptor.listen();
  d.host = d.opt.address;
  d.port = d.acceptor.local_endpoint().port();
  // Spawned before the thread starts: run() returns at once on a context without work.
  asio::co_spawn(d.io, d.accept_loop(), asio::detached);
  d.thread = std::thread([&d] { d.io.run(); });
}

ScriptedServer::~ScriptedServer() {
  Impl& d = *impl_;
  // Posted because the sockets belong to the io thread and must not be closed while it uses them.
  // stop() leaves suspended coroutines where they are; they are destroyed with io.
  asio::post(d.io, [&d] {
    std::error_code ec;
    d.acceptor.close(ec);
    std::lock_guard lock(d.m);
    for (auto& c : d.conns) c->sock.close(ec);
    d.io.stop();
  });
  // Impl must not go away before the thread has left it.
  d.thread.join();
}

const std::string& ScriptedServer::host() const { return impl_->host; }
std::uint16_t ScriptedServer::port() const { return impl_->port; }

// Waits until as many connections have finished as there are scripts. A failure takes precedence
// over a timeout, as it tells more about the cause.
std::string ScriptedServer::wait(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock lock(d.m);
  bool all = d.cv.wait_for(lock, timeout, [&] { return d.finished >= d.scripts.size(); });
  if (!d.failure.empty()) return d.failure;
  if (!all)
    return fmt::format("timed out waiting for the scripts: {} of {} connections finished", d.finished,
                       d.scripts.size());
  return "";
}

// Returns a copy, since the io thread may append at the same time. An index not yet accepted gives
// "".
std::string ScriptedServer::received(std::size_t connection) const {
  std::lock_guard lock(impl_->m);
  return connection < impl_->received.size() ? impl_->received[connection] : std::string();
}

std::string ScriptedServer::server_name(std::size_t connection) const {
  std::lock_guard lock(impl_->m);
  return connection < impl_->sni.size() ? impl_->sni[connection] : std::string();
}

std::size_t ScriptedServer::connections() const {
  std::lock_guard lock(impl_->m);
  return impl_->accepted;
}

}  // namespace pelory::test
