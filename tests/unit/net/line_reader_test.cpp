// LineReader over a plain stream: lines across reads, bare LF, counted bytes, limits and closes.
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include "net/line_reader.h"
#include "net/stream.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::net {
namespace {

using namespace std::chrono_literals;
using namespace test::script;
using test::run_coro;

// Connects a plain Stream to a server that plays the script, hands the body a LineReader on it,
// and checks the server's report last. wait() comes after run_coro, when the reader and the stream
// are gone; an empty report is what passes.
template <class Body>
void with_reader(test::Script script, std::size_t max_line, Body body) {
  test::ScriptedServer server(std::move(script));
  run_coro([&]() -> asio::awaitable<void> {
    Stream s(co_await asio::this_coro::executor);
    auto st = co_await s.connect(server.host(), server.port());
    EXPECT_TRUE(st.ok());
    LineReader r(s, max_line);
    co_await body(r);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(LineReader, LinesSplitAcrossReads) {
  // Three sends with pauses: "a1 O" is completed by "K done", "second" ends in a bare LF, "thi"
  // waits for "rd", and the last CRLF alone gives an empty line, not an error.
  with_reader({send("a1 O"), pause(20ms), send("K done\r\nsecond\nthi"), pause(20ms), send("rd\r\n\r\n")}, 1024,
              [](LineReader& r) -> asio::awaitable<void> {
                EXPECT_EQ((co_await r.read_line()).value(), "a1 OK done");
                EXPECT_EQ((co_await r.read_line()).value(), "second");
                EXPECT_EQ((co_await r.read_line()).value(), "third");
                EXPECT_EQ((co_await r.read_line()).value(), "");
                EXPECT_EQ(r.buffered(), 0u);
              });
}

TEST(LineReader, CountedBytesBetweenLines) {
  // The count covers "hello" (5), CRLF (2) and "worl" (4), 11 in all, so a CRLF inside counted
  // bytes ends nothing and "d)" is left for the next line.
  with_reader({send("* 1 FETCH (BODY[] {11}\r\nhello\r\nworld)\r\n")}, 1024,
              [](LineReader& r) -> asio::awaitable<void> {
                EXPECT_EQ((co_await r.read_line()).value(), "* 1 FETCH (BODY[] {11}");
                EXPECT_EQ((co_await r.read_exact(11)).value(), "hello\r\nworl");
                EXPECT_EQ((co_await r.read_line()).value(), "d)");
              });
}

TEST(LineReader, LineOverTheLimit) {
  // No line end ever comes, so the error has to come from the count: 100 bytes against a limit of
  // 16.
  with_reader({send(std::string(100, 'x')), stall()}, 16, [](LineReader& r) -> asio::awaitable<void> {
    auto line = co_await r.read_line();
    CO_ASSERT(!line.ok());
    EXPECT_EQ(line.error().code(), errc::line_too_long);
  });
}

TEST(LineReader, LongLineEndingWithinTheLimit) {
  const std::string long_line(1000, 'y');
  // 1000 bytes and the CRLF make 1002, exactly the limit.
  with_reader({send(long_line + "\r\n")}, 1002, [&](LineReader& r) -> asio::awaitable<void> {
    EXPECT_EQ((co_await r.read_line()).value(), long_line);
  });
}

TEST(LineReader, CloseInTheMiddleOfALine) {
  with_reader({send("partial"), close()}, 1024, [](LineReader& r) -> asio::awaitable<void> {
    auto line = co_await r.read_line();
    CO_ASSERT(!line.ok());
    EXPECT_TRUE(line.error().closed());
    // The error does not throw the unfinished line away; taking it empties the buffer.
    EXPECT_EQ(r.take_buffered(), "partial");
    EXPECT_EQ(r.buffered(), 0u);
  });
}

}  // namespace
}  // namespace pelory::net
