// The small functions the summary is made of, where their rules are sharper than whole blocks show.
#include <gtest/gtest.h>

#include "parser/header_block.h"
#include "parser/summary.h"
#include "parser/utf8.h"

namespace pelory::parser {
namespace {

using Strings = std::vector<std::string>;

TEST(Utf8, PrefixNeverSplitsASequence) {
  // The euro sign fills bytes 2 to 4 of 7, so limits of 3 and 4 fall inside it and back up to 2,
  // while 5 takes it whole. The literal is in two parts because c and d are hex digits and would
  // join the \xAC escape.
  const std::string_view s = "ab\xE2\x82\xAC" "cd";  // "ab€cd"
  EXPECT_EQ(utf8_prefix(s, 2), "ab");
  EXPECT_EQ(utf8_prefix(s, 3), "ab");
  EXPECT_EQ(utf8_prefix(s, 4), "ab");
  EXPECT_EQ(utf8_prefix(s, 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(utf8_prefix(s, 100), s);
}

TEST(Utf8, UnicodeSpace) {
  // The no-break space, the ideographic space and the line separator count as blanks just like the
  // ASCII ones, at the ends and between words.
  EXPECT_EQ(trim_unicode_space("\u00A0\u3000 x y\t\u2028"), "x y");
  EXPECT_EQ(split_unicode_space(" a\u00A0b  c\u2003"), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(split_unicode_space(" \t ").empty());
}

TEST(HeaderBlock, SplitsUnfoldsAndSkips) {
  // Three fields survive: A, B and the second a. A continuation with no field before it is
  // dropped, a line without a colon takes its own continuation with it, a control character spoils
  // a name, and the blank line ends the section before C.
  const auto h = HeaderBlock::parse(
      " orphan continuation\r\n"
      "A: 1\r\n"
      "B:2\r\n"
      "  two\r\n"
      "no colon here\r\n"
      "  lost continuation\r\n"
      "\x01" "Ctl: x\r\n"
      "a: last\r\n"
      "\r\n"
      "C: body\r\n");
  ASSERT_EQ(h.fields().size(), 3u);
  EXPECT_EQ(h.fields()[1].name, "B");
  // Unfolding removes the line break alone: "2" and "  two" join with both blanks kept.
  EXPECT_EQ(unfold(h.fields()[1].raw), "2  two");
  // The lookup ignores letter case and takes the last match, and the raw value still has the blank
  // after the colon.
  EXPECT_EQ(unfold(h.last("A")->raw), " last");
  EXPECT_TRUE(h.has("b"));
  EXPECT_FALSE(h.has("C"));
  EXPECT_EQ(h.last("Ctl"), nullptr);
}

TEST(HeaderBlock, NoTrailingNewline) {
  // The end of the input closes a field as a line break would, also in the middle of a fold.
  const auto h = HeaderBlock::parse("Subject: x\r\n y");
  ASSERT_NE(h.last("subject"), nullptr);
  EXPECT_EQ(unfold(h.last("subject")->raw), " x y");
}

TEST(InternalDate, ImapForms) {
  struct Case {
    // Seconds are counted in UTC, so 17:00 at +0200 and 15:00 at +0000 give the same number, and
    // midnight of 1 January 1970 at +0100 gives -3600. The day may be one digit, padded or not,
    // but the zone is required, nothing may follow it, and impossible days or hours give nullopt.
    std::string_view text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"17-Jul-1996 02:44:25 -0700", 837596665},
      {" 1-Jul-2025 15:00:00 +0000", 1751382000},
      {"01-Jul-2025 17:00:00 +0200", 1751382000},
      {"1-jul-2025 15:00:00 +0000", 1751382000},
      {"29-Feb-2024 00:00:00 +0000", 1709164800},
      {"01-Jan-1970 00:00:00 +0100", -3600},
      {"29-Feb-2023 00:00:00 +0000", std::nullopt},
      {"32-Jan-2025 00:00:00 +0000", std::nullopt},
      {"01-Foo-2025 00:00:00 +0000", std::nullopt},
      {"01-Jul-2025 24:00:00 +0000", std::nullopt},
      {"01-Jul-2025 15:00:00", std::nullopt},
      {"01-Jul-2025 15:00:00 +0000 trailing", std::nullopt},
      {"Tue, 1 Jul 2025 15:00:00 +0000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_internal_date(c.text), c.seconds) << c.text;
}

TEST(FormatAddress, Rules) {
  using O = std::optional<std::string>;
  EXPECT_EQ(format_address(O("  Ann  "), O(" ann@x ")), "Ann <ann@x>");
  EXPECT_EQ(format_address(O("Ann"), O("  ")), "Ann <>");  // present but empty still gets brackets
  EXPECT_EQ(format_address(O("Ann"), std::nullopt), "Ann");
  // A name of blanks counts as no name, so the address stands without brackets.
  EXPECT_EQ(format_address(O("   "), O("ann@x")), "ann@x");
  EXPECT_EQ(format_address(std::nullopt, O(" ann@x")), "ann@x");
  EXPECT_EQ(format_address(std::nullopt, std::nullopt), "");
}

TEST(MessageIdNormalisation, Rules) {
  // Blanks, quotes and brackets are peeled off the ends in whatever order they are nested.
  EXPECT_EQ(normalise_message_id("  <\"<ID@Example.COM>\">  "), "id@example.com");
  EXPECT_EQ(normalise_message_id("\u00A0<x\"y@Z>\u3000"), "x\"y@z");  // inner marks stay
  EXPECT_EQ(normalise_message_id("<>\" \""), "");
  EXPECT_EQ(normalise_message_id("ÄB@x"), "Äb@x");  // only ASCII letters change case
  // Once a bracketed id is found, the text around it is ignored; without one, the whole trimmed
  // text is a single id.
  EXPECT_EQ(message_ids("junk <a@x> more <b@x>"), (Strings{"a@x", "b@x"}));
  EXPECT_EQ(message_ids("  bare id  "), (Strings{"bare id"}));
  // Both bracket pairs are empty, so the remaining text is the id, and the blanks on either side
  // of the second pair stay.
  EXPECT_EQ(message_ids("< > left <> right"), (Strings{"left  right"}));
  EXPECT_TRUE(message_ids("<>").empty());
  EXPECT_TRUE(message_ids("   ").empty());
  EXPECT_EQ(reference_ids({"A@x  b@x", "\"<C@x>\""}), (Strings{"a@x", "b@x", "c@x"}));
}

// The match on the backslash names is exact in letter case: \SEEN passes through with its
// backslash, while \Seen and a bare Seen end up as the same text.
TEST(FlagText, OnlyExactSystemFlags) {
  EXPECT_EQ(flag_text("\\Seen"), "Seen");
  EXPECT_EQ(flag_text("\\Recent"), "Recent");
  EXPECT_EQ(flag_text("\\*"), "MayCreate");
  EXPECT_EQ(flag_text("\\SEEN"), "\\SEEN");
  EXPECT_EQ(flag_text("Seen"), "Seen");
  EXPECT_EQ(flag_text("$Junk"), "$Junk");
}

}  // namespace
}  // namespace pelory::parser
