// Header blocks as servers send them, through summary_from_fetch.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parser/summary.h"

namespace pelory::parser {
namespace {

using Strings = std::vector<std::string>;

// Header lines joined with CRLF, the way RFC822.HEADER arrives (the blank line included).
std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) out.append(l).append("\r\n");
  return out.append("\r\n");
}

// Without an internal date the summary's date can come from the header alone. The uid is fixed at
// 42, so a test that compares uids has to expect that.
MessageSummary summarise(std::string block, std::optional<std::int64_t> internal = std::nullopt) {
  FetchedMessage m;
  m.uid = 42;
  m.internal_date = internal;
  m.header_block = std::move(block);
  return summary_from_fetch(m);
}

constexpr std::int64_t jul1_15utc = 1751382000;  // 2025-07-01 15:00:00 UTC

TEST(Summary, TypicalMessage) {
  // One block brings the rules together: the last line starts with a tab and so continues
  // References, and the date, 10:00 at -0500, is 15:00 UTC.
  const auto s = summarise(crlf({
      "Return-Path: <bounce@lists.example>",
      "Received: from mx.example by imap.example; Tue, 1 Jul 2025 10:00:05 -0500",
      "Date: Tue, 1 Jul 2025 10:00:00 -0500",
      "From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <Juergen.Mueller@Example.DE>",
      "To: Alice <alice@example.test>, bob@example.test",
      "Cc: \"Doe, Jane\" <jane@example.test>",
      "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= aus =?UTF-8?Q?M=C3=BCnchen?=",
      "Message-ID: <ABC.123@Mail.Example>",
      "In-Reply-To: <parent@mail.example>",
      "References: <root@mail.example>",
      "\t<Parent@Mail.Example>",
  }), 1);
  EXPECT_EQ(s.uid, 42u);
  // The blanks around the plain word "aus" stay, as it stands between the two encoded words;
  // blanks directly between encoded words would go.
  EXPECT_EQ(s.subject, "Grüße aus München");
  EXPECT_EQ(s.from, "Jürgen Müller <Juergen.Mueller@Example.DE>");  // the address keeps its letter case
  EXPECT_EQ(s.to, (Strings{"Alice <alice@example.test>", "bob@example.test"}));
  EXPECT_EQ(s.cc, (Strings{"Doe, Jane <jane@example.test>"}));
  EXPECT_EQ(s.date, jul1_15utc);  // the Date header wins over the internal date
  EXPECT_EQ(s.message_id, "abc.123@mail.example");
  EXPECT_EQ(s.in_reply_to, "parent@mail.example");
  EXPECT_EQ(s.references, (Strings{"root@mail.example", "parent@mail.example"}));
  EXPECT_FALSE(s.is_bulk);
  EXPECT_FALSE(s.is_auto);
  EXPECT_FALSE(s.snippet.has_value());
  EXPECT_FALSE(s.has_attachments);
}

TEST(Summary, NoHeaderBlockKeepsUidFlagsAndInternalDate) {
  FetchedMessage m;
  m.uid = 7;
  m.flags = {"\\Seen", "$Junk"};
  m.internal_date = jul1_15utc;
  MessageSummary expected;
  expected.uid = 7;
  expected.flags = {"Seen", "$Junk"};
  expected.date = jul1_15utc;
  // Comparing whole records also proves that the fields not set above keep their defaults.
  EXPECT_EQ(summary_from_fetch(m), expected);
  // A block with no field at all degrades the same way.
  m.header_block = "this is not a header\r\n\r\n";
  EXPECT_EQ(summary_from_fetch(m), expected);
  // Nothing at all: uid 0, no date.
  EXPECT_EQ(summary_from_fetch(FetchedMessage{}), MessageSummary{});
}

TEST(Summary, LastOccurrenceWinsAndNamesIgnoreCase) {
  // Each name comes twice in different letter case, so a reader that compared names exactly would
  // keep both lines as separate fields.
  const auto s = summarise(crlf({
      "Subject: first",
      "FROM: one@example.test",
      "date: Mon, 30 Jun 2025 10:00:00 +0000",
      "Message-Id: <first@x>",
      "subject: second",
      "From: two@example.test",
      "DATE: Tue, 1 Jul 2025 15:00:00 +0000",
      "MESSAGE-ID: <second@x>",
      "To: a@x",
      "to: b@x",
  }));
  EXPECT_EQ(s.subject, "second");
  EXPECT_EQ(s.from, "two@example.test");
  EXPECT_EQ(s.date, jul1_15utc);
  EXPECT_EQ(s.message_id, "second@x");
  EXPECT_EQ(s.to, (Strings{"b@x"}));  // the earlier To is not merged in
}

TEST(Summary, FoldedLinesLfOnlyAndBrokenLines) {
  // Lines end in a bare LF here. The garbage line is dropped together with its continuation, which
  // must not be glued to the Subject before it. A blank inside a name spoils the field, but one
  // just before the colon is accepted, as in "From :".
  const auto s = summarise(
      "X-Mailer: test\n"
      "Subject: a subject\n"
      " folded over\n"
      "\tthree lines\n"
      "garbage line without colon\n"
      " continuation of garbage\n"
      "Bad Name: ignored\n"
      "From : obsolete@example.test\n"
      "To: a@x,\n"
      "    b@x\n");
  // The blank and the tab that open the continuation lines stay in the value; the line breaks
  // alone are taken out.
  EXPECT_EQ(s.subject, "a subject folded over\tthree lines");
  EXPECT_EQ(s.from, "obsolete@example.test");
  EXPECT_EQ(s.to, (Strings{"a@x", "b@x"}));
}

TEST(Summary, HeaderSectionEndsAtBlankLine) {
  // Were the body read too, the last-occurrence rule would make "body text" the subject.
  const auto s = summarise("Subject: real\r\n\r\nSubject: body text\r\n");
  EXPECT_EQ(s.subject, "real");
}

TEST(Summary, SubjectDecoding) {
  // An underscore in a q-encoded word is a blank, and the blank before plain text stays, so "Re:_"
  // followed by hello gives two blanks. A word with an unknown encoding letter is shown as it was
  // sent. An empty subject, or one of blanks, is nullopt just like a missing header.
  struct Case {
    std::string_view header;
    std::optional<std::string> subject;
  } cases[] = {
      {"Subject: plain  text", "plain  text"},
      {"Subject: =?iso-8859-1?q?caf=E9?=", "café"},
      {"Subject: =?UTF-8?B?4oKsIHVuZCBLw7Zsbg==?=", "€ und Köln"},
      // Blanks between adjacent encoded words vanish, also across a fold.
      {"Subject: =?UTF-8?Q?a?= =?UTF-8?Q?b?=\r\n =?UTF-8?Q?c?=", "abc"},
      {"Subject: =?utf-8?q?Re:_?= hello", "Re:  hello"},
      {"Subject: =?windows-1252?Q?=93quoted=94?=", "\u201Cquoted\u201D"},
      {"Subject: =?koi8-r?B?8NLJ18XU?=", "Привет"},
      {"Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "日本語"},
      {"Subject: =?utf-8?x?not an encoding?=", "=?utf-8?x?not an encoding?="},
      {"Subject:", std::nullopt},
      {"Subject:    ", std::nullopt},
      {"X-Other: x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(summarise(crlf({c.header})).subject, c.subject) << c.header;
}

TEST(Summary, InvalidUtf8BecomesReplacementCharacter) {
  // Bytes that are not UTF-8 are replaced, not taken for Latin-1, even where that would give a
  // sensible letter. When adding text after such an escape, split the literal if the next
  // character is a hex digit.
  const auto s = summarise(crlf({
      "Subject: caf\xE9 \xFF ok \xE2\x82",  // latin-1 byte, a lone 0xFF, a cut-off euro sign
      "From: J\xFCrgen <j@example.test>",
      "To: B\xF6rje <b@example.test>, \xFFuser@example.test",
  }));
  // The cut-off euro sign is two bytes but becomes one replacement character, not two.
  EXPECT_EQ(s.subject, "caf\uFFFD \uFFFD ok \uFFFD");
  EXPECT_EQ(s.from, "J\uFFFDrgen <j@example.test>");
  EXPECT_EQ(s.to, (Strings{"B\uFFFDrje <b@example.test>", "\uFFFDuser@example.test"}));
}

TEST(Summary, AddressLists) {
  // From yields one address, the first that the list holds. Groups are opened up and empty ones
  // skipped, so "Empty:;" gives way to the lead address in the next group. A comment after a bare
  // address serves as its name, and a quoted name is trimmed, with an empty one counting as none.
  struct Case {
    std::string_view from;
    std::optional<std::string> expected;
  } from_cases[] = {
      {"From: <Only.Address@Example.test>", "Only.Address@Example.test"},
      {"From: \"Quoted, Name\" <q@example.test>", "Quoted, Name <q@example.test>"},
      {"From: q@example.test (Comment Name)", "Comment Name <q@example.test>"},
      {"From: \"  padded  \" <  p@example.test  >", "padded <p@example.test>"},
      {"From: \"\" <e@example.test>", "e@example.test"},
      {"From: first@example.test, second@example.test", "first@example.test"},
      {"From: Empty:;, Team: lead@example.test, other@example.test;", "lead@example.test"},
      {"From: undisclosed-recipients:;", std::nullopt},
      {"From:", std::nullopt},
      {"Sender: s@example.test", std::nullopt},
  };
  for (const auto& c : from_cases) EXPECT_EQ(summarise(crlf({c.from})).from, c.expected) << c.from;

  // Group members join the list in their place and the group's name is lost, while empty entries
  // between commas vanish. The domain literal is split before "cher" because c is a hex digit and
  // would extend the \xBC escape.
  struct ListCase {
    std::string_view to;
    Strings expected;
  } to_cases[] = {
      {"To: Team: a@example.test, \"B\" <b@example.test>;", {"a@example.test", "B <b@example.test>"}},
      {"To: x@example.test, Team: a@example.test;, y@example.test",
       {"x@example.test", "a@example.test", "y@example.test"}},
      {"To: undisclosed-recipients:;", {}},
      {"To: =?utf-8?q?Bj=C3=B6rn?= <bjorn@example.test>, \"Smith (Jr)\" <s@example.test>",
       {"Björn <bjorn@example.test>", "Smith (Jr) <s@example.test>"}},
      {"To: a@example.test,, ,b@example.test", {"a@example.test", "b@example.test"}},
      // Punycode stays as written (GMime alone would show the Unicode form); a Unicode domain stays Unicode.
      {"To: x@xn--bcher-kva.example, \"Q\" <y@b\xC3\xBC" "cher.example>",
       {"x@xn--bcher-kva.example", "Q <y@b\xC3\xBC" "cher.example>"}},
      {"To:", {}},
  };
  for (const auto& c : to_cases) EXPECT_EQ(summarise(crlf({c.to})).to, c.expected) << c.to;

  const auto s = summarise(crlf({"Cc: c1@example.test, C Two <c2@example.test>"}));
  EXPECT_EQ(s.cc, (Strings{"c1@example.test", "C Two <c2@example.test>"}));
  // A missing From is nullopt, while missing recipients are an empty list; the two kinds of field
  // differ in this.
  EXPECT_FALSE(s.from.has_value());
  EXPECT_TRUE(s.to.empty());
}

TEST(Summary, Dates) {
  // The value is far from the header's dates, so the result shows which source was used.
  constexpr std::int64_t internal = 1000;
  // A date that cannot be read falls back to the internal one, and to nullopt if there is none. 31
  // February counts as unreadable and does not roll over into March. EST is read as -0500, which
  // makes 10:00 into 15:00 UTC, and the year 25 as 2025.
  struct Case {
    std::string_view date;
    std::optional<std::int64_t> internal;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"Date: Tue, 1 Jul 2025 10:00:00 -0500", internal, jul1_15utc},
      {"Date: 1 Jul 2025 17:00:00 +0200", internal, jul1_15utc},                // no day name
      {"Date: Tue, 01 Jul 2025 15:00:00 +0000 (UTC)", internal, jul1_15utc},    // trailing comment
      {"Date: Tue, 1 Jul 2025 10:00:00 EST", internal, jul1_15utc},             // obsolete zone name
      {"Date: Tue, 1 Jul 25 15:00 GMT", internal, jul1_15utc},                  // two-digit year, no seconds
      {"Date: Tue,\r\n 1 Jul 2025\r\n 10:00:00 -0500", internal, jul1_15utc},   // folded
      {"Date: Tue, 1 Jul 2025 15:00:00", internal, jul1_15utc},                 // no zone: taken as UTC
      {"Date: yesterday afternoon", internal, internal},
      {"Date: Tue, 31 Feb 2025 10:00:00 +0000", internal, internal},
      {"Date:", internal, internal},
      {"X-No-Date: here", internal, internal},
      {"Date: garbage", std::nullopt, std::nullopt},
      {"Subject: undated", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(summarise(crlf({c.date}), c.internal).date, c.expected) << c.date;
}

TEST(Summary, BulkMarkers) {
  // The two List- headers count by being present, even when empty. Precedence counts by its value:
  // "bulk" in any letter case, or "list" anywhere in it, which is why "mailinglist-ish" matches.
  // The other List- headers, Post and Archive, do not mark a message.
  struct Case {
    std::vector<std::string_view> headers;
    bool bulk;
  } cases[] = {
      {{"List-Unsubscribe: <mailto:u@example.test>"}, true},
      {{"List-Unsubscribe:"}, true},  // present is enough, whatever the value
      {{"List-Id:"}, true},
      {{"list-id: News <news.example.test>"}, true},
      {{"Precedence: Bulk"}, true},
      {{"Precedence: LIST"}, true},
      {{"Precedence: mailinglist-ish"}, true},  // "list" anywhere
      {{"Precedence: junk"}, false},
      {{"Precedence: bulk", "Precedence: junk"}, false},  // only the last Precedence counts
      {{"Precedence:"}, false},
      {{"List-Post: <mailto:p@example.test>", "List-Archive: <https://x>"}, false},
      {{"Subject: nothing"}, false},
  };
  for (const auto& c : cases) {
    std::string block;
    // The lines are joined here because crlf takes a braced list, not a vector. No blank line is
    // added, so these blocks end where the input ends.
    for (auto h : c.headers) block.append(h).append("\r\n");
    EXPECT_EQ(summarise(block).is_bulk, c.bulk) << block;
  }
}

TEST(Summary, AutoMarkers) {
  struct Case {
    std::vector<std::string_view> headers;
    bool is_auto;
  } cases[] = {
      {{"Auto-Submitted: auto-generated"}, true},
      {{"Auto-Submitted: auto-replied"}, true},
      {{"Auto-Submitted: no"}, false},
      {{"Auto-Submitted: NO"}, false},
      {{"Auto-Submitted:  No \t"}, false},
      {{"Auto-Submitted: no (a comment)"}, true},  // not exactly "no"
      {{"Auto-Submitted: nope"}, true},
      {{"Auto-Submitted: auto-generated", "Auto-Submitted: no"}, false},
      {{"Auto-Submitted:"}, false},
      {{"Subject: x"}, false},
  };
  for (const auto& c : cases) {
    std::string block;
    for (auto h : c.headers) block.append(h).append("\r\n");
    EXPECT_EQ(summarise(block).is_auto, c.is_auto) << block;
  }
}

TEST(Summary, MessageIds) {
  // In-Reply-To keeps the last bracketed id of several, and text after it does not matter.
  // Message-ID also accepts an id that is bare, quoted, padded inside its brackets or missing the
  // closing one. References is split at white space even inside one pair of brackets, and empty
  // ids are left out.
  struct Case {
    std::string_view header;
    std::string message_id, in_reply_to;
    Strings references;
  } cases[] = {
      {"Message-ID: <CAPS.Id@Example.COM>", "caps.id@example.com", "", {}},
      {"Message-ID:", "", "", {}},
      {"Message-ID: <>", "", "", {}},
      {"Message-ID: bare@example.test", "bare@example.test", "", {}},
      {"Message-ID: \"<quoted@example.test>\"", "quoted@example.test", "", {}},
      {"Message-ID: < spaced@example.test >", "spaced@example.test", "", {}},
      {"Message-ID: <unclosed@example.test", "unclosed@example.test", "", {}},
      {"In-Reply-To: <one@x> <Two@X>", "", "two@x", {}},
      {"In-Reply-To: <one@x> (comment) \"quoted\"", "", "one@x", {}},
      {"References: <a@x>\r\n <B@x>\r\n\t<c@x>", "", "", {"a@x", "b@x", "c@x"}},
      {"References: <a@x><b@x>", "", "", {"a@x", "b@x"}},
      {"References: a@x b@x", "", "", {"a@x", "b@x"}},  // no brackets: split at white space
      {"References: <a@x b@x>", "", "", {"a@x", "b@x"}},
      {"References: <> <\"q@x\">", "", "", {"q@x"}},
      {"References:", "", "", {}},
  };
  for (const auto& c : cases) {
    const auto s = summarise(crlf({c.header}));
    // Each row names one header but checks all three results, so an id that lands in the wrong
    // field fails the row.
    EXPECT_EQ(s.message_id, c.message_id) << c.header;
    EXPECT_EQ(s.in_reply_to, c.in_reply_to) << c.header;
    EXPECT_EQ(s.references, c.references) << c.header;
  }
}

TEST(Summary, FlagsMapping) {
  FetchedMessage m;
  // Names that are not exact system flags pass through untouched, among them \seen in small
  // letters and \Custom. Order is kept.
  m.flags = {"\\Seen", "\\Answered", "\\Flagged", "\\Deleted", "\\Draft", "\\Recent", "\\*",
             "$Junk", "$NotJunk", "Pelory-Important", "Pelory-SnoozedUntil:1751382000", "\\seen", "\\Custom"};
  EXPECT_EQ(summary_from_fetch(m).flags,
            (Strings{"Seen", "Answered", "Flagged", "Deleted", "Draft", "Recent", "MayCreate", "$Junk", "$NotJunk",
                     "Pelory-Important", "Pelory-SnoozedUntil:1751382000", "\\seen", "\\Custom"}));
  m.flags.clear();
  EXPECT_TRUE(summary_from_fetch(m).flags.empty());
}

TEST(Summary, HugeAndHostileBlocksDegrade) {
  // Many fields past the field limit: the early fields still count, nothing throws.
  std::string block = "Subject: early\r\n";
  for (int i = 0; i < 20000; ++i) block += "X-Filler: " + std::to_string(i) + "\r\n";
  block += "Subject: late\r\n";
  // The late Subject would win by the last-occurrence rule if it were reached, so "early" shows
  // that reading stopped before it.
  EXPECT_EQ(summarise(block).subject, "early");

  // One enormous line: cut, decoded, never a failure.
  const auto s = summarise("Subject: " + std::string(3'000'000, 'a') + "\r\nTo: " + std::string(200'000, ',') +
                           "\r\nReferences: " + std::string(100'000, '<') + "\r\n");
  ASSERT_TRUE(s.subject.has_value());
  // The two bounds together show that the three million bytes were cut and not thrown away: over
  // 1000 bytes remain, and at most 64 KiB.
  EXPECT_GT(s.subject->size(), 1000u);
  EXPECT_LE(s.subject->size(), 64u * 1024);
  // The 200,000 commas are all empty entries and give no address.
  EXPECT_TRUE(s.to.empty());

  // Binary noise.
  std::string noise;
  // As 7919 is odd, its multiples run through all 256 byte values, 16 times each over 4096 steps,
  // so the noise holds line breaks, colons and NULs and is the same in each run.
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919) & 0xFF));
  EXPECT_NO_THROW(summarise(noise));
  static constexpr char with_nul[] = "Subject: a\0b\r\nFrom: x\0@y\r\n";
  // The length is passed because building the string from the pointer alone would stop at the
  // first NUL; the minus one leaves out the literal's own terminator.
  const auto nul = summarise(std::string(with_nul, sizeof with_nul - 1));
  EXPECT_EQ(nul.subject, "a\uFFFDb");
}

TEST(Sort, NewestFirstUndatedLastStable) {
  // Rows carry a uid and a date and nothing else, the uid telling apart rows of equal date.
  const auto row = [](std::uint32_t uid, std::optional<std::int64_t> date) {
    MessageSummary s;
    s.uid = uid;
    s.date = date;
    return s;
  };
  // Rows 1 and 3 share the date 100 and must keep their order, with the undated row moving from
  // between them to the end.
  std::vector<MessageSummary> rows = {row(1, 100), row(2, std::nullopt), row(3, 100)};
  sort_summaries(rows);
  EXPECT_EQ(rows[0].uid, 1u);
  EXPECT_EQ(rows[1].uid, 3u);
  EXPECT_EQ(rows[2].uid, 2u);

  // A missing date must not be treated as 0 or as a very small number: the row dated -5, before
  // 1970, still comes ahead of both undated ones. The ties 3 and 5, and 1 and 4, stay in input
  // order.
  rows = {row(1, std::nullopt), row(2, -5), row(3, 300), row(4, std::nullopt), row(5, 300), row(6, 0)};
  sort_summaries(rows);
  std::vector<std::uint32_t> uids;
  for (const auto& r : rows) uids.push_back(r.uid);
  EXPECT_EQ(uids, (std::vector<std::uint32_t>{3, 5, 6, 2, 1, 4}));
}

}  // namespace
}  // namespace pelory::parser
