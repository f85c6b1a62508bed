/*
 * Checks the client's side of the protocol: quoting, flag checks, continuation lines, tags and
 * whole commands. The small functions return a result that holds either the text or a refusal, and
 * CommandBuilder chains the same checks, reporting a failure when build() is called. A built
 * command is a list of parts, which wire() joins. Several results are fed back through the parser
 * or the framer, so writer and reader must agree on the syntax.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test_util.h"
#include "imap/codec/writer.h"

using namespace codec_test;
using namespace std::string_literals;

// Just the quote and the backslash are escaped; 8-bit bytes and {5} pass through unchanged. The
// two characters \" become four, \\\", between the outer quotes.
TEST(Writer, QuotesWithEscapes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"INBOX", "\"INBOX\""},
      {"", "\"\""},
      {"Work Projects", "\"Work Projects\""},
      {"Quote\"d", "\"Quote\\\"d\""},
      {"Back\\slash", "\"Back\\\\slash\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"Caf\xc3\xa9 & {5}", "\"Caf\xc3\xa9 & {5}\""},
  };
  for (const auto& c : cases) {
    auto q = codec::quote(c.in);
    ASSERT_TRUE(q.ok()) << c.in;
    EXPECT_EQ(q.value(), c.out);
    // What we write, the parser reads back unchanged.
    codec::Response r = parse_ok("* LIST () \"/\" " + q.value() + "\r\n");
    // The empty list, the delimiter and the quoted name make three arguments; the name is read at
    // index 2 below.
    ASSERT_EQ(r.args.size(), 3u);
    EXPECT_EQ(r.args[2].text, c.in);
  }
}

// A value with CR, LF or NUL is refused, and the refusal never repeats it.
TEST(Writer, RefusesLineBreaksAndNulWithoutEchoingTheValue) {
  for (std::string secret : {"hunter2\r\nA2 DELETE INBOX"s, "hunter2\n"s, "hun\rter2"s, "hunter2\0x"s}) {
    auto q = codec::quote(secret);
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error().text(), "validate: quoted string holds a line break or NUL");
    EXPECT_EQ(q.error().kind(), pelory::core::ErrorKind::Imap);
    // The builder methods return no error themselves, so the refusal of the second quoted() has to
    // travel to build().
    auto cmd = codec::CommandBuilder("A1").word("LOGIN").quoted("alice").quoted(secret).build();
    ASSERT_FALSE(cmd.ok());
    EXPECT_EQ(cmd.error().text().find("hunter"), std::string::npos);
  }
}

// One leading backslash is allowed and the name after it is not checked against a list, so \Bogus
// passes. What follows must be atom characters, which rules out a second backslash and \*, though
// the parser accepts \* inside a server's PERMANENTFLAGS.
TEST(Writer, FlagsAreAtomsOrSystemFlags) {
  for (const char* ok : {"\\Seen", "\\Flagged", "$Junk", "$NotJunk", "Pelory-Important",
                         "Pelory-SnoozedUntil:2025-07-01T10:00:00Z", "\\Bogus", "a+b=c!#&'.,/;<>?@^_`|~-"}) {
    EXPECT_TRUE(codec::check_flag(ok).ok()) << ok;
  }
  struct Case {
    std::string in;
    const char* error;
  } bad[] = {
      {"", "validate: empty flag"},
      {"\\", "validate: empty flag"},
      {"two words", "validate: flag is not an IMAP atom"},
      {"a(b", "validate: flag is not an IMAP atom"},
      {"a)b", "validate: flag is not an IMAP atom"},
      {"a{b", "validate: flag is not an IMAP atom"},
      {"a%b", "validate: flag is not an IMAP atom"},
      {"a*b", "validate: flag is not an IMAP atom"},
      {"\\*", "validate: flag is not an IMAP atom"},
      {"a\"b", "validate: flag is not an IMAP atom"},
      {"a\\b", "validate: flag is not an IMAP atom"},
      {"\\\\Seen", "validate: flag is not an IMAP atom"},
      {"a]b", "validate: flag is not an IMAP atom"},
      {"Caf\xc3\xa9", "validate: flag is not an IMAP atom"},
      {"x\r\nA2 LOGOUT", "validate: flag is not an IMAP atom"},
      {"nul\0"s, "validate: flag is not an IMAP atom"},
      {"tab\t", "validate: flag is not an IMAP atom"},
      {"del\x7f", "validate: flag is not an IMAP atom"},
  };
  for (const auto& c : bad) {
    auto st = codec::check_flag(c.in);
    ASSERT_FALSE(st.ok()) << c.in;
    EXPECT_EQ(st.error().text(), c.error) << c.in;
  }
  std::vector<std::string> none;
  EXPECT_EQ(codec::flag_list(none).value(), "()");
  std::vector<std::string> two = {"\\Seen", "$Junk"};
  EXPECT_EQ(codec::flag_list(two).value(), "(\\Seen $Junk)");
  // One bad flag fails the whole list with that flag's own error; the good one is not written
  // alone.
  std::vector<std::string> with_bad = {"\\Seen", "bad flag"};
  EXPECT_EQ(codec::flag_list(with_bad).error().text(), "validate: flag is not an IMAP atom");
}

// The line end is added here, so an empty answer is a bare CRLF. A break inside the text would let
// its remainder reach the server as a separate command.
TEST(Writer, ContinuationLines) {
  EXPECT_EQ(codec::continuation_line("dXNlcj1hAWF1dGg9QmVhcmVyIHQBAQ==").value(), "dXNlcj1hAWF1dGg9QmVhcmVyIHQBAQ==\r\n");
  EXPECT_EQ(codec::continuation_line("").value(), "\r\n");
  EXPECT_EQ(codec::continuation_line("DONE").value(), "DONE\r\n");
  auto bad = codec::continuation_line("token\r\nA9 LOGOUT");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "validate: line holds a line break or NUL");
}

TEST(Writer, TagsAndNumberLists) {
  codec::TagSource tags;
  EXPECT_EQ(tags.next(), "A1");
  EXPECT_EQ(tags.next(), "A2");
  EXPECT_EQ(tags.next(), "A3");
  // Order and duplicates are kept, and neighbours are not folded into ranges.
  std::vector<std::uint32_t> uids = {30, 12, 15, 12};
  EXPECT_EQ(codec::number_list(uids), "30,12,15,12");
  EXPECT_EQ(codec::number_list({}), "");
}

TEST(Writer, BuildsCommands) {
  auto login = codec::CommandBuilder("A1").word("LOGIN").quoted("alice@example.test").quoted("pa\"ss\\w").build();
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login->wire(), "A1 LOGIN \"alice@example.test\" \"pa\\\"ss\\\\w\"\r\n");
  EXPECT_EQ(login->parts.size(), 1u);

  std::vector<std::string> flags = {"\\Seen"};
  // word() writes its text as given, apart from refusing line breaks and NUL, so number sets and
  // parenthesised lists can pass through it unquoted.
  auto store = codec::CommandBuilder("A2").word("UID").word("STORE").word("15,12,15").word("+FLAGS").flags(flags).build();
  EXPECT_EQ(store->wire(), "A2 UID STORE 15,12,15 +FLAGS (\\Seen)\r\n");

  auto status = codec::CommandBuilder("A3").word("STATUS").quoted("INBOX").word("(UNSEEN MESSAGES)").build();
  EXPECT_EQ(status->wire(), "A3 STATUS \"INBOX\" (UNSEEN MESSAGES)\r\n");

  auto list = codec::CommandBuilder("A4").word("LIST").quoted("").word("*").number(7).build();
  EXPECT_EQ(list->wire(), "A4 LIST \"\" * 7\r\n");

  EXPECT_EQ(codec::CommandBuilder("A5").word("SELECT\r\nA6 DELETE").build().error().text(),
            "validate: command word holds a line break or NUL");
  EXPECT_EQ(codec::CommandBuilder("A 5").word("NOOP").build().error().text(), "validate: bad command tag");
  // The first refusal sticks.
  std::vector<std::string> bad = {"no good"};
  // Both flags() and quoted() get bad input here; the flag message shows that the later failure
  // does not replace the earlier one.
  auto sticky = codec::CommandBuilder("A7").word("APPEND").flags(bad).quoted("x\n").build();
  EXPECT_EQ(sticky.error().text(), "validate: flag is not an IMAP atom");
}

TEST(Writer, LiteralsSynchronisingOrNot) {
  std::vector<std::string> seen = {"\\Seen"};
  std::string msg = "Subject: hi\r\n\r\nbody\r\n";
  // The message is 21 bytes: 11 for the header text, 4 for two line ends, 4 for body and 2 for its
  // line end. A plain {21} makes the client wait for the server's continuation, so the command is
  // split there. The CRLF after the message ends the command and is not counted.
  auto sync = codec::CommandBuilder("A3").word("APPEND").quoted("Sent").flags(seen).literal(msg, false).build();
  ASSERT_TRUE(sync.ok());
  ASSERT_EQ(sync->parts.size(), 2u);
  EXPECT_EQ(sync->parts[0], "A3 APPEND \"Sent\" (\\Seen) {21}\r\n");
  EXPECT_EQ(sync->parts[1], msg + "\r\n");

  // With {21+} the client need not wait, so size and message share one part.
  auto plus = codec::CommandBuilder("A4").word("APPEND").quoted("Sent").flags(seen).literal(msg, true).build();
  ASSERT_TRUE(plus.ok());
  ASSERT_EQ(plus->parts.size(), 1u);
  EXPECT_EQ(plus->parts[0], "A4 APPEND \"Sent\" (\\Seen) {21+}\r\n" + msg + "\r\n");

  // Commands share the response syntax for literals: our own framer sees each as one unit.
  for (const auto* c : {&sync.value(), &plus.value()}) {
    // The message has line ends of its own; the framer must skip them by byte count to return one
    // frame.
    Framed f = frame(c->wire());
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.frames[0], c->wire());
  }
}
