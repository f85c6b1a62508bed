// net::Stream against the scripted server: plain and TLS exchanges, certificate refusals, STARTTLS with
// injected bytes, time limits, cancellation, closes.
#include <gtest/gtest.h>

#include <future>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>

#include "core/async.h"

#include "net/line_reader.h"
#include "net/stream.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"
#include "servers/test_tls.h"

namespace pelory::net {
namespace {

using namespace std::chrono_literals;
using namespace test::script;
using namespace asio::experimental::awaitable_operators;
using test::run_coro;
using test::ScriptedServer;
using test::ScriptedServerOptions;
using test::ServerCert;

// Short bounds for connecting, the handshake and closing, so that a step that hangs fails soon.
// The other limits keep their defaults; a test that checks one limit overrides that field on the
// copy it gets.
Limits fast_limits() {
  Limits l;
  l.connect = 2s;
  l.handshake = 2s;
  l.close = 500ms;
  return l;
}

// Builds an unconnected stream on the executor of the coroutine that awaits it, so both run in the
// same place. Unless a test passes another context, the stream trusts the test CA.
asio::awaitable<Stream> make_stream(Limits limits = fast_limits(),
                                    std::shared_ptr<TlsContext> tls = test::test_ca_tls()) {
  co_return Stream(co_await asio::this_coro::executor, limits, std::move(tls));
}

// Lets one test body run over plain TCP and over TLS. The flag has to match the server's
// tls_from_start, or one side would speak TLS and the other would not. Stream and server are held
// by reference until the await ends.
asio::awaitable<Status> connect_maybe_tls(Stream& s, const ScriptedServer& server, bool tls) {
  if (tls) co_return co_await s.connect_tls(server.host(), server.port());
  co_return co_await s.connect(server.host(), server.port());
}

TEST(Stream, PlainExchangeWithLines) {
  // The greeting goes out unasked, while the answer to a1 follows the expected command in the
  // script, so the client has to write before its second read_line can finish.
  ScriptedServer server({send("* OK hello\r\n"), expect("a1 NOOP"), send("a1 OK done\r\n")});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    auto st = co_await s.connect(server.host(), server.port());
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().text());
    EXPECT_TRUE(s.is_open());
    EXPECT_FALSE(s.is_tls());
    // The peer is given as a numeric address and port, taken here from a server that listens on
    // its default address.
    EXPECT_EQ(s.peer(), "127.0.0.1:" + std::to_string(server.port()));
    LineReader r(s);
    auto greeting = co_await r.read_line();
    EXPECT_EQ(greeting.value(), "* OK hello");
    EXPECT_TRUE((co_await s.write_all("a1 NOOP\r\n")).ok());
    EXPECT_EQ((co_await r.read_line()).value(), "a1 OK done");
    co_await s.close();
    EXPECT_FALSE(s.is_open());
  });
  EXPECT_EQ(server.wait(), "");
}

// One host to verify: the server binds to listen, the client connects to host and checks the
// certificate against it, and expected_sni is what the server should have been told.
struct TlsHostCase {
  const char* name;
  const char* listen;
  const char* host;
  const char* expected_sni;  // SNI for DNS names only
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in failures
  // instead of the bytes of the struct.
  friend void PrintTo(const TlsHostCase& c, std::ostream* os) { *os << c.name; }
};

class ImplicitTls : public ::testing::TestWithParam<TlsHostCase> {};

TEST_P(ImplicitTls, VerifiesAndReadsGreeting) {
  const auto& c = GetParam();
  ScriptedServer server({send("* OK secured\r\n"), expect("a1 LOGOUT")},
                        ScriptedServerOptions{.tls_from_start = true, .address = c.listen});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    auto st = co_await s.connect_tls(c.host, server.port());
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().text());
    EXPECT_TRUE(s.is_tls());
    // GoogleTest's own ASSERT macros leave with a plain return, which a coroutine does not allow,
    // hence CO_ASSERT. It has to stand before the next line, which dereferences the optional.
    CO_ASSERT(s.tls_info().has_value());
    EXPECT_EQ(s.tls_info()->version, "TLSv1.3");
    LineReader r(s);
    EXPECT_EQ((co_await r.read_line()).value(), "* OK secured");
    EXPECT_TRUE((co_await s.write_all("a1 LOGOUT\r\n")).ok());
    co_await s.close();
  });
  EXPECT_EQ(server.wait(), "");
  // Read after wait(), when the server is through with its script, so the name from the handshake
  // is already there.
  EXPECT_EQ(server.server_name(), c.expected_sni);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ImplicitTls,
                         ::testing::Values(TlsHostCase{"localhost", "127.0.0.1", "localhost", "localhost"},
                                           TlsHostCase{"ipv4_literal", "127.0.0.1", "127.0.0.1", ""},
                                           TlsHostCase{"second_loopback", "127.0.0.2", "127.0.0.2", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// One handshake that must fail. The server side is set by cert and legacy_server, the client side
// by trust and tls_host. Each text in detail_has must occur somewhere in the error's detail; an
// empty list puts no demand on the wording.
struct RefusalCase {
  const char* name;
  ServerCert cert;
  bool legacy_server;
  int trust;  // 0 test CA, 1 other CA, 2 system roots
  const char* tls_host;
  std::vector<std::string> detail_has;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class TlsRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TlsRefusal, HandshakeFailsWithTheReason) {
  const auto& c = GetParam();
  ScriptedServer server({stall()}, ScriptedServerOptions{.tls_from_start = true, .cert = c.cert,
                                                         .legacy_tls_only = c.legacy_server});
  // A value other than 0 or 1 ends up with the system roots.
  auto tls = c.trust == 0 ? test::test_ca_tls() : c.trust == 1 ? test::other_ca_tls() : test::system_tls();
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream(fast_limits(), tls);
    EXPECT_TRUE((co_await s.connect(server.host(), server.port())).ok());
    auto r = co_await s.upgrade_to_tls(c.tls_host);
    CO_ASSERT(!r.ok());
    EXPECT_EQ(r.error().step(), Step::tls_handshake);
    for (const auto& part : c.detail_has) EXPECT_NE(r.error().detail().find(part), std::string::npos)
        << r.error().text();
    // rfind with position 0 can match only at the start, so this is a "starts with" test: the text
    // must open with the step.
    EXPECT_EQ(r.error().text().rfind("tls handshake: ", 0), 0u);
    EXPECT_FALSE(s.is_open()) << "a failed handshake leaves nothing to talk to";
  });
}

// A name and an IP literal fail with different words, "hostname mismatch" and "IP address
// mismatch", so wrong_name is tried with both. The tls_1_1_server row lists no texts: just the
// step, the prefix and the closed stream are checked there.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsRefusal,
    ::testing::Values(
        RefusalCase{"unrelated_ca", ServerCert::other_ca, false, 0, "localhost",
                    {"certificate verify failed", "unable to get local issuer certificate"}},
        RefusalCase{"test_ca_not_trusted", ServerCert::trusted, false, 1, "localhost",
                    {"certificate verify failed"}},
        RefusalCase{"system_roots_only", ServerCert::trusted, false, 2, "localhost",
                    {"certificate verify failed", "unable to get local issuer certificate"}},
        RefusalCase{"wrong_dns_name", ServerCert::wrong_name, false, 0, "localhost",
                    {"certificate verify failed", "hostname mismatch"}},
        RefusalCase{"name_not_in_certificate", ServerCert::trusted, false, 0, "mail.example.test",
                    {"certificate verify failed", "hostname mismatch"}},
        RefusalCase{"wrong_ip_literal", ServerCert::wrong_name, false, 0, "127.0.0.1",
                    {"certificate verify failed", "IP address mismatch"}},
        RefusalCase{"ip_not_in_certificate", ServerCert::trusted, false, 0, "127.0.0.3",
                    {"certificate verify failed", "IP address mismatch"}},
        RefusalCase{"tls_1_1_server", ServerCert::trusted, true, 0, "localhost", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The extra bytes share one send with the OK line and come before start_tls, so they travel as
// plain text ahead of the handshake. Both tests below need them to arrive together with the
// answer; the first then meets them in the reader, the second in the socket.
test::Script starttls_script(std::string after_ok) {
  return {send("* OK plain\r\n"), expect("a1 STARTTLS"), send("a1 OK begin\r\n" + after_ok), start_tls(),
          send("* OK after tls\r\n"), expect("a2 NOOP"), send("a2 OK\r\n")};
}

TEST(StartTls, BytesAfterTheAnswerInTheReadersBufferAreDetectedAndDropped) {
  ScriptedServer server(starttls_script("* injected\r\n"));
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    EXPECT_TRUE((co_await s.connect("localhost", server.port())).ok());
    LineReader r(s);
    EXPECT_EQ((co_await r.read_line()).value(), "* OK plain");
    EXPECT_TRUE((co_await s.write_all("a1 STARTTLS\r\n")).ok());
    EXPECT_EQ((co_await r.read_line()).value(), "a1 OK begin");
    // The reader took in more than the line it returned: after "a1 OK begin" and its CRLF, the 12
    // bytes of "* injected" with its CRLF are left over.
    EXPECT_EQ(r.buffered(), std::string("* injected\r\n").size()) << "the protocol layer can see them";
    // The upgrade is a call on the stream and is not given the reader, so the reader must be
    // emptied by hand. Otherwise the next read_line would return "* injected" as if it had come
    // over TLS.
    r.discard();
    auto up = co_await s.upgrade_to_tls("localhost");
    CO_ASSERT_MSG(up.ok(), up.error().text());
    // The result counts the bytes that the upgrade itself dropped from the socket. It is 0 here
    // because the reader had already taken them out.
    EXPECT_EQ(*up, 0u);
    EXPECT_EQ((co_await r.read_line()).value(), "* OK after tls");
    EXPECT_TRUE((co_await s.write_all("a2 NOOP\r\n")).ok());
    EXPECT_EQ((co_await r.read_line()).value(), "a2 OK");
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(StartTls, BytesAfterTheAnswerStillInTheSocketAreDiscardedByTheUpgrade) {
  // 12 bytes for the first line and 23 for the second, both with CRLF: the upgrade must report 35.
  const std::string injected = "* 1 EXISTS\r\n* OK [ALERT] injected\r\n";
  ScriptedServer server(starttls_script(injected));
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    EXPECT_TRUE((co_await s.connect(server.host(), server.port())).ok());
    LineReader r(s);
    // The script sends nothing beyond the greeting until STARTTLS arrives, so this reader holds no
    // leftover bytes when the test goes on to read from the stream directly.
    EXPECT_EQ((co_await r.read_line()).value(), "* OK plain");
    EXPECT_TRUE((co_await s.write_all("a1 STARTTLS\r\n")).ok());
    // Read exactly the answer line, so that what follows stays unread in the socket.
    std::string answer(std::string("a1 OK begin\r\n").size(), '\0');
    std::size_t got = 0;
    // read_some may deliver less than asked for. Offering just the unfilled rest of the 13-byte
    // buffer keeps the loop from taking a byte of the injected text. After an error the buffer
    // keeps its zero bytes, and the comparison below fails.
    while (got < answer.size()) {
      auto n = co_await s.read_some(std::span(answer).subspan(got));
      if (!n) break;
      got += *n;
    }
    EXPECT_EQ(answer, "a1 OK begin\r\n");
    // All 35 bytes are still unread in the socket, where a LineReader could not report them;
    // pending_bytes is how they are seen.
    EXPECT_EQ(s.pending_bytes(), injected.size());
    auto up = co_await s.upgrade_to_tls(server.host());
    CO_ASSERT_MSG(up.ok(), up.error().text());
    EXPECT_EQ(*up, injected.size());
    EXPECT_EQ(s.pending_bytes(), 0u);
    // A fresh reader on the upgraded stream: its first line must be the greeting sent under TLS,
    // which shows that neither injected line got through.
    LineReader after(s);
    EXPECT_EQ((co_await after.read_line()).value(), "* OK after tls");
    EXPECT_TRUE((co_await s.write_all("a2 NOOP\r\n")).ok());
    EXPECT_EQ((co_await after.read_line()).value(), "a2 OK");
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(StartTls, UpgradeTwiceIsRefused) {
  ScriptedServer server({stall()}, ScriptedServerOptions{.tls_from_start = true});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    EXPECT_TRUE((co_await s.connect_tls(server.host(), server.port())).ok());
    auto again = co_await s.upgrade_to_tls(server.host());
    CO_ASSERT(!again.ok());
    EXPECT_EQ(again.error().code(), errc::already_tls);
    // The refusal leaves the existing TLS session in place, unlike a failed handshake, which
    // closes the stream.
    EXPECT_TRUE(s.is_tls());
  });
}

TEST(Limits, ReadIdle) {
  ScriptedServer server({send("* OK\r\n"), stall()});
  run_coro([&]() -> asio::awaitable<void> {
    Limits l = fast_limits();
    // Set on a copy of the fast limits, so the 50 ms apply to this stream's reads and to nothing
    // else.
    l.read_idle = 50ms;
    Stream s = co_await make_stream(l);
    EXPECT_TRUE((co_await s.connect(server.host(), server.port())).ok());
    char buf[64];
    auto first = co_await s.read_some(buf);
    // "* OK" and its CRLF make 6 bytes. Taking them first means that the second read finds nothing
    // and runs into the limit.
    EXPECT_EQ(first.value(), 6u);
    auto started = Clock::now();
    auto second = co_await s.read_some(buf);
    CO_ASSERT(!second.ok());
    EXPECT_TRUE(second.error().timed_out());
    EXPECT_EQ(second.error().text(), "read: timed out");
    // A wide bound on purpose: it tells a 50 ms limit from a read that hangs, without failing on a
    // slow machine.
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_TRUE(s.is_open()) << "a read that timed out leaves the stream usable";
  });
}

TEST(Limits, Handshake) {
  ScriptedServer server({stall()});  // accepts TCP, never speaks TLS
  run_coro([&]() -> asio::awaitable<void> {
    Limits l = fast_limits();
    // The connect limit stays at 2 s. TCP is accepted, so the time runs out in the handshake, and
    // the error has to name that step and not the connect.
    l.handshake = 50ms;
    Stream s = co_await make_stream(l);
    auto st = co_await s.connect_tls(server.host(), server.port());
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().step(), Step::tls_handshake);
    EXPECT_TRUE(st.error().timed_out());
    EXPECT_FALSE(s.is_open());
  });
}

TEST(Limits, WriteToAPeerThatDoesNotRead) {
  ScriptedServer server({pause(10s)});
  run_coro([&]() -> asio::awaitable<void> {
    Limits l = fast_limits();
    l.write = 100ms;
    Stream s = co_await make_stream(l);
    EXPECT_TRUE((co_await s.connect(server.host(), server.port())).ok());
    // 64 << 20 is 67,108,864 bytes, meant to be far more than the socket buffers on both ends take
    // in. The write therefore stalls while the server pauses, and the 100 ms limit ends it.
    std::string big(64 << 20, 'x');
    auto st = co_await s.write_all(big);
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().step(), Step::write);
    EXPECT_TRUE(st.error().timed_out());
    EXPECT_FALSE(s.is_open()) << "a partial write leaves the stream out of step";
  });
}

class Cancellation : public ::testing::TestWithParam<bool> {};

TEST_P(Cancellation, OuterTimerCancelsAReadAndTheStreamStaysUsable) {
  const bool tls = GetParam();
  // The greeting comes at once and "late" 300 ms after it, while the timer below fires after 30
  // ms, so the read is cancelled with nothing of the line received.
  ScriptedServer server({send("* OK\r\n"), pause(300ms), send("late\r\n"), expect("bye")},
                        ScriptedServerOptions{.tls_from_start = tls});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    auto st = co_await connect_maybe_tls(s, server, tls);
    EXPECT_TRUE(st.ok());
    LineReader r(s);
    EXPECT_EQ((co_await r.read_line()).value(), "* OK");
    asio::steady_timer timer(co_await asio::this_coro::executor, 30ms);
    // The || operator takes the first side to finish, cancels the other and waits for it to end.
    // The index tells which one won: 0 for the read, 1 for the timer.
    auto raced = co_await (r.read_line() || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(raced.index(), 1u) << "the timer wins";
    // The same reader goes on after the cancelled read and must return the whole line. Over TLS
    // this also shows that cancelling did not spoil the session.
    EXPECT_EQ((co_await r.read_line()).value(), "late");
    EXPECT_TRUE((co_await s.write_all("bye\r\n")).ok());
  });
  EXPECT_EQ(server.wait(), "");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, Cancellation, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tls" : "plain"; });

class PeerClose : public ::testing::TestWithParam<bool> {};

// What was sent before the close must still be delivered; the end is reported by the read after
// it. The error text is the same for plain and TLS connections.
TEST_P(PeerClose, DataThenClosed) {
  const bool tls = GetParam();
  ScriptedServer server({send("* BYE\r\n"), close()}, ScriptedServerOptions{.tls_from_start = tls});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    auto st = co_await connect_maybe_tls(s, server, tls);
    EXPECT_TRUE(st.ok());
    LineReader r(s);
    EXPECT_EQ((co_await r.read_line()).value(), "* BYE");
    auto end = co_await r.read_line();
    CO_ASSERT(!end.ok());
    EXPECT_TRUE(end.error().closed());
    EXPECT_EQ(end.error().text(), "read: connection closed");
  });
  EXPECT_EQ(server.wait(), "");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, PeerClose, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tls" : "plain"; });

TEST(Close, TlsCloseReachesThePeer) {
  ScriptedServer server({send("* OK\r\n"), expect_close()}, ScriptedServerOptions{.tls_from_start = true});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    EXPECT_TRUE((co_await s.connect_tls(server.host(), server.port())).ok());
    char buf[16];
    // The greeting is taken out before the close. Closing a socket that still holds unread data
    // can reset the connection, and the script waits for an orderly end.
    EXPECT_TRUE((co_await s.read_some(buf)).ok());
    co_await s.close();
    EXPECT_FALSE(s.is_open());
    EXPECT_FALSE(s.is_tls());
    co_await s.close();  // twice is fine
  });
  // Reaching the peer is proved here: expect_close is the script's last step, and the report must
  // be empty.
  EXPECT_EQ(server.wait(), "");
}

TEST(Close, AbortEndsAPendingRead) {
  ScriptedServer server({stall()});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    EXPECT_TRUE((co_await s.connect(server.host(), server.port())).ok());
    auto ex = co_await asio::this_coro::executor;
    // Captures the stream and the executor by reference. Both live in the enclosing coroutine,
    // which stays suspended until the two operations below have ended.
    auto aborter = [&]() -> asio::awaitable<void> {
      asio::steady_timer t(ex, 20ms);
      co_await t.async_wait(asio::use_awaitable);
      s.abort();
    };
    char buf[16];
    // The && operator runs both sides and waits for both, so the read must really end after the
    // abort for the test to go on. The void side adds nothing to the result, which leaves read
    // with what read_some returned.
    auto read = co_await (s.read_some(buf) && aborter());
    CO_ASSERT(!read.ok());
    // An abort on our own side is reported as not_connected, so it can be told from a close by the
    // peer, which is errc::closed.
    EXPECT_EQ(read.error().code(), errc::not_connected);
    EXPECT_FALSE(s.is_open());
  });
}

// A session's reader keeps a TLS read pending while the session logs out and closes: the read must end, and
// its completion must not touch a TLS state the close has already freed.
TEST(Close, TlsCloseEndsAPendingRead) {
  // The server never answers our close_notify, so the pending read is still pending when the socket closes.
  ScriptedServer server({send("* OK\r\n"), stall()}, ScriptedServerOptions{.tls_from_start = true});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    EXPECT_TRUE((co_await s.connect_tls(server.host(), server.port())).ok());
    char first[16];
    EXPECT_TRUE((co_await s.read_some(first)).ok());
    auto ex = co_await asio::this_coro::executor;
    auto closer = [&]() -> asio::awaitable<void> {
      asio::steady_timer t(ex, 20ms);
      co_await t.async_wait(asio::use_awaitable);
      co_await s.close();
    };
    char buf[16];
    // Both operations use the same TLS stream: the read is already pending when close starts 20 ms
    // later. The await returns once both are over, and the state checks below come after that.
    auto read = co_await (s.read_some(buf) && closer());
    EXPECT_FALSE(read.ok());
    EXPECT_FALSE(s.is_open());
    EXPECT_FALSE(s.is_tls());
  });
}

// The way sessions run in the program: on a strand of the shared multi-threaded io_context, with a deadline
// (resolution on the blocking pool) and an outer timer racing the reads.
TEST(Stream, OnAStrandOfTheSharedRuntime) {
  // The late line a whole second after the 20 ms timer: a busy machine's scheduling gaps cannot cross that.
  ScriptedServer server({send("* OK\r\n"), pause(1000ms), send("late\r\n"), expect("bye")},
                        ScriptedServerOptions{.tls_from_start = true});
  // The strand keeps the handlers of this coroutine from running at the same time on different
  // threads. It is also the executor that the body asks for, so the stream and the timer run on it
  // too.
  auto strand = asio::make_strand(core::io());
  auto body = [&]() -> asio::awaitable<std::string> {
    Stream s(co_await asio::this_coro::executor, fast_limits(), test::test_ca_tls());
    // The 5 s deadline lies below the 10 s wait at the end, so a connect that hangs comes back as
    // an error text before the test gives up.
    auto st = co_await s.connect_tls("localhost", server.port(), Clock::now() + 5s);
    if (!st) co_return st.error().text();
    LineReader r(s);
    auto first = co_await r.read_line();
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    auto raced = co_await (r.read_line() || timer.async_wait(asio::use_awaitable));
    auto late = co_await r.read_line();
    auto sent = co_await s.write_all("bye\r\n");
    co_await s.close();
    // Packs the outcome of each step into one string for the test thread to compare. In "*
    // OK|1|late|sent" the 1 means that the timer won the race; a failed read would show as "?".
    co_return (first ? *first : "?") + "|" + std::to_string(raced.index()) + "|" + (late ? *late : "?") + "|" +
        (sent ? "sent" : "not sent");
  };
  auto done = asio::co_spawn(strand, body, asio::use_future);
  // Bounds the whole run, so a coroutine that never finishes becomes a failure and get() below
  // does not block.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), "* OK|1|late|sent");
  EXPECT_EQ(server.wait(), "");
}

// Without a connection the operations answer with an error at once, the queries give 0 and an
// empty string, and close does nothing harmful.
TEST(Stream, OperationsNeedAConnection) {
  run_coro([&]() -> asio::awaitable<void> {
    Stream s = co_await make_stream();
    char buf[4];
    EXPECT_EQ((co_await s.read_some(buf)).error().code(), errc::not_connected);
    EXPECT_EQ((co_await s.write_all("x")).error().code(), errc::not_connected);
    EXPECT_EQ((co_await s.upgrade_to_tls("localhost")).error().code(), errc::not_connected);
    EXPECT_EQ(s.pending_bytes(), 0u);
    EXPECT_EQ(s.peer(), "");
    co_await s.close();
  });
}

TEST(Errors, TextsNameTheStep) {
  // The third argument is the detail and replaces the code's own message. Without it, as in the
  // next check, the text after the step comes from the code.
  EXPECT_EQ(Error(Step::connect, std::make_error_code(std::errc::connection_refused), "Connection refused").text(),
            "connect: Connection refused");
  EXPECT_EQ(Error(Step::tls_handshake, errc::timed_out).text(), "tls handshake: timed out");
  // to_app_error keeps the step in front of the text, while detail_as_app_error below leaves it
  // out. In both the caller picks the kind, since the net layer's error does not carry one.
  auto app = Error(Step::read, errc::closed).to_app_error(core::ErrorKind::Imap);
  EXPECT_EQ(app.kind(), core::ErrorKind::Imap);
  EXPECT_EQ(app.text(), "read: connection closed");
  EXPECT_EQ(Error(Step::resolve, errc::no_address).detail_as_app_error(core::ErrorKind::Io).text(),
            "could not resolve to any address");
}

}  // namespace
}  // namespace pelory::net
