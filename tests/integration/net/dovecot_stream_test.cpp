// net::Stream against a real Dovecot: TLS from the first byte, STARTTLS on the listener that requires it,
// and certificate refusals.
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include "dialogue.h"
#include "servers/coro.h"
#include "servers/dovecot/dovecot.h"
#include "servers/test_tls.h"

namespace pelory::net {
namespace {

using namespace std::chrono_literals;
using test::Dovecot;
using test::imap;
using test::run_coro;

// Drives net::Stream through IMAP dialogues with a real Dovecot server and checks that a
// certificate which does not fit is refused. SetUpTestSuite starts one server and
// TearDownTestSuite destroys it, so the tests of a suite share it. The two parameterised fixtures
// derive from this one and are suites of their own to gtest, which gives them a fresh server in
// the same static pointer. A dialogue opens a Stream with limits() and TLS settings, then reads
// answers through a LineReader bound to that stream, which stays in use across a STARTTLS upgrade.
class DovecotStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<Dovecot>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static std::unique_ptr<Dovecot> server_;

  static Limits limits() {
    Limits l;
    l.connect = 5s;
    l.handshake = 5s;
    l.read_idle = 10s;
    return l;
  }
};
std::unique_ptr<Dovecot> DovecotStream::server_;

class DovecotImplicitTls : public DovecotStream, public ::testing::WithParamInterface<const char*> {};

TEST_P(DovecotImplicitTls, GreetingThenLogin) {
  // The coroutine lambda captures by reference, so this string has to live until run_coro is done.
  const std::string host = GetParam();
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor, limits(), test::test_ca_tls());
    auto st = co_await s.connect_tls(host, server_->imaps_port());
    CO_ASSERT_MSG(st.ok(), st.error().text() + "\n" + server_->log());
    LineReader r(s);
    auto greeting = co_await r.read_line();
    CO_ASSERT(greeting.ok());
    // rfind with position 0 tests the prefix alone: 0 when the line starts with "* OK ", npos
    // otherwise, without a search through the rest.
    EXPECT_EQ(greeting->rfind("* OK ", 0), 0u) << *greeting;
    auto login = co_await imap(s, r, "a1", "LOGIN alice@example.test alicepass");
    // An empty answer has to end the test here, because back() on an empty vector is undefined.
    CO_ASSERT(!login.empty());
    EXPECT_EQ(login.back().rfind("a1 OK", 0), 0u) << login.back();
    auto bye = co_await imap(s, r, "a2", "LOGOUT");
    EXPECT_TRUE(test::any_line_has(bye, "* BYE"));
    co_await s.close();
  });
}

INSTANTIATE_TEST_SUITE_P(Hosts, DovecotImplicitTls, ::testing::Values("127.0.0.1", "localhost"),
                         [](const auto& info) { return std::string(info.param) == "localhost" ? "localhost" : "ip"; });

TEST_F(DovecotStream, StartTlsOnTheStrictListener) {
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor, limits(), test::test_ca_tls());
    auto st = co_await s.connect(Dovecot::strict_host(), server_->strict_port());
    CO_ASSERT_MSG(st.ok(), st.error().text());
    LineReader r(s);
    auto greeting = co_await r.read_line();
    CO_ASSERT(greeting.ok());
    EXPECT_NE(greeting->find("LOGINDISABLED"), std::string::npos) << *greeting;
    // Sent in spite of LOGINDISABLED to see the listener itself refuse it. The connection must
    // survive the NO, since STARTTLS follows on it.
    auto refused = co_await imap(s, r, "a0", "LOGIN alice@example.test alicepass");
    CO_ASSERT(!refused.empty());
    EXPECT_EQ(refused.back().rfind("a0 NO", 0), 0u) << "no plaintext LOGIN before TLS: " << refused.back();

    auto answer = co_await imap(s, r, "a1", "STARTTLS");
    CO_ASSERT(!answer.empty());
    EXPECT_EQ(answer.back().rfind("a1 OK", 0), 0u) << answer.back();
    // The reader outlives the upgrade, so a plaintext byte still held here would later be read as
    // if it had come through TLS.
    EXPECT_EQ(r.buffered(), 0u);
    auto up = co_await s.upgrade_to_tls(Dovecot::strict_host());
    CO_ASSERT_MSG(up.ok(), up.error().text());
    EXPECT_EQ(*up, 0u);
    EXPECT_TRUE(s.is_tls());

    // Capabilities are asked for again because those announced before TLS no longer count;
    // LOGINDISABLED must now be gone.
    auto caps = co_await imap(s, r, "a2", "CAPABILITY");
    EXPECT_FALSE(test::any_line_has(caps, "LOGINDISABLED"));
    auto login = co_await imap(s, r, "a3", "LOGIN alice@example.test alicepass");
    CO_ASSERT(!login.empty());
    EXPECT_EQ(login.back().rfind("a3 OK", 0), 0u) << login.back();
    co_await s.close();
  });
}

TEST_F(DovecotStream, StartTlsOnTheLoopbackListener) {
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor, limits(), test::test_ca_tls());
    auto connected = co_await s.connect("localhost", server_->imap_port());
    CO_ASSERT_MSG(connected.ok(), connected.error().text());
    LineReader r(s);
    // STARTTLS as the first command: the greeting comes by while its answer is awaited.
    auto answer = co_await imap(s, r, "a1", "STARTTLS");
    CO_ASSERT(!answer.empty());
    // Nothing read the greeting before, so it is the first line collected and the tagged answer
    // the last.
    EXPECT_EQ(answer.front().rfind("* OK", 0), 0u) << answer.front();
    EXPECT_EQ(answer.back().rfind("a1 OK", 0), 0u) << answer.back();
    r.discard();
    auto upgraded = co_await s.upgrade_to_tls("localhost");
    CO_ASSERT_MSG(upgraded.ok(), upgraded.error().text());
    auto login = co_await imap(s, r, "a2", "LOGIN bob@example.test bobpass");
    CO_ASSERT(!login.empty());
    EXPECT_EQ(login.back().rfind("a2 OK", 0), 0u) << login.back();
  });
}

// One refused handshake: connect_host is dialled, while the certificate is checked against
// tls_host, so the two can differ.
struct DovecotRefusal {
  const char* name;
  int trust;  // 0 test CA, 1 other CA
  const char* connect_host;
  const char* tls_host;
  const char* detail;
  // gtest finds this by argument-dependent lookup and prints the case's name in place of its raw
  // bytes.
  friend void PrintTo(const DovecotRefusal& c, std::ostream* os) { *os << c.name; }
};

class DovecotTlsRefusal : public DovecotStream, public ::testing::WithParamInterface<DovecotRefusal> {};

TEST_P(DovecotTlsRefusal, Refused) {
  const auto& c = GetParam();
  // Chosen outside the coroutine: g++ 12 mishandles a ?: temporary in a full-expression with co_await.
  auto tls = c.trust == 0 ? test::test_ca_tls() : test::other_ca_tls();
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor, limits(), tls);
    // Plain TCP to the port that expects TLS from the first byte: no greeting comes in the clear,
    // so the handshake is the next step.
    auto connected = co_await s.connect(c.connect_host, server_->imaps_port());
    CO_ASSERT_MSG(connected.ok(), connected.error().text());
    auto r = co_await s.upgrade_to_tls(c.tls_host);
    CO_ASSERT(!r.ok());
    EXPECT_EQ(r.error().step(), Step::tls_handshake);
    // The expected texts are OpenSSL's reasons for a failed verification, looked for as a part of
    // the detail.
    EXPECT_NE(r.error().detail().find(c.detail), std::string::npos) << r.error().text();
  });
}

// A case breaks one thing at a time: "other_ca" keeps the valid name localhost and changes the
// trust, while the other two keep the test CA and ask for a name or address the certificate lacks.
INSTANTIATE_TEST_SUITE_P(
    Cases, DovecotTlsRefusal,
    ::testing::Values(DovecotRefusal{"other_ca", 1, "127.0.0.1", "localhost", "unable to get local issuer certificate"},
                      DovecotRefusal{"wrong_name", 0, "127.0.0.1", "imap.example.test", "hostname mismatch"},
                      DovecotRefusal{"wrong_ip", 0, "127.0.0.1", "127.0.0.9", "IP address mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelory::net
