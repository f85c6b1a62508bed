/*
 * Checks how a byte stream is cut into whole IMAP responses, independent of how the bytes are
 * split on arrival. Data goes in through feed(), and next() is called until it reports that no
 * complete response is left, or an error. The frame() helper runs that loop for most tests; those
 * that look at waiting, skipped literals, buffer size or recovery drive a Framer themselves.
 * Expected frames are exact bytes, line ends included. The limits are tested both as errors that
 * last until clear() and as literals dropped while framing goes on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test_util.h"
#include "imap/codec/framer.h"

using namespace codec_test;
using namespace std::string_literals;
using codec::Framer;
using codec::FramerLimits;

namespace {

// Frames keep their line ends and literals, so joined together they must give back the stream,
// apart from dropped blank lines.
std::string concat(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x;
  return s;
}

}  // namespace

// Whole, byte by byte, small and large random chunks: the same responses, nothing left over.
TEST(Framer, TranscriptsFrameTheSameInAnyChunkSize) {
  for (const std::string& name : transcript_names()) {
    SCOPED_TRACE(name);
    std::string data = transcript(name);
    Framed whole = frame(data);
    ASSERT_EQ(whole.error, "");
    EXPECT_EQ(whole.buffered, 0u);
    ASSERT_GT(whole.frames.size(), 0u);
    std::string expected = data;
    // The match starts at the line end of the response before the blank line. Adding 2 steps over
    // that line end, which belongs to the frame, and the 2 bytes erased are the blank line itself.
    if (name == "odd-but-legal.imap") expected.erase(expected.find("\r\n\r\n") + 2, 2);  // its one blank line
    EXPECT_EQ(concat(whole.frames), expected);
    // frame() repeats the last size given, so {1} means byte by byte and {4096} means blocks of
    // that size to the end.
    std::vector<std::vector<std::size_t>> chunkings = {{1}, {2}, {3}, {7}, {4096}};
    // Fixed seeds give the same chunk sizes on each run with a given standard library, so a
    // failure can be repeated.
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      chunkings.push_back(random_chunks(data.size(), seed, 16));
      chunkings.push_back(random_chunks(data.size(), seed, 3000));
    }
    for (const auto& chunks : chunkings) {
      Framed f = frame(data, chunks);
      EXPECT_EQ(f.error, "");
      EXPECT_EQ(f.frames, whole.frames);
      EXPECT_EQ(f.buffered, 0u);
    }
  }
}

TEST(Framer, FramesLinesLiteralsAndQuotes) {
  struct Case {
    const char* what;
    // A std::string and not a char pointer, since the binary literal case contains a NUL byte that
    // would cut a C string short.
    std::string in;
    std::vector<std::string> frames;
  } cases[] = {
      {"literal with line breaks inside", "* 1 FETCH (BODY[] {5}\r\nab\r\nc)\r\n* 2 EXISTS\r\n",
       {"* 1 FETCH (BODY[] {5}\r\nab\r\nc)\r\n", "* 2 EXISTS\r\n"}},
      {"braces inside a quoted string are no literal", "* LIST () \"/\" \"x{5}\"\r\n* 3 EXISTS\r\n",
       {"* LIST () \"/\" \"x{5}\"\r\n", "* 3 EXISTS\r\n"}},
      {"a quote left open at the line end: no literal", "* 1 FETCH (X \"a{5}\r\n12345)\r\n",
       {"* 1 FETCH (X \"a{5}\r\n", "12345)\r\n"}},
      {"an escaped quote keeps the string open", "* LIST () \"/\" \"a\\\"{3}\"\r\n",
       {"* LIST () \"/\" \"a\\\"{3}\"\r\n"}},
      {"an escaped quote, then a literal (the escape may end a read)", "* LIST () \"/\" \"a\\\"b\" {3}\r\nabc\r\n",
       {"* LIST () \"/\" \"a\\\"b\" {3}\r\nabc\r\n"}},
      {"an escaped backslash closes it", "* LIST () \"/\" \"a\\\\\" {3}\r\nabc\r\n",
       {"* LIST () \"/\" \"a\\\\\" {3}\r\nabc\r\n"}},
      {"empty literal", "* 1 FETCH (BODY[2] {0}\r\n)\r\n", {"* 1 FETCH (BODY[2] {0}\r\n)\r\n"}},
      {"non-synchronising literal", "* 1 X {3+}\r\nabc\r\n", {"* 1 X {3+}\r\nabc\r\n"}},
      {"binary literal", "* 1 FETCH (BINARY[1] ~{3}\r\na\0b)\r\n"s, {"* 1 FETCH (BINARY[1] ~{3}\r\na\0b)\r\n"s}},
      {"two literals, a literal-looking payload", "* 1 X {4}\r\n{9}\r {6}\r\nx{2}\r\n\r\n",
       {"* 1 X {4}\r\n{9}\r {6}\r\nx{2}\r\n\r\n"}},
      {"a status text ending in braces", "A1 NO quota {5}\r\n* 1 EXISTS\r\n", {"A1 NO quota {5}\r\n", "* 1 EXISTS\r\n"}},
      {"an untagged status too", "* OK[ALERT] {2}\r\nab\r\n", {"* OK[ALERT] {2}\r\n", "ab\r\n"}},
      {"a continuation request", "+ {5}\r\n* 1 EXISTS\r\n", {"+ {5}\r\n", "* 1 EXISTS\r\n"}},
      {"data named like no status word keeps its literal", "* OKAY {2}\r\nab\r\n", {"* OKAY {2}\r\nab\r\n"}},
      {"blank lines between responses are dropped", "\r\n* 1 EXISTS\r\n\r\n\n+ go\r\n", {"* 1 EXISTS\r\n", "+ go\r\n"}},
      {"bare line feeds end lines", "* 1 EXISTS\n* 1 FETCH (BODY[] {2}\nab)\n",
       {"* 1 EXISTS\n", "* 1 FETCH (BODY[] {2}\nab)\n"}},
      {"braces not at the line end", "* 1 X {5} a\r\n", {"* 1 X {5} a\r\n"}},
      {"no digits: no literal", "* 1 X {}\r\n* 1 X {+}\r\n* 1 X {a}\r\n", {"* 1 X {}\r\n", "* 1 X {+}\r\n", "* 1 X {a}\r\n"}},
  };
  // In the case with two literals, {4} covers the bytes {9} and a carriage return, and {6} covers
  // x{2} with its CRLF. Looking for announcements inside a payload would cut that response in the
  // wrong place. For status lines and continuations it is the reverse: braces at their end are
  // text, and waiting for 5 more bytes would swallow the next response.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Small chunks split escapes, CRLF pairs and announcements between two reads, so the framer
    // has to carry its state across feed() calls.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.in.size()}) {
      Framed f = frame(c.in, {chunk});
      EXPECT_EQ(f.error, "");
      EXPECT_EQ(f.frames, c.frames);
      EXPECT_EQ(f.buffered, 0u);
    }
  }
}

TEST(Framer, WaitsForTheRestOfAResponse) {
  Framer f;
  f.feed(std::string_view("* 1 FETCH (BODY[] {10}\r\nabc"));
  auto n = f.next();
  ASSERT_TRUE(n.ok());
  // A result that is ok but empty means "feed more"; an error is a different outcome and must not
  // be mixed up with it.
  EXPECT_FALSE(n->has_value());
  // 22 bytes up to the closing brace, 2 for the line end and 3 of the literal's 10.
  EXPECT_EQ(f.buffered(), 27u);
  // Completes the literal with 7 bytes, but the carriage return alone does not yet end the line.
  f.feed(std::string_view("defghij)\r"));
  EXPECT_FALSE(f.next()->has_value());
  f.feed(std::string_view("\n* 2"));
  auto m = f.next();
  ASSERT_TRUE(m.ok() && m->has_value());
  EXPECT_EQ((*m)->bytes(), "* 1 FETCH (BODY[] {10}\r\nabcdefghij)\r\n");
  // The start of the next response, "* 2", stays buffered for later.
  EXPECT_EQ(f.buffered(), 3u);
}

TEST(Framer, LimitsAreStickyErrors) {
  // In order: line length, size of one literal, size of the whole response. The two lines around
  // the {1} literal are 62 and 53 bytes, each below 100 but 115 together. Two literals of 900 each
  // pass the limit of 1000 but not the 1500 for the response. The announcement with 27 digits
  // exceeds 64 bits and must end as too large instead of wrapping to a small number.
  FramerLimits small{100, 1000, 1500};
  struct Case {
    const char* what;
    std::string in;
    std::size_t frames_before;
    const char* error;
  } cases[] = {
      {"a line over the limit, before its end arrives", "* 1 EXISTS\r\n* " + std::string(200, 'x'), 1,
       "parse: response line too long"},
      {"lines around literals count together",
       "* 1 X " + std::string(50, 'a') + " {1}\r\nb " + std::string(50, 'c') + "\r\n", 0,
       "parse: response line too long"},
      {"a literal over the limit, refused on its announcement", "* 1 FETCH (BODY[] {1001}\r\n", 0,
       "parse: literal too large"},
      {"an absurd announcement", "* 1 FETCH (BODY[] {999999999999999999999999999}\r\n", 0,
       "parse: literal too large"},
      {"literals over the response limit", "* 1 X {900}\r\n" + std::string(900, 'z') + " {900}\r\n", 0,
       "parse: response too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, c.in.size()}) {
      Framed f = frame(c.in, {chunk}, small);
      // Responses completed before the bad one are still delivered.
      EXPECT_EQ(f.frames.size(), c.frames_before);
      EXPECT_EQ(f.error, c.error);
    }
    Framer f(small);
    f.feed(c.in);
    while (true) {
      auto n = f.next();
      if (!n) break;
      // Without this check, a framer that kept waiting for data would make the loop endless.
      ASSERT_TRUE(n->has_value());
    }
    EXPECT_TRUE(f.failed());
    // A sound response fed after the error must not revive the framer, as its place in the stream
    // is lost. After clear() the same bytes are framed normally.
    f.feed(std::string_view("* 2 EXISTS\r\n"));
    auto again = f.next();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), c.error);
    f.clear();
    f.feed(std::string_view("* 2 EXISTS\r\n"));
    auto fresh = f.next();
    ASSERT_TRUE(fresh.ok() && fresh->has_value());
    EXPECT_EQ((*fresh)->bytes(), "* 2 EXISTS\r\n");
  }
}

// A literal over the kept size is dropped as it comes and the frame says so; what follows is framed as usual.
TEST(Framer, LiteralOverTheKeptSizeIsSkippedAndFramingGoesOn) {
  // The fourth limit, 10, is the largest literal kept. The 5000 bytes below exceed the response
  // limit of 1500 yet cause no error, so skipped bytes do not count towards it.
  FramerLimits limits{100, 1u << 20, 1500, 10};
  const std::string big(5000, 'q');
  struct Case {
    const char* what;
    std::string in;
    std::vector<std::string> frames;
    // Holds one count per frame, 0 where nothing was dropped. The announcement is rewritten to
    // match: {5000} becomes {0} and {11+} becomes {0+}, so the frame still parses. A literal of
    // exactly 10 bytes is kept.
    std::vector<std::uint64_t> skipped;
  } cases[] = {
      {"skipped, then a kept literal and a plain line",
       "* 1 FETCH (UID 7 BODY[] {5000}\r\n" + big + ")\r\n* 2 FETCH (BODY[] {3}\r\nxyz)\r\nA3 OK done\r\n",
       {"* 1 FETCH (UID 7 BODY[] {0}\r\n)\r\n", "* 2 FETCH (BODY[] {3}\r\nxyz)\r\n", "A3 OK done\r\n"},
       {5000, 0, 0}},
      {"non-synchronising form and a literal of the kept size",
       "* 1 X {11+}\r\n01234567890 {10}\r\n0123456789\r\n",
       {"* 1 X {0+}\r\n {10}\r\n0123456789\r\n"},
       {11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.in.size()}) {
      // Drives the framer directly, because Framed records neither the skipped sizes nor the
      // buffer capacity.
      Framer f(limits);
      std::vector<std::string> frames;
      std::vector<std::uint64_t> skipped;
      for (std::size_t at = 0; at < c.in.size(); at += chunk) {
        f.feed(std::string_view(c.in).substr(at, chunk));
        for (;;) {
          auto n = f.next();
          ASSERT_TRUE(n.ok()) << n.error().text();
          if (!n->has_value()) break;
          frames.emplace_back((*n)->bytes());
          skipped.push_back((*n)->skipped_literal());
        }
      }
      EXPECT_EQ(frames, c.frames) << "chunk " << chunk;
      EXPECT_EQ(skipped, c.skipped) << "chunk " << chunk;
      EXPECT_LE(f.buffer_capacity(), 64u * 1024) << "a skipped literal takes no room";
    }
  }
}

// A 60 MB announcement within the limits allocates for the bytes that came, not for the announced size.
TEST(Framer, NeverAllocatesFromAnAnnouncedSize) {
  Framer f;
  f.feed(std::string_view("* 1 FETCH (BODY[] {60000000}\r\n0123456789"));
  // The default limits accept the announcement, so this is a wait for data and not an error.
  EXPECT_FALSE(f.next()->has_value());
  EXPECT_LE(f.buffer_capacity(), 64u * 1024);
}

// Big responses hand their buffer over; what follows them stays intact.
TEST(Framer, BigLiteralsAndWhatFollowsThem) {
  std::string payload(3'000'000, '\0');
  // The repeating alphabet makes bytes that are lost or shifted show up in the comparison, which a
  // uniform filling would hide.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  std::string head = "* 1 FETCH (UID 7 BODY[] {" + std::to_string(payload.size()) + "}\r\n";
  std::string data = head + payload + ")\r\n* 2 EXISTS\r\n* 3 FETCH (BODY[] {3}\r\nxyz)\r\n";
  for (std::size_t chunk : {std::size_t{16384}, std::size_t{65536}, data.size()}) {
    Framed f = frame(data, {chunk});
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.frames.size(), 3u);
    // Compared inside EXPECT_TRUE, so a failure does not print two strings of 3 MB.
    EXPECT_TRUE(f.frames[0] == head + payload + ")\r\n");
    // With large chunks these responses arrive in the same read as the end of the big one, so they
    // must survive the handover of its buffer.
    EXPECT_EQ(f.frames[1], "* 2 EXISTS\r\n");
    EXPECT_EQ(f.frames[2], "* 3 FETCH (BODY[] {3}\r\nxyz)\r\n");
  }
}
