/*
 * Checks the step from a parsed IMAP response to a typed value, on recorded transcripts and on
 * single hand-written lines. Transcript bytes run through frame(), codec::parse_response and
 * codec::decode, and the resulting Decoded variants are then picked out by type with only<T>().
 * Single lines skip the framer and go through parse_ok straight to decode, for the value or for
 * the error text. Results keep the order of the responses, so the indices and counts expected here
 * are tied to the corpus files and must change with them. Status codes, UID sets and section keys
 * have helpers of their own, tested towards the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test_util.h"
#include "imap/codec/decode.h"

using namespace codec_test;
using namespace std::string_literals;
using codec::Decoded;

namespace {

// The transcript is framed in one chunk, as chunking is the framer tests' concern. A frame that
// fails to parse or decode is reported and left out, so the indices of all later results shift
// down by one.
std::vector<Decoded> decode_all(std::string_view transcript_bytes) {
  std::vector<Decoded> out;
  for (const std::string& fr : frame(transcript_bytes).frames) {
    auto r = codec::parse_response(fr);
    EXPECT_TRUE(r.ok()) << fr;
    if (!r.ok()) continue;
    auto d = codec::decode(std::move(r).value());
    EXPECT_TRUE(d.ok()) << fr << (d.ok() ? "" : " → " + d.error().text());
    if (d.ok()) out.push_back(std::move(d).value());
  }
  return out;
}

// Moves the matches out of the vector: the variants stay in place and still hold a T, but a
// moved-from one. Asking the same vector twice for one type therefore gives hollow values, while
// asking for another type afterwards works.
template <class T>
std::vector<T> only(std::vector<Decoded>& all) {
  std::vector<T> out;
  for (Decoded& d : all)
    if (T* t = std::get_if<T>(&d)) out.push_back(std::move(*t));
  return out;
}

// On failure the caller gets an empty Continuation after the failure is recorded; a std::get for
// another alternative then throws, which ends that test.
Decoded decode_one(std::string_view bytes) {
  auto d = codec::decode(parse_ok(bytes));
  EXPECT_TRUE(d.ok()) << bytes << (d.ok() ? "" : " → " + d.error().text());
  return d.ok() ? std::move(d).value() : Decoded{codec::Continuation{}};
}

// An empty string means that decoding succeeded. parse_ok expects the syntax to be accepted, so
// the errors compared here come from decode, even though their text begins with "parse: ".
std::string decode_error(std::string_view bytes) {
  auto d = codec::decode(parse_ok(bytes));
  return d.ok() ? "" : d.error().text();
}

}  // namespace

// A Dovecot answer to FETCH 1:40 (UID FLAGS INTERNALDATE RFC822.HEADER).
TEST(Decode, DovecotHeaderFetch) {
  auto all = decode_all(transcript("dovecot-fetch-headers.imap"));
  auto items = only<codec::FetchItem>(all);
  ASSERT_EQ(items.size(), 40u);
  // The recorded mailbox has sequence numbers and UIDs that both run from 1 to 40, so either one
  // can be checked against the index.
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].seq, i + 1);
    EXPECT_EQ(items[i].uid, i + 1);
    ASSERT_TRUE(items[i].flags.has_value());
    // Must be an ASSERT, because the pointer is followed in the next lines.
    ASSERT_NE(items[i].header_block(), nullptr);
    EXPECT_EQ(items[i].header_block()->substr(0, 13), "Return-Path: ");
    // The block keeps the empty line that closes a header: the line end of the last field plus a
    // bare CRLF make these four bytes.
    EXPECT_EQ(items[i].header_block()->substr(items[i].header_block()->size() - 4), "\r\n\r\n");
  }
  EXPECT_EQ(items[0].internal_date, "01-Jul-2025 15:00:00 +0000");
  EXPECT_EQ(*items[0].flags, (std::vector<std::string>{"\\Seen", "\\Recent"}));
  // Vectors are compared, so the order of the flags counts too, and a keyword such as $Junk stands
  // among the system flags without a backslash.
  EXPECT_EQ(*items[2].flags, (std::vector<std::string>{"\\Flagged", "\\Seen", "\\Recent", "$Junk"}));
  EXPECT_NE(items[0].header_block()->find("Subject: Meeting notes\r\n"), std::string::npos);
  // The fetch items were already moved out of this vector, but the status responses are another
  // alternative and still whole.
  auto done = only<codec::StatusResponse>(all);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].tag, "A68");
  EXPECT_EQ(done[0].status, codec::StatusWord::Ok);
}

TEST(Decode, DovecotSectionsSizesAndPartials) {
  auto all = decode_all(transcript("dovecot-fetch-sections.imap"));
  auto items = only<codec::FetchItem>(all);
  ASSERT_EQ(items.size(), 9u);
  // UID FETCH 1:5 (UID FLAGS BODY.PEEK[HEADER.FIELDS (TO CC)] RFC822.SIZE)
  const codec::FetchSection* to_cc = items[0].section("BODY.PEEK[HEADER.FIELDS (To Cc)]");
  // The lookup uses the request's spelling, with .PEEK and mixed case; normalise_section_key,
  // tested at the end, turns this key into BODY[HEADER.FIELDS (TO CC)].
  ASSERT_NE(to_cc, nullptr);
  ASSERT_TRUE(to_cc->bytes.has_value());
  EXPECT_EQ(to_cc->bytes->substr(0, 18), "To: alice@example.");
  EXPECT_EQ(items[0].rfc822_size, 1107u);
  // A selection of header fields must not pass for the full header block.
  EXPECT_EQ(items[0].header_block(), nullptr);
  // UID FETCH 3 (BODY.PEEK[]<0.100> BODY.PEEK[TEXT]<10.20>)
  const codec::FetchSection* partial = items[5].section("BODY.PEEK[]<0.100>");
  ASSERT_NE(partial, nullptr);
  // Normalising a key cuts <0.100> down to <0>, so the length is not part of the match and has to
  // be checked on the bytes.
  EXPECT_EQ(partial->bytes->size(), 100u);
  // UID FETCH 2 (BODY.PEEK[]): the whole message.
  const codec::FetchSection* whole = items[6].section("BODY[]");
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->bytes->size(), 1053u);
  // UID FETCH 4 (ENVELOPE BODYSTRUCTURE MODSEQ): a literal inside ENVELOPE, passed over.
  EXPECT_EQ(items[7].uid, 4u);
  EXPECT_EQ(items[7].modseq, 7u);
  // ENVELOPE and BODYSTRUCTURE must leave no section behind, and the item after them must still be
  // read: the modseq of 7 shows that the literal did not upset the pairing of names and values.
  EXPECT_TRUE(items[7].sections.empty());
  // UID FETCH 1 (BODY.PEEK[2]) of a single-part message: an empty literal.
  const codec::FetchSection* empty = items[8].section("BODY.PEEK[2]");
  ASSERT_NE(empty, nullptr);
  // Compares an optional with a string, so it holds for a present, empty value and fails for an
  // absent one. An empty literal is thus kept apart from NIL.
  EXPECT_EQ(empty->bytes, "");
}

TEST(Decode, FetchQuirks) {
  auto all = decode_all(transcript("odd-but-legal.imap"));
  auto items = only<codec::FetchItem>(all);
  ASSERT_EQ(items.size(), 4u);
  // BODY[HEADER] NIL: present, no bytes, no header block.
  ASSERT_EQ(items[0].sections.size(), 1u);
  EXPECT_FALSE(items[0].sections[0].bytes.has_value());
  // A caller sees no difference here between a NIL header and one that was not fetched; the entry
  // in sections is what tells them apart.
  EXPECT_EQ(items[0].header_block(), nullptr);
  // FLAGS twice: every flag, in order.
  EXPECT_EQ(*items[1].flags, (std::vector<std::string>{"\\Seen", "\\Flagged"}));
  EXPECT_EQ(items[1].rfc822_size, 0u);
  // BINARY[1] with a NUL, BODY[1.MIME] as an empty quoted string.
  EXPECT_EQ(items[2].section("BINARY.PEEK[1]")->bytes, "a\0b"s);
  EXPECT_EQ(items[2].section("BODY[1.MIME]")->bytes, "");
  // The key mixes a quoted field name with a bare one, and the lookup must cope with both.
  EXPECT_EQ(items[3].section("BODY.PEEK[HEADER.FIELDS (\"X-Spam\" REFERENCES)]")->bytes, "");

  auto gmail = decode_all(transcript("gmail-like.imap"));
  auto g = only<codec::FetchItem>(gmail);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].uid, 9u);
  // FLAGS came with an empty list, which is a set optional holding no flags. The last item of this
  // test has no FLAGS at all and leaves the optional unset.
  EXPECT_EQ(g[0].flags, std::vector<std::string>{});
  // The date is kept as sent, with the blank that pads a one-digit day; code that parses it has to
  // accept that blank.
  EXPECT_EQ(g[0].internal_date, " 1-Jul-2025 15:00:00 +0000");
  // The {5} and {3} are plain header text inside the value and must not be read as literal
  // announcements.
  EXPECT_EQ(*g[0].header_block(), "Subject: x {5}\r\nFrom: \"a{3}\" <a@example.test>\r\n\r\n");

  // The first UID and INTERNALDATE count; RFC822.HEADER is preferred to BODY[HEADER].
  auto d = decode_one(
      "* 9 FETCH (BODY[HEADER] {2}\r\nbh INTERNALDATE \"a\" UID 4 RFC822.HEADER \"rh\" UID 5 INTERNALDATE \"b\")\r\n");
  // Refers into d, which has to stay alive and unmoved for the checks below.
  const auto& f = std::get<codec::FetchItem>(d);
  EXPECT_EQ(f.seq, 9u);
  EXPECT_EQ(f.uid, 4u);
  EXPECT_EQ(f.internal_date, "a");
  EXPECT_EQ(*f.header_block(), "rh");
  EXPECT_FALSE(f.flags.has_value());
}

// Lines that are sound as syntax but not as FETCH data. 4294967296 is 2^32, one more than a 32-bit
// UID can hold, and must be refused rather than wrapped to 0. A name without a value and a list in
// the place of a name would both break the reading in pairs, so they fail as well.
TEST(Decode, MalformedFetch) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"* 1 FETCH (UID abc)\r\n", "parse: bad UID in FETCH"},
      {"* 1 FETCH (UID 4294967296)\r\n", "parse: bad UID in FETCH"},
      {"* 1 FETCH (UID)\r\n", "parse: FETCH item without a value"},
      {"* 1 FETCH UID 5\r\n", "parse: FETCH without its item list"},
      {"* FETCH (UID 5)\r\n", "parse: not a FETCH response"},
      {"* 1 FETCH (FLAGS \\Seen)\r\n", "parse: bad FLAGS in FETCH"},
      {"* 1 FETCH (FLAGS ((x)))\r\n", "parse: bad FLAGS in FETCH"},
      {"* 1 FETCH (RFC822.SIZE big)\r\n", "parse: bad RFC822.SIZE in FETCH"},
      {"* 1 FETCH (BODY[] (a))\r\n", "parse: bad section value in FETCH"},
      {"* 1 FETCH ((UID) 5)\r\n", "parse: FETCH item name is not an atom"},
      {"* 1 FETCH (MODSEQ 5)\r\n", "parse: bad MODSEQ in FETCH"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.in), c.error) << c.in;
}

TEST(Decode, ListEntries) {
  auto all = decode_all(transcript("dovecot-list.imap"));
  auto entries = only<codec::ListEntry>(all);
  ASSERT_EQ(entries.size(), 41u);  // four LISTs and one LSUB
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 11; ++i) names.push_back(entries[i].name);
  // Names are kept as they travel: &AMk-t&AOk- stays in modified UTF-7, and Quote"d has lost
  // nothing but its quoting. Decoding for display is left to the caller.
  EXPECT_EQ(names, (std::vector<std::string>{"Archive", "Archive/Old", "&AMk-t&AOk-", "Quote\"d", "Work Projects",
                                             "Work Projects/2025", "Drafts", "Sent", "Trash", "Junk", "INBOX"}));
  EXPECT_EQ(entries[0].attributes, (std::vector<std::string>{"\\HasChildren", "\\Archive"}));
  EXPECT_EQ(entries[0].delimiter, "/");
  EXPECT_TRUE(entries[12].attributes.empty());

  auto odd = decode_all(transcript("odd-but-legal.imap"));
  auto o = only<codec::ListEntry>(odd);
  ASSERT_EQ(o.size(), 5u);
  // A NIL delimiter means a flat name without hierarchy and must not turn into an empty string.
  EXPECT_EQ(o[0].delimiter, std::nullopt);
  EXPECT_EQ(o[0].name, "Shared");
  // Attributes keep the server's spelling here, \NOSELECT included; list_attribute_text is the
  // separate step that evens it out.
  EXPECT_EQ(o[0].attributes, (std::vector<std::string>{"\\HasNoChildren", "\\NOSELECT"}));
  EXPECT_EQ(o[1].name, "Literal \"Folder\" {3}");
  EXPECT_EQ(o[1].delimiter, ".");
  // One backslash each in the delimiter and in the name, after the escapes of the quoted strings
  // are undone.
  EXPECT_EQ(o[2].delimiter, "\\");
  EXPECT_EQ(o[2].name, "Back\\slash");
  // A name made of digits is still a name and must not be taken for a number.
  EXPECT_EQ(o[3].name, "2024");
  EXPECT_EQ(o[4].name, "Caf\xc3\xa9");

  EXPECT_EQ(decode_error("* LIST \\Noselect \"/\" x\r\n"), "parse: bad LIST attributes");
  EXPECT_EQ(decode_error("* LIST () \"/\"\r\n"), "parse: LIST response too short");
  EXPECT_EQ(decode_error("* LIST () (x) x\r\n"), "parse: bad LIST delimiter");
  // NIL is accepted as a delimiter but refused as a mailbox name.
  EXPECT_EQ(decode_error("* LIST () \"/\" NIL\r\n"), "parse: bad LIST mailbox name");
  // LIST-EXTENDED data after the name is passed over.
  auto ext = decode_one("* LIST (\\Subscribed) \"/\" INBOX (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n");
  EXPECT_EQ(std::get<codec::ListEntry>(ext).name, "INBOX");
}

TEST(Decode, ListAttributeSpelling) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\Noselect", "\\NoSelect"},   {"\\NOSELECT", "\\NoSelect"}, {"\\noinferiors", "\\NoInferiors"},
      {"\\Marked", "\\Marked"},       {"\\UNMARKED", "\\Unmarked"}, {"\\all", "\\All"},
      {"\\Archive", "\\Archive"},     {"\\drafts", "\\Drafts"},     {"\\FLAGGED", "\\Flagged"},
      {"\\junk", "\\Junk"},           {"\\sent", "\\Sent"},         {"\\TRASH", "\\Trash"},
      {"\\HasNoChildren", "\\HasNoChildren"}, {"\\hasChildren", "\\hasChildren"}, {"Noselect", "Noselect"},
  };
  // Known attributes match without regard to case and come out in one fixed spelling: \NOSELECT
  // and \Noselect both give \NoSelect. Others pass through untouched, so \hasChildren keeps its
  // small h, and Noselect without the backslash is not the attribute.
  for (const auto& c : cases) EXPECT_EQ(codec::list_attribute_text(c.in), c.out) << c.in;
}

TEST(Decode, MailboxStatus) {
  auto all = decode_all(transcript("dovecot-status.imap"));
  auto st = only<codec::MailboxStatus>(all);
  ASSERT_EQ(st.size(), 4u);
  EXPECT_EQ(st[0].mailbox, "INBOX");
  EXPECT_EQ(st[0].messages, 40u);
  EXPECT_EQ(st[0].unseen, 20u);
  EXPECT_EQ(st[1].mailbox, "Work Projects");
  EXPECT_EQ(st[2].mailbox, "Quote\"d");
  EXPECT_EQ(st[3].recent, 40u);
  EXPECT_EQ(st[3].uid_next, 41u);
  EXPECT_EQ(st[3].uid_validity, 1797825925u);
  EXPECT_EQ(st[3].highest_modseq, 61u);
  auto refusals = only<codec::StatusResponse>(all);
  // The refused STATUS shows up as a tagged NO among the completions, not as a decoding error, and
  // leaves no MailboxStatus: four of those came from this transcript.
  EXPECT_EQ(refusals[3].status, codec::StatusWord::No);
  EXPECT_EQ(refusals[3].rest, "Mailbox doesn't exist: Nope (0.001 + 0.000 secs).");

  // The mailbox name may come as a literal. X-GUID is an unknown item, so its value is passed over
  // although it is no number, whereas a bad value for MESSAGES below is an error.
  auto lit = std::get<codec::MailboxStatus>(decode_one("* STATUS {5}\r\nINBOX (MESSAGES 3 X-GUID 0123abcd)\r\n"));
  EXPECT_EQ(lit.mailbox, "INBOX");
  EXPECT_EQ(lit.messages, 3u);
  // A count the server did not send stays unset, which differs from a count of 0.
  EXPECT_EQ(lit.unseen, std::nullopt);
  EXPECT_EQ(decode_error("* STATUS INBOX (MESSAGES x)\r\n"), "parse: bad STATUS count");
  EXPECT_EQ(decode_error("* STATUS INBOX (MESSAGES 4294967296)\r\n"), "parse: bad STATUS count");
  EXPECT_EQ(decode_error("* STATUS INBOX (MESSAGES)\r\n"), "parse: STATUS item without a value");
  EXPECT_EQ(decode_error("* STATUS INBOX\r\n"), "parse: malformed STATUS response");
}

TEST(Decode, SearchResults) {
  auto all = decode_all(transcript("dovecot-search.imap"));
  auto s = only<codec::SearchResult>(all);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].ids.size(), 20u);
  EXPECT_EQ(s[0].ids.front(), 2u);
  EXPECT_EQ(s[0].ids.back(), 40u);
  // A search without hits still yields a result, just one without ids.
  EXPECT_TRUE(s[2].ids.empty());
  EXPECT_EQ(s[3].ids.size(), 40u);
  // The MODSEQ value is stored apart and does not join the 40 ids.
  EXPECT_EQ(s[3].modseq, 61u);
  EXPECT_EQ(decode_error("* SEARCH 1 x\r\n"), "parse: bad number in SEARCH");
  EXPECT_EQ(decode_error("* SEARCH 1 4294967296\r\n"), "parse: bad number in SEARCH");
  // The modifier list is accepted after the numbers, not before them.
  EXPECT_EQ(decode_error("* SEARCH (MODSEQ 5) 1\r\n"), "parse: bad number in SEARCH");
  EXPECT_EQ(decode_error("* SEARCH 1 (MODSEQ)\r\n"), "parse: bad SEARCH modifier");
}

TEST(Decode, CapabilitiesFromDataAndCodes) {
  auto all = decode_all(transcript("dovecot-greeting-login.imap"));
  auto greeting = std::get<codec::StatusResponse>(all[0]);
  auto pre = codec::capabilities_from_code(greeting);
  ASSERT_TRUE(pre.has_value());
  // Names match without regard to case, hence the small letters.
  EXPECT_TRUE(pre->has("literal+"));
  EXPECT_TRUE(pre->has("AUTH=PLAIN"));
  // MOVE is missing before login and present in the second list below, so capabilities read from
  // the greeting cannot stand for those after login.
  EXPECT_FALSE(pre->has("MOVE"));
  auto caps = only<codec::Capabilities>(all);
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_TRUE(caps[1].has("MOVE"));
  EXPECT_TRUE(caps[1].has("UIDPLUS"));
  EXPECT_EQ(caps[0].names.front(), "IMAP4rev1");
  // decode_capabilities also takes a status response that carries the list in its code; without
  // such a code, as in the plain OK below, it returns an error.
  auto from_status = codec::decode_capabilities(parse_ok("* PREAUTH [CAPABILITY IMAP4rev1 IDLE] hi\r\n"));
  ASSERT_TRUE(from_status.ok());
  EXPECT_EQ(from_status->names, (std::vector<std::string>{"IMAP4rev1", "IDLE"}));
  EXPECT_FALSE(codec::decode_capabilities(parse_ok("* OK hi\r\n")).ok());
}

TEST(Decode, MailboxEventsAndUnsolicitedData) {
  auto all = decode_all(transcript("dovecot-idle.imap"));
  ASSERT_EQ(all.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<codec::Continuation>(all[0]));
  EXPECT_EQ(std::get<codec::Continuation>(all[0]).text, "idling");
  EXPECT_EQ(std::get<codec::FetchItem>(all[1]).flags, (std::vector<std::string>{"\\Recent", "Pelory-Important"}));
  EXPECT_EQ(std::get<codec::Expunge>(all[2]).seq, 5u);
  EXPECT_EQ(std::get<codec::Exists>(all[3]).count, 37u);
  // RECENT has the same shape as EXISTS but no type of its own, so it arrives as Unsolicited with
  // the parsed response inside.
  EXPECT_EQ(std::get<codec::Unsolicited>(all[4]).response.name, "RECENT");

  auto sel = decode_all(transcript("dovecot-select.imap"));
  auto flags = only<codec::MailboxFlags>(sel);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].flags.back(), "Pelory-Important");
  auto codes = only<codec::StatusResponse>(sel);
  // The code field holds the bare name, without the flag list that PERMANENTFLAGS takes as its
  // argument.
  EXPECT_EQ(codes[1].code, "PERMANENTFLAGS");
  EXPECT_EQ(codes.back().code, "READ-WRITE");

  // Responses without a type of their own must get through parser and decoder unharmed, even with
  // a parenthesis left open, and hand back their exact bytes, line end included.
  for (const char* in : {"* ID (\"name\" \"Dovecot\")\r\n", "* ENABLED CONDSTORE\r\n", "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n",
                         "* VANISHED (EARLIER) 41,43:116\r\n", "* XSTRANGE unbalanced ( paren\r\n",
                         "* ESEARCH (TAG \"A4\") UID ALL 1:3,5\r\n"}) {
    Decoded d = decode_one(in);
    ASSERT_TRUE(std::holds_alternative<codec::Unsolicited>(d)) << in;
    EXPECT_EQ(std::get<codec::Unsolicited>(d).response.bytes(), in);
  }
  EXPECT_EQ(decode_error("* EXISTS\r\n"), "parse: malformed EXISTS or EXPUNGE response");
  EXPECT_EQ(decode_error("* 3 EXPUNGE x\r\n"), "parse: malformed EXISTS or EXPUNGE response");
  EXPECT_EQ(decode_error("* FLAGS \\Seen\r\n"), "parse: malformed FLAGS response");
}

TEST(Decode, UnsolicitedQueueKeepsTheNewest) {
  codec::UnsolicitedQueue q(3);
  // With room for 3, pushing 4 drops 1 and pushing 5 drops 2. That leaves 3, 4 and 5, which come
  // out oldest first, and a dropped count of 2.
  for (std::uint32_t i = 1; i <= 5; ++i) q.push(codec::Exists{i});
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.dropped(), 2u);
  EXPECT_EQ(std::get<codec::Exists>(*q.pop()).count, 3u);
  EXPECT_EQ(std::get<codec::Exists>(*q.pop()).count, 4u);
  EXPECT_EQ(std::get<codec::Exists>(*q.pop()).count, 5u);
  EXPECT_FALSE(q.pop().has_value());
}

TEST(Decode, UidPlusCodes) {
  auto all = decode_all(transcript("dovecot-move-expunge.imap"));
  auto st = only<codec::StatusResponse>(all);
  auto copy = codec::copy_uid(st[0]);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->uid_validity, 1797825923u);
  // Source and destination belong together by position: message 1 became 2, 2 became 3 and 3
  // became 4.
  EXPECT_EQ(copy->source, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(copy->dest, (std::vector<std::uint32_t>{2, 3, 4}));
  auto moved = codec::copy_uid(st[1]);  // the untagged OK of a MOVE
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->source, (std::vector<std::uint32_t>{4, 6}));
  EXPECT_EQ(moved->dest, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(st[3].has_code("trycreate"));

  auto rfc = codec::copy_uid(codec::decode_status(parse_ok("A5 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n")));
  ASSERT_TRUE(rfc.has_value());
  // 304,319:320 unfolds to three UIDs and 3956:3958 to three as well, so they pair up, 319 with
  // 3957.
  EXPECT_EQ(rfc->source, (std::vector<std::uint32_t>{304, 319, 320}));
  EXPECT_EQ(rfc->dest, (std::vector<std::uint32_t>{3956, 3957, 3958}));
  // The first case sets three sources against two destinations, which cannot be paired; the others
  // lack a set, a number or the code itself. Each gives no value instead of an error, so callers
  // go on without the mapping.
  for (const char* bad : {"A1 OK [COPYUID 1 1:3 4:5] x\r\n", "A1 OK [COPYUID 1 1:3] x\r\n",
                          "A1 OK [COPYUID x 1 2] x\r\n", "A1 OK [COPYUID 1 * 2] x\r\n", "A1 OK done\r\n"})
    EXPECT_FALSE(codec::copy_uid(codec::decode_status(parse_ok(bad))).has_value()) << bad;

  auto app = codec::append_uid(codec::decode_status(parse_ok("A6 OK [APPENDUID 38505 3955] APPEND completed\r\n")));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->uid_validity, 38505u);
  EXPECT_EQ(app->uids, (std::vector<std::uint32_t>{3955}));
  EXPECT_FALSE(codec::append_uid(codec::decode_status(parse_ok("A6 OK [APPENDUID 38505] x\r\n"))).has_value());
}

// Sets unfold in the order written: 3:1 gives 3, 2, 1 and 1,5:6,2 is not sorted, which the pairing
// in copy_uid relies on. 0 is no valid UID, and * is refused because its value depends on the
// mailbox.
TEST(Decode, UidSets) {
  struct Case {
    const char* in;
    std::vector<std::uint32_t> out;
    const char* error;
  } cases[] = {
      {"1", {1}, ""},
      {"1:3", {1, 2, 3}, ""},
      {"3:1", {3, 2, 1}, ""},
      {"1,5:6,2", {1, 5, 6, 2}, ""},
      {"4294967295", {4294967295u}, ""},
      {"", {}, "parse: empty UID set"},
      {"0", {}, "parse: bad UID set"},
      {"1:*", {}, "parse: bad UID set"},
      {"a", {}, "parse: bad UID set"},
      {"1,", {}, "parse: bad UID set"},
      {"4294967296", {}, "parse: bad UID set"},
      {"1:4294967295", {}, "parse: UID set too large"},
  };
  for (const auto& c : cases) {
    auto r = codec::parse_uid_set(c.in);
    // An empty error text marks a case that must succeed.
    if (*c.error) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().text(), c.error) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(r.value(), c.out) << c.in;
    }
  }
  // The second argument caps the number of UIDs and is inclusive: 1:11 holds 11 and fails, 1:10
  // just fits. The default cap turns away 1:4294967295, which would unfold to over four billion
  // entries.
  EXPECT_FALSE(codec::parse_uid_set("1:11", 10).ok());
  EXPECT_TRUE(codec::parse_uid_set("1:10", 10).ok());
}

TEST(Decode, SectionKeysCompareAsServersEchoThem) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"BODY.PEEK[HEADER.FIELDS (To Cc)]", "BODY[HEADER.FIELDS (TO CC)]"},
      {"BODY[HEADER.FIELDS ( TO   CC )]", "BODY[HEADER.FIELDS (TO CC)]"},
      {"body.peek[]<0.100>", "BODY[]<0>"},
      {"BODY[]<0>", "BODY[]<0>"},
      {"BINARY.PEEK[1.2]", "BINARY[1.2]"},
      {"RFC822.HEADER", "RFC822.HEADER"},
      {"BODY[1.PEEKABOO]", "BODY[1.PEEKABOO]"},
  };
  // Upper case, single blanks and no .PEEK make request and answer equal, and a partial keeps its
  // start alone, so <0.100> becomes <0>. In BODY[1.PEEKABOO] the same letters stand inside the
  // brackets and must stay.
  for (const auto& c : cases) EXPECT_EQ(codec::normalise_section_key(c.in), c.out) << c.in;
}
