// Stream::connect: resolution, each address in turn, refusals, the per-attempt limit, the deadline and
// cancellation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "net/stream.h"
#include "servers/common/process.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::net {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using test::run_coro;

// A listener whose accept queue is full: further SYNs are dropped, so a connect neither succeeds nor fails.
class Unresponsive {
 public:
  // Binds to port 0 so that the system picks a free port, then reads the number back with
  // getsockname. With a backlog of 0 and nobody calling accept, a few connections fill the queue,
  // and the short sleep gives them time to settle before a test connects.
  Unresponsive() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Fill the queue; the ones that cannot complete stay pending.
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a connect that is never answered would otherwise hold up the
      // constructor.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(fd);
    }
    ::usleep(20000);
  }
  // The fillers stay open as long as the object, so the port remains unresponsive for the whole
  // test.
  ~Unresponsive() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// Changes only the limit for one connection attempt; the others keep their defaults.
Limits limits_with_connect(Duration d) {
  Limits l;
  l.connect = d;
  return l;
}

TEST(Connect, RefusedPortGivesTheSystemText) {
  const auto port = test::free_port();
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor);
    auto st = co_await s.connect("127.0.0.1", port);
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().step(), Step::connect);
    EXPECT_EQ(st.error().code(), std::errc::connection_refused);
    // The text is the name of the step followed by the system's own message.
    EXPECT_EQ(st.error().text(), "connect: Connection refused");
    EXPECT_FALSE(s.is_open());
  });
}

TEST(Connect, LocalhostTriesEveryAddress) {
  // localhost is ::1 and 127.0.0.1; the server listens on the second only.
  test::ScriptedServer server({test::script::send("* OK\r\n")});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor);
    auto st = co_await s.connect("localhost", server.port());
    EXPECT_TRUE(st.ok()) << st.error().text();
    // The peer shows which address won: the attempt on ::1 failed and did not end the connect.
    EXPECT_EQ(s.peer(), "127.0.0.1:" + std::to_string(server.port()));
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(Connect, NameWithoutAddress) {
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor);
    auto st = co_await s.connect("", 993);
    CO_ASSERT(!st.ok());
    // The failure belongs to resolve, not connect, since there was no address to try.
    EXPECT_EQ(st.error().step(), Step::resolve);
    EXPECT_EQ(st.error().code(), errc::no_address);
    EXPECT_EQ(st.error().detail(), "could not resolve to any address");
  });
}

TEST(Connect, EachAttemptHasItsLimit) {
  Unresponsive target;
  run_coro([&]() -> asio::awaitable<void> {
    // No deadline is passed in this test, so the limit on the attempt has to end it.
    Stream s(co_await asio::this_coro::executor, limits_with_connect(100ms));
    auto started = Clock::now();
    auto st = co_await s.connect("127.0.0.1", target.port());
    CO_ASSERT(!st.ok());
    EXPECT_TRUE(st.error().timed_out());
    EXPECT_EQ(st.error().text(), "connect: connection timed out");
    // Generous next to the 100 ms, so that a busy machine passes, yet far below what the system
    // itself would wait.
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_FALSE(s.is_open());
  });
}

TEST(Connect, DeadlineEndsTheWholeConnect) {
  Unresponsive target;
  run_coro([&]() -> asio::awaitable<void> {
    // The attempt could last a minute, so a timeout here can only come from the deadline of 100
    // ms.
    Stream s(co_await asio::this_coro::executor, limits_with_connect(60s));
    auto st = co_await s.connect("127.0.0.1", target.port(), Clock::now() + 100ms);
    CO_ASSERT(!st.ok());
    EXPECT_TRUE(st.error().timed_out());
    EXPECT_EQ(st.error().step(), Step::connect);
  });
}

TEST(Connect, PastDeadlineFailsBeforeAnyAttempt) {
  test::ScriptedServer server({test::script::stall()});
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor);
    // The server is listening and would accept, so the timeout comes from the deadline alone.
    auto st = co_await s.connect("127.0.0.1", server.port(), Clock::now() - 1s);
    CO_ASSERT(!st.ok());
    EXPECT_TRUE(st.error().timed_out());
  });
  // The server saw no connection, which proves that the deadline is checked before the first
  // attempt and not just after it.
  EXPECT_EQ(server.connections(), 0u);
}

TEST(Connect, CancelledByAnOuterTimer) {
  Unresponsive target;
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor, limits_with_connect(60s));
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    auto started = Clock::now();
    // The operator || waits for whichever finishes first and cancels the other; index 1 is the
    // timer. It returns only when the cancelled connect has ended too, so the stream can be looked
    // at right after.
    auto r = co_await (s.connect("127.0.0.1", target.port()) || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(r.index(), 1u);
    EXPECT_LT(Clock::now() - started, 5s);
    // A cancelled connect must not leave a half-open socket in the stream.
    EXPECT_FALSE(s.is_open());
  });
}

TEST(Connect, AgainAfterAFailure) {
  const auto closed_port = test::free_port();
  test::ScriptedServer server({test::script::send("* OK\r\n")});
  run_coro([&]() -> asio::awaitable<void> {
    // One stream serves both connects: the failed one has to leave it fit for another.
    Stream s(co_await asio::this_coro::executor);
    EXPECT_FALSE((co_await s.connect("127.0.0.1", closed_port)).ok());
    EXPECT_TRUE((co_await s.connect("127.0.0.1", server.port())).ok());
    char buf[8];
    // "* OK\r\n" is six bytes, so the second connection really carries data.
    EXPECT_EQ((co_await s.read_some(buf)).value(), 6u);
  });
  EXPECT_EQ(server.wait(), "");
}

}  // namespace
}  // namespace pelory::net
