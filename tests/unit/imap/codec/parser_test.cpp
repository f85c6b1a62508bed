/*
 * Compares the response parser's output with tables of hand-written server lines, then runs it
 * over stored transcripts. One call takes the bytes of a single response, line end included, and
 * yields a Response or an error with a fixed text. The show helpers flatten argument trees into
 * one string, so a table row can state a nested structure as a plain literal. Later tests cover
 * the depth and count limits, the raw fallback and the lifetime of the views.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec_test_util.h"
#include "imap/codec/parser.h"

using namespace codec_test;
using namespace std::string_literals;
using codec::ResponseKind;
using codec::StatusWord;
using codec::Value;

namespace {

// A compact picture of a value tree: atoms bare, #numbers, "quoted", {literal}, NIL, (lists).
std::string show(const Value& v) {
  // The marks keep apart kinds with equal text: a quoted NIL prints with its quotes, the null
  // value without. Text is printed as the parser left it, with no escaping, so an unescaped quote
  // shows up bare inside the outer pair.
  switch (v.kind) {
    case Value::Kind::Atom: return std::string(v.text);
    case Value::Kind::Number: return "#" + std::to_string(v.number);
    case Value::Kind::Quoted: return "\"" + std::string(v.text) + "\"";
    case Value::Kind::Literal: return "{" + std::string(v.text) + "}";
    case Value::Kind::Nil: return "NIL";
    case Value::Kind::List: {
      std::string s = "(";
      for (std::size_t i = 0; i < v.items.size(); ++i) s += (i ? " " : "") + show(v.items[i]);
      return s + ")";
    }
  }
  return "?";
}

// Top-level arguments get no outer parentheses, which keeps three arguments such as () NIL {x}
// distinct from one list holding them.
std::string show(const std::vector<Value>& args) {
  std::string s;
  for (std::size_t i = 0; i < args.size(); ++i) s += (i ? " " : "") + show(args[i]);
  return s;
}

// nested(2) gives ((x)). Since show prints a parsed tree in the same form, the string serves as
// both input and expected result.
std::string nested(std::size_t depth) { return std::string(depth, '(') + "x" + std::string(depth, ')'); }

}  // namespace

// rest is what follows the status word; text is the same minus a leading [CODE args] and the
// blanks after it. Blanks inside and at the end of the text stay, as in the ALERT row. An unclosed
// bracket or an empty [] yields no code and remains in text. A closing {5} is plain text here, not
// the start of a literal.
TEST(Parser, StatusResponsesKeepTheirTextRaw) {
  struct Case {
    std::string in;
    ResponseKind kind;
    const char* tag;
    StatusWord status;
    const char* code;
    const char* code_args;
    const char* text;
    const char* rest;
  } cases[] = {
      {"A1 OK LOGIN completed\r\n", ResponseKind::Tagged, "A1", StatusWord::Ok, "", "", "LOGIN completed",
       "LOGIN completed"},
      {"A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", ResponseKind::Tagged, "A2", StatusWord::No,
       "AUTHENTICATIONFAILED", "", "Authentication failed.", "[AUTHENTICATIONFAILED] Authentication failed."},
      {"* OK [ALERT]  Your  account is   [almost] full  \r\n", ResponseKind::UntaggedStatus, "", StatusWord::Ok,
       "ALERT", "", "Your  account is   [almost] full  ", "[ALERT]  Your  account is   [almost] full  "},
      {"A3 NO  [NONEXISTENT]   Unknown Mailbox: \"Foo\\\" (Failure)\r\n", ResponseKind::Tagged, "A3",
       StatusWord::No, "NONEXISTENT", "", "Unknown Mailbox: \"Foo\\\" (Failure)",
       "[NONEXISTENT]   Unknown Mailbox: \"Foo\\\" (Failure)"},
      {"a4 bad Command Argument Error. 11\r\n", ResponseKind::Tagged, "a4", StatusWord::Bad, "", "",
       "Command Argument Error. 11", "Command Argument Error. 11"},
      {"A5 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n", ResponseKind::Tagged, "A5", StatusWord::Ok,
       "COPYUID", "38505 304,319:320 3956:3958", "Done", "[COPYUID 38505 304,319:320 3956:3958] Done"},
      {"* BYE Logging out\r\n", ResponseKind::UntaggedStatus, "", StatusWord::Bye, "", "", "Logging out",
       "Logging out"},
      {"* PREAUTH [CAPABILITY IMAP4rev1 LITERAL+] logged in\r\n", ResponseKind::UntaggedStatus, "",
       StatusWord::Preauth, "CAPABILITY", "IMAP4rev1 LITERAL+", "logged in",
       "[CAPABILITY IMAP4rev1 LITERAL+] logged in"},
      {"A6 OK\r\n", ResponseKind::Tagged, "A6", StatusWord::Ok, "", "", "", ""},
      {"A7 OK [READ-WRITE]\r\n", ResponseKind::Tagged, "A7", StatusWord::Ok, "READ-WRITE", "", "", "[READ-WRITE]"},
      {"* OK Still here {5}\r\n", ResponseKind::UntaggedStatus, "", StatusWord::Ok, "", "", "Still here {5}",
       "Still here {5}"},
      {"* OK [UNCLOSED text\r\n", ResponseKind::UntaggedStatus, "", StatusWord::Ok, "", "", "[UNCLOSED text",
       "[UNCLOSED text"},
      {"* OK[ALERT]tight\n", ResponseKind::UntaggedStatus, "", StatusWord::Ok, "ALERT", "", "tight",
       "[ALERT]tight"},
      {"* ok [] odd\r\n", ResponseKind::UntaggedStatus, "", StatusWord::Ok, "", "", "[] odd", "[] odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    codec::Response r = parse_ok(c.in);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.tag, c.tag);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.code ? std::string(r.code->name) : "", c.code);
    EXPECT_EQ(r.code ? std::string(r.code->args) : "", c.code_args);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.rest, c.rest);
  }
}

// In the COPYUID row 38505 becomes a number, while 304,319:320 stays an atom because of its comma
// and colon. Arguments that do not parse, such as an open list or a literal size, clear values_ok
// and leave values empty, but the response itself still parses.
TEST(Parser, ResponseCodeArgumentsAsValues) {
  struct Case {
    std::string in;
    bool values_ok;
    const char* values;
  } cases[] = {
      {"A5 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n", true, "#38505 304,319:320 3956:3958"},
      {"* OK [PERMANENTFLAGS (\\Answered $Junk \\*)] Flags permitted.\r\n", true, "(\\Answered $Junk \\*)"},
      {"* OK [PERMANENTFLAGS ()] none\r\n", true, "()"},
      {"* NO [BADCHARSET (UTF-8 \"X-1\")] x\r\n", true, "(UTF-8 \"X-1\")"},
      {"* OK [UIDNEXT 4392] Predicted next UID\r\n", true, "#4392"},
      {"* OK [WEIRD (unclosed] x\r\n", false, ""},
      {"* OK [WEIRD {3}] x\r\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    codec::Response r = parse_ok(c.in);
    ASSERT_TRUE(r.code.has_value());
    EXPECT_EQ(r.code->values_ok, c.values_ok);
    EXPECT_EQ(show(r.code->values), c.values);
  }
}

// At most one blank after the plus is dropped, so the row with two keeps the second in its text. A
// plus followed directly by the line end is accepted with empty text, and {5} is not read as a
// literal.
TEST(Parser, Continuations) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"+ idling\r\n", "idling"},
      {"+ \r\n", ""},
      {"+\r\n", ""},
      {"+  two blanks\r\n", " two blanks"},
      {"+ dXNlcj1hbGljZQEBAQ==\r\n", "dXNlcj1hbGljZQEBAQ=="},
      {"+ {5}\r\n", "{5}"},
  };
  for (const auto& c : cases) {
    codec::Response r = parse_ok(c.in);
    EXPECT_EQ(r.kind, ResponseKind::Continuation) << c.in;
    EXPECT_EQ(r.text, c.text) << c.in;
  }
}

// A section such as BODY[HEADER.FIELDS (TO CC)] stays one atom despite its blank and parentheses,
// and a ] inside quotes does not close it. Literals are taken by byte count, so {4} covers ab and
// the line end after it. Digits become a number while they fit: 4294967296 does, although it is
// too big for the 32-bit message number, and the long run of nines stays an atom.
TEST(Parser, DataResponsesIntoValueTrees) {
  struct Case {
    // A std::string, because the row with a NUL byte would be cut short as a plain C string.
    std::string in;
    std::optional<std::uint32_t> number;
    const char* name;
    std::string args;
  } cases[] = {
      {"* 40 EXISTS\r\n", 40, "EXISTS", ""},
      {"* 1 FETCH (UID 5 FLAGS (\\Seen \\Recent) BODY[HEADER.FIELDS (TO CC)] {3}\r\nabc)\r\n", 1, "FETCH",
       "(UID #5 FLAGS (\\Seen \\Recent) BODY[HEADER.FIELDS (TO CC)] {abc})"},
      {"* 1 FETCH (A NIL B \"NIL\" C nil D {3}\r\nNIL)\r\n", 1, "FETCH", "(A NIL B \"NIL\" C NIL D {NIL})"},
      {"* 3 FETCH (UID 3 BODY[]<0> {4}\r\nab\r\n BODY[1.2.MIME] \"\")\r\n", 3, "FETCH",
       "(UID #3 BODY[]<0> {ab\r\n} BODY[1.2.MIME] \"\")"},
      {"* 5 FETCH (BINARY[1] ~{3}\r\na\0b)\r\n"s, 5, "FETCH", "(BINARY[1] {a\0b})"s},
      {"* 6 FETCH (BODY[HEADER.FIELDS (\"X]\" References)] {0}\r\n)\r\n", 6, "FETCH",
       "(BODY[HEADER.FIELDS (\"X]\" References)] {})"},
      {"* 7 FETCH (BODY.PEEK[TEXT]<10.20> NIL)\r\n", 7, "FETCH", "(BODY.PEEK[TEXT]<10.20> NIL)"},
      {"* LIST (\\HasNoChildren) \"/\" \"Quote\\\"d \\\\ x\"\r\n", std::nullopt, "LIST",
       "(\\HasNoChildren) \"/\" \"Quote\"d \\ x\""},
      {"* LIST (\\Unmarked) \"/\" Caf\xc3\xa9\r\n", std::nullopt, "LIST", "(\\Unmarked) \"/\" Caf\xc3\xa9"},
      {"* LIST () NIL {9}\r\nA \"b\" {c}\r\n", std::nullopt, "LIST", "() NIL {A \"b\" {c}}"},
      {"* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n", std::nullopt, "NAMESPACE", "((\"\" \"/\")) NIL NIL"},
      {"* SEARCH \r\n", std::nullopt, "SEARCH", ""},
      {"* SEARCH 2 4 (MODSEQ 61)\r\n", std::nullopt, "SEARCH", "#2 #4 (MODSEQ #61)"},
      {"* SEARCH 4294967296 99999999999999999999999 12a\r\n", std::nullopt, "SEARCH",
       "#4294967296 99999999999999999999999 12a"},
      {"*  4   FETCH  ( UID  9 )  \r\n", 4, "FETCH", "(UID #9)"},
      {"* 4 FETCH (FLAGS (\\Seen)(\\Flagged) X\"q\")\r\n", 4, "FETCH", "(FLAGS (\\Seen) (\\Flagged) X \"q\")"},
      {"* CAPABILITY IMAP4rev1 AUTH=PLAIN LITERAL+ X-GM-EXT-1\r\n", std::nullopt, "CAPABILITY",
       "IMAP4rev1 AUTH=PLAIN LITERAL+ X-GM-EXT-1"},
      {"* ((a (b (c))) ())\n", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = codec::parse_response(c.in);
    if (std::string_view(c.name).empty()) {
      EXPECT_FALSE(r.ok());  // a keyword is required
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->kind, ResponseKind::UntaggedData);
    EXPECT_EQ(r->number, c.number);
    EXPECT_EQ(r->name, c.name);
    EXPECT_FALSE(r->raw_only);
    EXPECT_EQ(show(r->args), c.args);
  }
}

TEST(Parser, ListsNestUpToTheDepthLimit) {
  auto ok = codec::parse_response("* 1 FETCH " + nested(32) + "\r\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(show(ok->args), nested(32));
  auto deep = codec::parse_response("* 1 FETCH " + nested(33) + "\r\n");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().text(), "parse: lists nested too deep");
  // A hundred thousand openers without a closer give the depth error, not the one for an
  // unterminated list, so the parser stops on the way down. Recursing to the end first could
  // exhaust the stack.
  auto hostile = codec::parse_response("* 1 FETCH " + std::string(100000, '(') + "\r\n");
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error().text(), "parse: lists nested too deep");
  // The first member limits depth, the second the number of values. 100 is far out of reach here,
  // so depth alone decides between nested(5) and nested(4).
  codec::ParseLimits shallow{4, 100};
  EXPECT_FALSE(codec::parse_response("* LIST " + nested(5) + "\r\n", shallow).ok());
  EXPECT_TRUE(codec::parse_response("* LIST " + nested(4) + "\r\n", shallow).ok());
  // Unknown data nested too deep is kept raw, harmlessly.
  auto raw = codec::parse_response("* XDEEP " + nested(40) + "\r\n");
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE(raw->raw_only);
}

// The keyword decides what a fault in the arguments means: XSTRANGE is kept with its name,
// raw_only set and args empty, while LIST is refused. The fallback covers arguments only, so the
// same XSTRANGE line without its line end is still an error.
TEST(Parser, UnknownDataThatDoesNotParseIsKeptRaw) {
  codec::Response r = parse_ok("* XSTRANGE unbalanced ( paren\r\n");
  EXPECT_EQ(r.kind, ResponseKind::UntaggedData);
  EXPECT_EQ(r.name, "XSTRANGE");
  EXPECT_TRUE(r.raw_only);
  EXPECT_TRUE(r.args.empty());
  EXPECT_EQ(r.line(), "* XSTRANGE unbalanced ( paren");
  EXPECT_FALSE(codec::parse_response("* XSTRANGE unbalanced ( paren").ok());
  // The same fault in a response the decoders serve is an error.
  auto bad = codec::parse_response("* LIST (\\HasNoChildren \"/\" INBOX\r\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "parse: unterminated list");
}

// BYE is a valid word after * but not after a tag. In the {10} row just six bytes follow the size
// line, so the literal would run past the end. A value right after a literal needs a blank,
// although the table above accepts lists that touch.
TEST(Parser, MalformedResponses) {
  struct Case {
    std::string in;
    const char* error;
  } cases[] = {
      {"", "parse: empty response"},
      {"A1\r\n", "parse: missing blank after the tag"},
      {" OK\r\n", "parse: missing tag"},
      {"A1 FOO bar\r\n", "parse: unknown completion status"},
      {"A1 BYE now\r\n", "parse: unknown completion status"},
      {"* 5\r\n", "parse: missing response keyword"},
      {"* 99999999999 EXISTS\r\n", "parse: message number out of range"},
      {"* 1 FETCH (BODY[] {10}\r\nabc)\r\n", "parse: literal longer than the response"},
      {"* 1 FETCH (X \"abc)\r\n", "parse: unterminated quoted string"},
      {"* 1 FETCH (X \"ab\\\r\n", "parse: unterminated quoted string"},
      {"* 1 FETCH (A B)", "parse: missing line end"},
      {"* 1 FETCH (A B)\r\nextra", "parse: bytes after the response"},
      {"A1 OK done\r\nextra\r\n", "parse: bytes after the response"},
      {"* 1 FETCH (BODY[HEADER\r\n", "parse: unterminated section"},
      {"* 1 FETCH (BODY[]<0\r\n", "parse: unterminated partial"},
      {"* 1 FETCH (A {3x}\r\nabc)\r\n", "parse: bad literal size"},
      {"* 1 FETCH (A {3}abc)\r\n", "parse: missing line end after literal size"},
      {"* 1 FETCH (A {99999999999999999999}\r\n)\r\n", "parse: literal size out of range"},
      {"* 1 FETCH ({3}\r\nabcNIL)\r\n", "parse: missing blank between values"},
      {"* 1 FETCH (A ])\r\n", "parse: unexpected character"},
  };
  for (const auto& c : cases) {
    auto r = codec::parse_response(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().text(), c.error) << c.in;
  }
}

// The limit is inclusive: with 10, ten numbers pass and the eleventh fails the whole response
// instead of being dropped.
TEST(Parser, ValueCountLimit) {
  codec::ParseLimits limits{32, 10};
  EXPECT_TRUE(codec::parse_response("* SEARCH 1 2 3 4 5 6 7 8 9 10\r\n", limits).ok());
  auto r = codec::parse_response("* SEARCH 1 2 3 4 5 6 7 8 9 10 11\r\n", limits);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "parse: too many values");
}

// Views into the frame survive moving the response around.
TEST(Parser, ViewsLiveAsLongAsTheResponse) {
  // Growing the vector without a reserve moves earlier responses. The escaped quote matters: its
  // unescaped text is nowhere in the frame as such, so the view points at separate storage. Short
  // strings often live inside the std::string object and change address when it moves, which would
  // leave a view into one dangling.
  std::vector<codec::Response> kept;
  for (int i = 0; i < 50; ++i)
    kept.push_back(parse_ok("* " + std::to_string(i + 1) + " FETCH (X \"a\\\"" + std::to_string(i) + "\" {3}\r\nlit)\r\n"));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(show(kept[i].args), "(X \"a\"" + std::to_string(i) + "\" {lit})");
    EXPECT_EQ(kept[i].line(), "* " + std::to_string(i + 1) + " FETCH (X \"a\\\"" + std::to_string(i) + "\" {3}");
  }
}

// Every response of the real and the hand-written transcripts parses.
TEST(Parser, EveryTranscriptResponseParses) {
  for (const std::string& name : transcript_names()) {
    // The transcript is cut into frames first and they are parsed one at a time, because the
    // parser refuses bytes after a complete response.
    Framed f = frame(transcript(name));
    for (const std::string& fr : f.frames) {
      auto r = codec::parse_response(fr);
      EXPECT_TRUE(r.ok()) << name << ": " << fr.substr(0, 120) << (r.ok() ? "" : " → " + r.error().text());
    }
  }
}
