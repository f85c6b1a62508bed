// The listener on real sockets of 127.0.0.1: refusals, decisions, the time limit, the cancel signal, the read
// limit and the buffer; and the request-line and page helpers around it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "loopback/listener.h"
#include "servers/coro.h"

namespace pelory::loopback {
namespace {

using Tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A client thread speaks raw HTTP to the port while wait_for runs the listener in a coroutine on
// the test's own thread. The listener hands each request target to test_decision, which refuses
// it, so that the wait goes on, or ends the wait with a value or an error. Each listener test can
// then look at both ends: the bytes the client got and the result of the wait. wait_for joins the
// client before it returns, so strings written by the client can be read afterwards without a
// lock.
constexpr std::string_view kOkAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// "/ok…" decides with a code, "/fail" with an error, anything else is refused.
RequestDecision test_decision(std::string_view target) {
  // A fresh decision already stands for a refusal, so a target that matches neither branch is
  // returned unchanged.
  RequestDecision d;
  if (target.substr(0, 3) == "/ok") {
    d.refused = false;
    d.answer = std::string(kOkAnswer);
    // What follows "/ok" becomes the result, so "/ok?code=c1" gives "?code=c1" and a test can tell
    // which request decided.
    d.outcome = std::string(target.substr(3));
  } else if (target == "/fail") {
    d.refused = false;
    d.answer = answer_page("failed");
    d.outcome = core::AppError::sign_in("failed");
  }
  return d;
}

// Sends the bytes (none: closes its sending side at once) and reads until the listener closes; "<connect
// failed>" when nothing listens.
std::string send_and_read(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  Tcp::socket s(io);
  std::error_code ec;
  // The error code keeps a refused connect from throwing; tests use the text returned below to
  // prove that a port is closed.
  s.connect(Tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return "<connect failed>";
  if (request.empty())
    s.shutdown(Tcp::socket::shutdown_send, ec);
  else
    asio::write(s, asio::buffer(request), ec);
  std::string got;
  char buf[4096];
  for (;;) {
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    // At the end of the stream n is 0, so appending before the check for an error adds nothing.
    got.append(buf, n);
    // The end of the stream is an error code too and is the normal way out. There is no time limit
    // here: the client stays until the listener closes the connection.
    if (ec) break;
  }
  return got;
}
std::string get(std::uint16_t port, const std::string& target) {
  return send_and_read(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

struct Waited {
  // Holds an error until the coroutine has delivered its own result.
  core::Result<std::string> result = core::AppError::io("not run");
  std::uint16_t port = 0;
};

// Opens a listener, starts the client on its own thread with the port, and waits with these limits.
Waited wait_for(std::function<void(std::uint16_t)> client, WaitLimits limits, CancelSignal& signal) {
  Waited run;
  // Lives outside the coroutine so that it can be joined after the listener's side has finished.
  std::thread browser;
  run.result = test::run_coro([&]() -> core::Task<core::Result<std::string>> {
    auto home = co_await asio::this_coro::executor;
    auto opened = LoopbackListener::open(home);
    if (!opened.ok()) co_return std::move(opened).error();
    std::shared_ptr<LoopbackListener> listener = std::move(opened).value();
    run.port = listener->port();
    const std::uint16_t port = run.port;
    // Starts only once the port is open. A client that connects before wait is reached is held in
    // the system's queue, so no request is lost.
    browser = std::thread([client, port] { client(port); });
    DecideRequest decide = test_decision;
    // The first error ends a wait that runs out of time, the second one that is cancelled; their
    // kinds and texts differ so that tests can tell them apart.
    WaitEnds ends{core::AppError::config("late"), core::AppError::cloud("stop")};
    auto waiting = listener->wait(std::move(decide), limits, signal, std::move(ends));
    core::Result<std::string> r = co_await std::move(waiting);
    co_return r;
  });
  // If the listener failed to open, no thread was started and there is nothing to join.
  if (browser.joinable()) browser.join();
  return run;
}

TEST(Listener, RefusedRequestsGet404AndTheWaitGoesOnUntilOneDecides) {
  CancelSignal signal;
  std::string icon, bare, page;
  Waited run = wait_for(
      [&](std::uint16_t port) {
        // The three requests run one after the other on a single wait, so the page can only arrive
        // if neither refusal before it ended the wait.
        icon = get(port, "/favicon.ico");
        bare = send_and_read(port, "");  // the browser closes without a word
        page = get(port, "/ok?code=c1");
      },
      {}, signal);
  ASSERT_TRUE(run.result.ok()) << run.result.error().display();
  EXPECT_EQ(run.result.value(), "?code=c1");
  EXPECT_EQ(icon, kNotFoundAnswer);
  EXPECT_EQ(bare, kNotFoundAnswer);
  EXPECT_EQ(page, kOkAnswer);
  EXPECT_NE(run.port, 0);
  EXPECT_EQ(get(run.port, "/ok?late"), "<connect failed>");  // closed once decided
  // A finished wait has taken itself off the signal; an entry left behind would be called by a
  // later fire.
  EXPECT_EQ(signal.waiting(), 0u);
}

TEST(Listener, ADecidedErrorEndsTheWaitWithIt) {
  CancelSignal signal;
  std::string page;
  // The browser still gets a proper page with status 200; only the waiting side sees the error.
  Waited run = wait_for([&](std::uint16_t port) { page = get(port, "/fail"); }, {}, signal);
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().kind(), core::ErrorKind::SignIn);
  EXPECT_EQ(run.result.error().display(), "failed");
  EXPECT_EQ(page, answer_page("failed"));
}

TEST(Listener, TheLimitEndsTheWaitAndClosesTheListener) {
  CancelSignal signal;
  WaitLimits limits;
  limits.total = 200ms;
  // The client never connects, so nothing but the total limit can end this wait.
  Waited run = wait_for([](std::uint16_t) {}, limits, signal);
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().kind(), core::ErrorKind::Config);
  EXPECT_EQ(run.result.error().text(), "late");
  EXPECT_EQ(get(run.port, "/ok"), "<connect failed>");
  EXPECT_EQ(signal.waiting(), 0u);
}

TEST(Listener, TheLimitAlsoEndsARequestThatIsStillBeingRead) {
  CancelSignal signal;
  WaitLimits limits;
  limits.total = 200ms;
  // Far longer than the total, so the end after 200 ms cannot come from the read limit. The
  // request below lacks its closing blank line, which keeps the listener reading.
  limits.each_read = 5s;
  std::string answer;
  Waited run = wait_for([&](std::uint16_t port) { answer = send_and_read(port, "GET /ok HTTP/1.1\r\n"); }, limits,
                        signal);
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().text(), "late");
  EXPECT_EQ(answer, "");  // dropped without an answer
}

TEST(Listener, TheCancelSignalWakesOnlyTheWaitsUnderWay) {
  CancelSignal signal;
  signal.fire();  // nobody waits: nothing is kept for later
  Waited first = wait_for([](std::uint16_t port) { get(port, "/ok1"); }, {}, signal);
  ASSERT_TRUE(first.result.ok()) << first.result.error().display();

  std::atomic<bool> ended{false};
  // The client polls until the wait has registered with the signal, because a fire before that
  // would be lost. It then fires from its own thread, not from the one that runs the wait.
  Waited run = wait_for(
      [&](std::uint16_t) {
        while (signal.waiting() == 0 && !ended) std::this_thread::sleep_for(5ms);
        signal.fire();
      },
      {}, signal);
  ended = true;
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().kind(), core::ErrorKind::Cloud);
  EXPECT_EQ(run.result.error().text(), "stop");
  EXPECT_EQ(signal.waiting(), 0u);
  EXPECT_EQ(get(run.port, "/ok"), "<connect failed>");
}

TEST(Listener, AStalledRequestIsReadForOneReadLimitThenDecided) {
  CancelSignal signal;
  WaitLimits limits;
  // The request names its target but never sends the blank line that ends the headers. When this
  // limit runs out, the listener decides on what has arrived.
  limits.each_read = 200ms;
  std::string answer;
  Waited run = wait_for(
      [&](std::uint16_t port) { answer = send_and_read(port, "GET /ok-stalled HTTP/1.1\r\nHost: x\r\n"); }, limits,
      signal);
  ASSERT_TRUE(run.result.ok()) << run.result.error().display();
  EXPECT_EQ(run.result.value(), "-stalled");
  EXPECT_EQ(answer, kOkAnswer);
}

TEST(Listener, ReadingStopsAtTheBuffer) {
  CancelSignal signal;
  WaitLimits limits;
  limits.each_read = 20s;  // a read that waited for more would only end when this runs out
  limits.total = 25s;
  const auto started = std::chrono::steady_clock::now();
  Waited run = wait_for(
      [](std::uint16_t port) {
        // The filler alone is as large as the buffer and no blank line follows, so only a full
        // buffer can end the reading early.
        send_and_read(port, "GET /ok-big HTTP/1.1\r\nX: " + std::string(kRequestBufferBytes, 'a'));
      },
      limits, signal);
  ASSERT_TRUE(run.result.ok()) << run.result.error().display();
  EXPECT_EQ(run.result.value(), "-big");
  // Half the read limit: a slow machine passes, but a listener that waited for more bytes does
  // not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(Listener, ClosedBeforeWaitingTakesNoConnection) {
  std::uint16_t port = 0;
  test::run_coro([&]() -> core::Task<void> {
    auto home = co_await asio::this_coro::executor;
    auto opened = LoopbackListener::open(home);
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) co_return;
    port = opened.value()->port();
    // The listener accepts from the moment it is opened, so closing it must free the port even if
    // wait was never called.
    opened.value()->close();
  });
  ASSERT_NE(port, 0);
  EXPECT_EQ(get(port, "/ok"), "<connect failed>");
}

TEST(CancelSignal, FireWakesEveryoneRegisteredAtThatMoment) {
  CancelSignal signal;
  int a = 0, b = 0;
  const auto ida = signal.add([&] { ++a; });
  signal.add([&] { ++b; });
  EXPECT_EQ(signal.waiting(), 2u);
  signal.fire();
  signal.remove(ida);
  // The first fire raised both counters to 1. With a removed, this one raises only b to 2, and b
  // stays registered because firing removes nobody.
  signal.fire();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(signal.waiting(), 1u);
}

TEST(RequestTarget, SecondWordOfTheFirstLine) {
  EXPECT_EQ(request_target("GET /pelory?ticket=a HTTP/1.1\r\nHost: x\r\n\r\n"), "/pelory?ticket=a");
  // Runs of spaces and tabs count as one separator.
  EXPECT_EQ(request_target("GET   /x\tHTTP/1.1"), "/x");
  EXPECT_EQ(request_target("GET"), "");
  EXPECT_EQ(request_target(""), "");
  // The first line is empty here and the search does not go on to the next one.
  EXPECT_EQ(request_target("\r\nGET /second-line HTTP/1.1"), "");
  // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD. The literals are
  // split because the b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(request_target("GET /a\xff" "b HTTP/1.1"), "/a\xef\xbf\xbd" "b");
}

TEST(AnswerPage, FixedBytesAroundTheMessage) {
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>Pelory</title><p style=\"font:16px system-ui;margin:3em auto;"
      "max-width:28em\">Done.</p>";
  // The length counts the bytes of the body alone, without the headers.
  EXPECT_EQ(answer_page("Done."), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                      std::to_string(page.size()) +
                                      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page);
  EXPECT_EQ(kNotFoundAnswer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace pelory::loopback
