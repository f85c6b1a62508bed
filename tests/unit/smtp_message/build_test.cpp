/*
 * Builds mail messages from OutgoingMessage values and checks the bytes in two independent ways:
 * against stored golden files and by reading them back with GMime. The small helpers at the top
 * make messages and attachments, golden_cases lists complete examples with their expected MIME
 * tree, and check_with_oracle compares what GMime found with what went in. The later tests cover
 * what golden files can't show, such as the envelope, values that are fresh for each build,
 * reading in chunks, the choice of transfer encoding and the exact error texts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

#include "oracle.h"
#include "core/base64.h"
#include "smtp/message/mailbox.h"
#include "smtp/message/message.h"
#include "smtp/message/transfer_encoding.h"

using namespace pelory;
using namespace pelory::smtp;
using namespace pelory::smtp::test;

namespace {

// Leaves both bodies unset. A caller has to add text or html before building, since a message with
// neither is refused.
OutgoingMessage message(std::string from, std::vector<std::string> to, std::string subject) {
  OutgoingMessage m;
  m.from = std::move(from);
  m.to = std::move(to);
  m.subject = std::move(subject);
  return m;
}

// Takes the raw bytes and encodes them itself, so callers must not pass base64. Tests that need
// broken data overwrite data_base64 afterwards. Passing a content id, even an empty one, makes the
// attachment inline.
OutgoingAttachment data_attachment(std::string filename, std::string_view bytes, std::optional<std::string> type,
                                   std::optional<std::string> content_id = std::nullopt) {
  OutgoingAttachment a;
  a.filename = std::move(filename);
  a.data_base64 = core::base64::encode(bytes);
  a.content_type = std::move(type);
  a.content_id = std::move(content_id);
  return a;
}

// Leaves data_base64 unset, which is what makes the builder read the file at the path.
OutgoingAttachment file_attachment(std::string filename, std::string path, std::optional<std::string> type,
                                   std::optional<std::string> content_id = std::nullopt) {
  OutgoingAttachment a;
  a.filename = std::move(filename);
  a.path = std::move(path);
  a.content_type = std::move(type);
  a.content_id = std::move(content_id);
  return a;
}

// A xorshift generator: each step scrambles the 32-bit state and keeps its lowest byte. The same
// size and seed give the same bytes on each run, which the golden files depend on. The state must
// not start at 0, because shifting and xoring 0 gives 0 for ever; the added 1 keeps it from being
// 0 for seed 0.
std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return s;
}

// Mixes text lines with bytes that aren't text, so it can't travel unencoded. These bytes are part
// of several golden files; changing the seed or the length changes those files too.
const std::string kPdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n" + pseudo_random_bytes(300, 7) + "\n%%EOF\n";
const std::string kCrlfNotes = "Agenda\r\n1. Budget\r\n2. Plans\r\n";

// The structure is written as a type followed by its children in square brackets, so
// "multipart/alternative[text/plain,text/html]" is one container with two parts. A type without
// brackets is a single-part message.
struct GoldenCase {
  const char* name;
  std::function<OutgoingMessage()> make;
  const char* structure;
  std::size_t line_limit = 78;  // a MIME type longer than a line cannot be folded
};

// The name of a case is also the name of its .eml fixture, so renaming one means renaming the
// file. The lambdas run after this function has returned, so they must capture the paths by value.
std::vector<GoldenCase> golden_cases() {
  const std::string png_file = fixture_path("diagram.png");
  const std::string pixel_file = fixture_path("pixel.png");
  return {
      {"text_only",
       [] {
         auto m = message("Alice Example <alice@example.com>", {"bob@example.org"}, "Lunch on Friday?");
         m.text = "Hi Bob,\nare you free on Friday?\n\nAlice\n";
         return m;
       },
       "text/plain"},
      {"html_only",
       [] {
         auto m = message("alice@example.com", {"Bob <bob@example.org>"}, "Report");
         m.html = "<p>The <b>report</b> is ready.</p>";
         return m;
       },
       "text/html"},
      {"html_and_text",
       [] {
         auto m = message("Alice <alice@example.com>", {"bob@example.org"}, "Both versions");
         m.text = "Plain words.\n";
         m.html = "<p>Rich words.</p>\n";
         return m;
       },
       "multipart/alternative[text/plain,text/html]"},
      {"inline_image",
       [pixel_file] {
         auto m = message("Alice <alice@example.com>", {"bob@example.org"}, "Logo");
         m.html = "<p><img src=\"cid:logo@pelory.app\"></p>";
         m.attachments.push_back(data_attachment("logo.png", read_file(pixel_file), "image/png", "logo@pelory.app"));
         return m;
       },
       "multipart/related[text/html,image/png]"},
      {"inline_and_attachment",
       [png_file] {
         auto m = message("Alice <alice@example.com>", {"bob@example.org"}, "Diagram and report");
         m.text = "See the diagram.\n";
         m.html = "<p>See <img src=\"cid:d1\"></p>\n";
         // The PDF is added before the image, but the expected tree has the image first: inline
         // parts sit next to the HTML inside multipart/related, and regular attachments follow
         // outside it.
         m.attachments.push_back(data_attachment("report.pdf", kPdf, "application/pdf"));
         m.attachments.push_back(file_attachment("diagram.png", png_file, "image/png", "d1"));
         return m;
       },
       "multipart/mixed[multipart/related[multipart/alternative[text/plain,text/html],image/png],application/pdf]"},
      {"attachments_from_data_and_file",
       [pixel_file] {
         auto m = message("Alice <alice@example.com>", {"bob@example.org"}, "Files");
         m.text = "Three files.\n";
         m.attachments.push_back(data_attachment("report.pdf", kPdf, "application/pdf"));
         m.attachments.push_back(file_attachment("pixel.png", pixel_file, "image/png"));
         m.attachments.push_back(data_attachment("notes.txt", kCrlfNotes, "text/plain; charset=us-ascii"));
         // The length is given because the data starts with a NUL byte, where a C string would
         // already end. With no type set, the part is expected as application/octet-stream.
         m.attachments.push_back(data_attachment("blob", std::string_view("\x00\x01\x02", 3), std::nullopt));
         return m;
       },
       "multipart/mixed[text/plain,application/pdf,image/png,text/plain,application/octet-stream]"},
      {"international",
       [] {
         // Puts characters outside ASCII in each place that needs its own treatment: display
         // names, a domain, the subject, the body and a file name.
         auto m = message("Jürgen Müller <juergen@example.com>", {"Björn Ås <bjoern@bücher.example>"},
                          "Grüße aus München – € und Köln");
         // The quotes are syntax and not part of the name, so the name read back has the comma but
         // no quotes.
         m.cc = {"\"Zoë, the team\" <team@example.com>"};
         m.text = "Hallo Björn,\nanbei die Rechnung für März.\nViele Grüße\n";
         m.attachments.push_back(data_attachment("Rechnung März 2024 – Übersicht.pdf", kPdf, "application/pdf"));
         return m;
       },
       "multipart/mixed[text/plain,application/pdf]"},
      {"cyrillic_body",
       [] {
         auto m = message("Иван Петров <ivan@example.com>", {"olga@example.com"},
                          "Отчёт за третий квартал: продажи, расходы и планы на следующий год");
         m.text = "Здравствуйте, Ольга!\nОтчёт во вложении.\n";
         return m;
       },
       "text/plain"},
      {"many_recipients",
       [] {
         std::vector<std::string> to;
         // Every third recipient has a display name, 8 of the 25, so the folded To header mixes
         // both address forms.
         for (int i = 1; i <= 25; ++i)
           to.push_back(i % 3 == 0 ? "Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.com>"
                                   : "p" + std::to_string(i) + "@example.com");
         auto m = message("Alice <alice@example.com>", to, "Team news");
         // Each list entry is one mailbox, so the comma in "Doe, Jane" doesn't split it even
         // without quotes. The address p1 is also in To, and p2 in both To and Bcc.
         m.cc = {"Doe, Jane <jane@example.com>", "Dr. Who <who@example.com>", "p1@example.com"};
         m.bcc = {"hidden@example.com", "p2@example.com"};
         m.reply_to = "Team Desk <desk@example.com>";
         m.text = "News for everyone.\n";
         return m;
       },
       "text/plain"},
      {"bcc_only_empty_subject",
       [] {
         auto m = message("alice@example.com", {}, "");
         m.bcc = {"secret@example.com"};
         // An empty text is still a body; only an unset one counts as missing.
         m.text = "";
         return m;
       },
       "text/plain"},
      {"long_ascii_subject",
       [] {
         auto m = message("alice@example.com", {"bob@example.org"},
                          "A rather long subject line that goes on and on about the quarterly planning meeting, "
                          "the budget, the roadmap and the offsite in the spring");
         m.html = "<p>x</p>";
         return m;
       },
       "text/html"},
      {"file_names",
       [] {
         auto m = message("alice@example.com", {"bob@example.org"}, "Names");
         m.text = "Names.\n";
         // The quote and the backslash have a meaning inside a quoted header parameter, so they
         // must be escaped to come back as part of the name.
         m.attachments.push_back(data_attachment("say \"hi\" \\ there.txt", "hi", "text/plain"));
         m.attachments.push_back(data_attachment(
             "a-very-long-file-name-that-does-not-fit-on-one-header-line-at-all-2024-final.docx", "doc",
             "application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
         // The line break belongs to the file name. It has to survive the round trip without
         // starting a header line of its own.
         m.attachments.push_back(data_attachment("evil.txt\r\nContent-Type: text/html", "x", "text/plain"));
         return m;
       },
       "multipart/mixed[text/plain,text/plain,application/vnd.openxmlformats-officedocument.wordprocessingml."
       "document,text/plain]",
       86},
      {"inline_without_html",
       [pixel_file] {
         auto m = message("alice@example.com", {"bob@example.org"}, "Odd but allowed");
         m.text = "No HTML refers to the image.\n";
         // The content id is set but empty, and the part still counts as inline. Its file name
         // isn't expected in the message.
         m.attachments.push_back(file_attachment("ignored-name.png", pixel_file, "image/png", ""));
         return m;
       },
       "multipart/related[text/plain,image/png]"},
  };
}

// Picks the source as the builder should: inline data wins if it is set, otherwise the file is
// read.
std::string expected_content(const OutgoingAttachment& a) {
  return a.data_base64 ? core::base64::decode(*a.data_base64).value() : read_file(a.path);
}

// Names of the message's own header lines, in order.
std::vector<std::string> top_header_names(const std::string& bytes) {
  std::vector<std::string> names;
  // Adding 2 keeps the CRLF of the last header line, so each line in head ends in CRLF and the
  // search in the loop always finds one. The bytes must contain the blank line that ends the
  // headers.
  const std::string head = bytes.substr(0, bytes.find("\r\n\r\n") + 2);
  for (std::size_t pos = 0; pos < head.size();) {
    const std::size_t end = head.find("\r\n", pos);
    // A line that starts with a blank or a tab continues the folded header above it and has no
    // name.
    if (head[pos] != ' ' && head[pos] != '\t') names.push_back(head.substr(pos, head.find(':', pos) - pos));
    pos = end + 2;
  }
  return names;
}

// What GMime reads back must be what went in.
void check_with_oracle(const OutgoingMessage& in, const BuiltMessage& built, const std::string& bytes,
                       const std::string& structure) {
  // If the parse fails, the rest is skipped, as there would be nothing to compare. The tree is
  // checked first because the leaf checks further down rely on its order.
  const OracleMessage got = parse_with_gmime(bytes);
  ASSERT_TRUE(got.parsed);
  EXPECT_EQ(got.structure, structure);
  EXPECT_EQ(got.subject, in.subject);

  // The wanted strings go through parse_mailbox, so the name and the address are compared apart
  // and not the spelling of the header. A mailbox without a name is expected to read back with an
  // empty one. Differing list sizes end the lambda before anything is indexed.
  const auto same_mailboxes = [](const std::vector<OracleAddress>& got, const std::vector<std::string>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      auto m = parse_mailbox(want[i]);
      ASSERT_TRUE(m.ok());
      EXPECT_EQ(got[i].address, m->address) << want[i];
      EXPECT_EQ(got[i].name, m->name.value_or("")) << want[i];
    }
  };
  same_mailboxes(got.from, {in.from});
  same_mailboxes(got.to, in.to);
  same_mailboxes(got.cc, in.cc);
  if (in.reply_to)
    same_mailboxes(got.reply_to, {*in.reply_to});
  else
    EXPECT_TRUE(got.reply_to.empty());
  // Holds for messages with bcc entries too: those recipients belong in the envelope alone.
  EXPECT_FALSE(got.has_bcc);

  // Builds the expected order of the headers. To, Cc and Reply-To appear only when they have a
  // value, so a message with nothing but bcc has no To line.
  std::vector<std::string> names = {"From", "Subject"};
  if (!in.to.empty()) names.push_back("To");
  if (!in.cc.empty()) names.push_back("Cc");
  if (in.reply_to) names.push_back("Reply-To");
  for (const char* n : {"MIME-Version", "Date", "Message-ID", "Content-Type"}) names.push_back(n);
  // No bracket in the structure means a single part, whose transfer encoding stands in the
  // message's own headers. In a multipart message each part carries its own.
  if (structure.find('[') == std::string::npos) names.push_back("Content-Transfer-Encoding");
  EXPECT_EQ(top_header_names(bytes), names);
  // message_id() includes the angle brackets, while GMime returns the id without them.
  EXPECT_EQ("<" + got.message_id + ">", built.message_id());

  // GMime lists the leaves in the order they were written: text, HTML, inline parts, then regular
  // attachments. The index leaf runs through all of the following steps, so they must keep that
  // order.
  std::vector<const OutgoingAttachment*> inline_parts, regular;
  for (const auto& a : in.attachments) (a.is_inline() ? inline_parts : regular).push_back(&a);
  std::size_t leaf = 0;
  const auto text_leaf = [&](const std::string& body, const char* type) {
    ASSERT_LT(leaf, got.leaves.size());
    const auto& l = got.leaves[leaf++];
    EXPECT_EQ(l.mime_type, type);
    EXPECT_EQ(l.charset, "utf-8");
    // Text is expected with canonical line ends, not byte for byte as it was given, whereas
    // attachments below must come back unchanged.
    std::string want = canonical_text(body);
    // A lone 7bit part has no delimiter to take the message's final line end.
    if (structure.find('[') == std::string::npos && l.encoding == "7bit" && !want.empty() && !want.ends_with("\r\n"))
      want += "\r\n";
    EXPECT_EQ(l.content, want);
  };
  if (in.text) text_leaf(*in.text, "text/plain");
  if (in.html) text_leaf(*in.html, "text/html");
  for (const auto* a : inline_parts) {
    ASSERT_LT(leaf, got.leaves.size());
    const auto& l = got.leaves[leaf++];
    EXPECT_EQ(l.disposition, "inline");
    // An inline part is found through its content id, so its file name isn't written.
    EXPECT_EQ(l.filename, "");
    EXPECT_EQ(l.content_id, *a->content_id);
    EXPECT_EQ(l.content, expected_content(*a)) << a->filename;
  }
  for (const auto* a : regular) {
    ASSERT_LT(leaf, got.leaves.size());
    const auto& l = got.leaves[leaf++];
    EXPECT_EQ(l.disposition, "attachment");
    EXPECT_EQ(l.filename, a->filename);
    EXPECT_EQ(l.content_id, "");
    // Only the type and subtype are compared, because the given type may carry parameters:
    // "text/plain; charset=us-ascii" is expected as "text/plain".
    EXPECT_EQ(l.mime_type, attachment_content_type(*a)->essence());
    EXPECT_EQ(l.content, expected_content(*a)) << a->filename;
  }
  // All leaves must have been used up; otherwise the message holds a part that nobody asked for.
  EXPECT_EQ(leaf, got.leaves.size());
}

}  // namespace

TEST(GoldenMessages, BytesMatchTheGoldenFilesAndReadBackThroughGMime) {
  // Any value of the variable, even an empty one, turns updating on. The golden files are then
  // rewritten just before they are compared, so such a run tells only through the GMime check
  // whether the content is right. Look at the changes to the files before keeping them.
  const bool update = std::getenv("PELORY_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    const OutgoingMessage in = c.make();
    auto built = build_message(in);
    ASSERT_TRUE(built.ok()) << built.error().display();
    const std::string bytes = built->bytes();
    std::string why;
    EXPECT_TRUE(well_formed_lines(bytes, c.line_limit, &why)) << why;

    const std::string path = fixture_path(std::string(c.name) + ".eml");
    // The date, the message id and the boundaries differ in each build, so the masked form is
    // stored and compared. The GMime check gets the real bytes.
    if (update) write_file(path, mask(bytes));
    EXPECT_EQ(mask(bytes), read_file(path));
    check_with_oracle(in, *built, bytes, c.structure);
  }
}

TEST(BuildMessage, EnvelopeKeepsOrderAndDuplicatesAndHasNoBccHeader) {
  auto m = message("Alice <alice@example.com>", {"a@example.com", "B <b@example.com>"}, "x");
  m.cc = {"a@example.com"};
  // The hidden address holds a dot so the random Message-ID (letters and digits) can never end in it.
  m.bcc = {"hidden.c@example.com", "<a@example.com>"};
  m.text = "x";
  auto built = build_message(m);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->envelope().from, "alice@example.com");
  EXPECT_EQ(built->envelope().to, (std::vector<std::string>{"a@example.com", "b@example.com", "a@example.com",
                                                            "hidden.c@example.com", "a@example.com"}));
  const std::string bytes = built->bytes();
  EXPECT_EQ(bytes.find("hidden.c@example.com"), std::string::npos);
  EXPECT_EQ(bytes.find("Bcc"), std::string::npos);
}

TEST(BuildMessage, DateIdAndBoundariesAreFixedAtBuildingAndFreshEachTime) {
  auto m = message("Alice <alice@bücher.example>", {"b@example.com"}, "x");
  m.text = "t";
  m.html = "h";
  auto one = build_message(m);
  auto two = build_message(m);
  ASSERT_TRUE(one.ok() && two.ok());
  // Formatting the same built message twice gives equal bytes, so the random parts and the date
  // are chosen while building and not while writing.
  EXPECT_EQ(one->bytes(), one->bytes());
  EXPECT_NE(one->bytes(), two->bytes());
  EXPECT_NE(one->message_id(), two->message_id());
  // The part after the @ is the sender's domain in its ASCII form, so "bücher.example" appears as
  // "xn--bcher-kva.example".
  EXPECT_TRUE(std::regex_match(one->message_id(), std::regex("<[A-Za-z0-9]{32}@xn--bcher-kva\\.example>")));

  std::smatch b1, b2;
  // The match results point into the searched strings, so the bytes need named strings that live
  // as long as b1 and b2.
  const std::string s1 = one->bytes(), s2 = two->bytes();
  ASSERT_TRUE(std::regex_search(s1, b1, std::regex("boundary=\"([A-Za-z0-9]{40})\"")));
  ASSERT_TRUE(std::regex_search(s2, b2, std::regex("boundary=\"([A-Za-z0-9]{40})\"")));
  EXPECT_NE(b1[1], b2[1]);

  ASSERT_TRUE(std::regex_match(one->date(), std::regex("[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
                                                       "\\d{2}:\\d{2}:\\d{2} \\+0000")));
  const OracleMessage got = parse_with_gmime(s1);
  EXPECT_EQ(got.date, one->date());
  // Zeroed first because strptime fills only the fields named in its format. The format stops
  // before "+0000"; since the date is in UTC, timegm is the right conversion and mktime would
  // apply the local time zone.
  std::tm tm{};
  ASSERT_NE(strptime(one->date().c_str(), "%a, %d %b %Y %H:%M:%S", &tm), nullptr);
  const auto built_at = std::chrono::system_clock::from_time_t(timegm(&tm));
  // The date has whole seconds only, so even an immediate check can be almost a second off. Five
  // seconds leave room for a slow machine.
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - built_at), std::chrono::seconds(5));
}

// The message is moved into the builder and not used again, so all later output has to come from
// the built message itself.
TEST(BuildMessage, ReaderGivesTheSameBytesInAnyChunkSizeAndOutlivesTheMessage) {
  auto m = message("Alice <alice@example.com>", {"b@example.com"}, "chunks");
  m.text = "text\n";
  m.html = "<p>html</p>";
  m.attachments.push_back(data_attachment("big.bin", pseudo_random_bytes(100000, 3), "application/octet-stream"));
  m.attachments.push_back(file_attachment("d.png", fixture_path("diagram.png"), "image/png", "d"));
  auto built = build_message(std::move(m));
  ASSERT_TRUE(built.ok());
  const std::string whole = built->bytes();
  EXPECT_EQ(whole.size(), built->size());
  // The small sizes cut through header names, line ends and boundaries. Those from 76 to 79 lie
  // around a full base64 line, which has 76 characters, or 78 with its CRLF. The largest ones take
  // many lines at once.
  for (std::size_t cap : {1u, 2u, 7u, 76u, 77u, 78u, 79u, 1000u, 65536u}) {
    MessageReader r = built->reader();
    std::string got;
    std::vector<char> buf(cap);
    // A result of 0 means the end and stops the loop. After each read, remaining() must equal the
    // whole size less what has been received so far.
    while (std::size_t n = r.read(buf.data(), cap)) {
      got.append(buf.data(), n);
      EXPECT_EQ(r.remaining(), whole.size() - got.size());
    }
    EXPECT_EQ(got, whole) << cap;
  }
  std::string sunk;
  // The callback's pieces, joined in order, must give the same bytes as the reader.
  built->write([&](std::string_view c) { sunk.append(c); }, 333);
  EXPECT_EQ(sunk, whole);

  // Declared outside the block so that it survives both m2 and b2. The reader must therefore share
  // or own the content; holding a plain reference to the built message would leave it dangling
  // here.
  std::optional<MessageReader> reader;
  {
    auto again = build_message(message("a@example.com", {"b@example.com"}, "x"));
    ASSERT_FALSE(again.ok());  // no body
    auto m2 = message("a@example.com", {"b@example.com"}, "x");
    m2.text = "kept alive";
    auto b2 = build_message(m2);
    reader.emplace(b2->reader());
  }
  std::string tail(4096, '\0');
  // read fills the buffer before resize cuts it to the number of bytes received, so no leftover
  // NULs are searched.
  tail.resize(reader->read(tail.data(), tail.size()));
  EXPECT_NE(tail.find("kept alive"), std::string::npos);
}

// The type is left unset on purpose: the part comes back as application/octet-stream, with no
// guess from the name or the content.
TEST(BuildMessage, ReadsAFileOnceWhenBuilding) {
  const std::string dir = ::testing::TempDir() + "smtp_message_once";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/a.bin";
  const std::string content = pseudo_random_bytes(5000, 9);
  write_file(path, content);
  auto m = message("a@example.com", {"b@example.com"}, "x");
  m.text = "t";
  m.attachments.push_back(file_attachment("a.bin", path, std::nullopt));
  auto built = build_message(m);
  ASSERT_TRUE(built.ok());
  std::filesystem::remove(path);  // formatting needs the file no more
  const OracleMessage got = parse_with_gmime(built->bytes());
  ASSERT_EQ(got.leaves.size(), 2u);
  EXPECT_EQ(got.leaves[1].content, content);
  EXPECT_EQ(got.leaves[1].mime_type, "application/octet-stream");
  std::filesystem::remove_all(dir);
}

// The leaves come back as text, HTML and then the attachments in the order added, which gives the
// indexes 0 to 4 below. For attachments the exact bytes count: bare LFs would become CRLF if sent
// as plain text, and a line of 1200 characters is over the 998 that mail allows, so both need
// base64.
TEST(BuildMessage, ChoosesTransferEncodingsFromTheContent) {
  auto m = message("a@example.com", {"b@example.com"}, "x");
  m.text = "Caf\xc3\xa9 au lait\n" + std::string(200, 'x') + "\n";    // a few 8-bit bytes: quoted-printable
  m.html = "Привет, мир! Как дела? Всё хорошо.";                        // mostly 8-bit: base64
  m.attachments.push_back(data_attachment("crlf.txt", kCrlfNotes, "text/plain"));   // 7bit as it is
  m.attachments.push_back(data_attachment("lf.txt", "one\ntwo\n", "text/plain"));  // bare LF kept: base64
  m.attachments.push_back(data_attachment("long.txt", std::string(1200, 'a'), "text/plain"));  // base64
  auto built = build_message(m);
  ASSERT_TRUE(built.ok());
  const std::string bytes = built->bytes();
  std::string why;
  EXPECT_TRUE(well_formed_lines(bytes, 78, &why)) << why;
  const OracleMessage got = parse_with_gmime(bytes);
  ASSERT_EQ(got.leaves.size(), 5u);
  EXPECT_EQ(got.leaves[0].encoding, "quoted-printable");
  EXPECT_EQ(got.leaves[1].encoding, "base64");
  EXPECT_EQ(got.leaves[2].encoding, "7bit");
  EXPECT_EQ(got.leaves[3].encoding, "base64");
  EXPECT_EQ(got.leaves[4].encoding, "base64");
  EXPECT_EQ(got.leaves[0].content, canonical_text(*m.text));
  // This text has no line ends, so it can be compared directly, without canonical_text.
  EXPECT_EQ(got.leaves[1].content, *m.html);
  EXPECT_EQ(got.leaves[2].content, kCrlfNotes);
  EXPECT_EQ(got.leaves[3].content, "one\ntwo\n");
  EXPECT_EQ(got.leaves[4].content, std::string(1200, 'a'));
}

TEST(BuildMessage, HeaderValuesNeverAddHeaderLines) {
  auto m = message("Eve <eve@example.com>", {"b@example.com"}, "Hi\r\nBcc: victim@example.net");
  m.text = "t";
  m.attachments.push_back(data_attachment("x.txt\r\nBcc: victim@example.net", "x", "text/plain"));
  auto built = build_message(m);
  ASSERT_TRUE(built.ok());
  const std::string bytes = built->bytes();
  // Looks for "Bcc" at the start of a line only. The word may appear inside a value, where it is
  // harmless; after a line break it would be a header.
  EXPECT_EQ(bytes.find("\nBcc"), std::string::npos);
  const OracleMessage got = parse_with_gmime(bytes);
  EXPECT_FALSE(got.has_bcc);
  ASSERT_EQ(got.leaves.size(), 2u);
  // The name isn't cleaned or cut: the line break travels in encoded form and is there again after
  // reading.
  EXPECT_EQ(got.leaves[1].filename, "x.txt\r\nBcc: victim@example.net");
}

// Each subject aims at one way to lose characters. Blanks at the ends or in pairs can vanish when
// a header is folded or trimmed. Text that looks like an encoded word must itself be encoded, or
// the reader would decode it. The 1000 letters offer no blank to fold at, yet must stay within 78
// columns. The emoji and CJK text needs several encoded words.
TEST(BuildMessage, SubjectsReadBackUnchanged) {
  const std::string subjects[] = {
      "plain",
      "  leading blanks",
      "trailing blank ",
      "two  blanks inside",
      "looks =?utf-8?q?encoded?= but is not",
      "tab\there",
      "line\r\nbreak",
      std::string(120, 'w') + " " + std::string(5, 'v'),
      std::string(1000, 'x'),
      "Emoji 🎉🎉🎉 and CJK 漢字かな交じり文 and more emoji 🚀 to go past one encoded word",
      "Ünïcödé " + std::string(100, 'a'),
      "a_b=c?d",
  };
  for (const auto& s : subjects) {
    auto m = message("a@example.com", {"b@example.com"}, s);
    m.text = "t";
    auto built = build_message(m);
    ASSERT_TRUE(built.ok());
    const std::string bytes = built->bytes();
    std::string why;
    EXPECT_TRUE(well_formed_lines(bytes, 78, &why)) << why << " for " << s;
    EXPECT_EQ(parse_with_gmime(bytes).subject, s);
  }
}

// Besides the texts, the cases fix the order of the checks by breaking two things at once and
// naming the one that is reported. Addresses come first, then the missing body, inline
// attachments, regular attachments and last the envelope. Within one attachment the content is
// decoded before its type is parsed.
TEST(BuildMessage, RefusesWithTheStepAndTheReason) {
  const auto base = [] {
    auto m = message("Alice <alice@example.com>", {"bob@example.org"}, "x");
    m.text = "t";
    return m;
  };
  // The change starts from a valid message, so the error can come only from what the case alters.
  // For the broken content type, "text/plain" fills positions 0 to 9, so position 10 is the
  // carriage return, and the "D" in the message is its code 13 in hexadecimal.
  struct Case {
    const char* what;
    std::function<void(OutgoingMessage&)> change;
    core::ErrorKind kind;
    std::string display;
  };
  using K = core::ErrorKind;
  const std::vector<Case> cases = {
      {"bad from", [](auto& m) { m.from = "alice"; }, K::Smtp, "smtp: parse from: Missing domain or user"},
      {"bad second to", [](auto& m) { m.to.push_back("c@exa mple.com"); }, K::Smtp,
       "smtp: parse to: Invalid email domain"},
      {"injection in to", [](auto& m) { m.to = {"x@example.com>\r\nRCPT TO:<evil@example.net"}; }, K::Smtp,
       "smtp: parse to: Invalid input"},
      {"cc without domain", [](auto& m) { m.cc = {"c@example.com", "d"}; }, K::Smtp,
       "smtp: parse cc: Missing domain or user"},
      {"bcc bracket", [](auto& m) { m.bcc = {"D <d@example.com"}; }, K::Smtp, "smtp: parse bcc: Unbalanced angle bracket"},
      {"reply-to", [](auto& m) { m.reply_to = "a b@example.com"; }, K::Smtp, "smtp: parse reply-to: Invalid email user"},
      {"no body", [](auto& m) { m.text.reset(); }, K::Smtp, "smtp: message must have html or text body"},
      {"parse errors come before the body",
       [](auto& m) {
         m.text.reset();
         // Both the body and the cc address are wrong now, and the address must be the one
         // reported.
         m.cc = {"bad"};
       },
       K::Smtp, "smtp: parse cc: Missing domain or user"},
      {"no padding",
       [](auto& m) {
         m.attachments.push_back(data_attachment("a.bin", "ab", "application/octet-stream"));
         // The two bytes "ab" encode to "YWI="; without the "=" the length is no longer a multiple
         // of four.
         m.attachments.back().data_base64 = "YWI";
       },
       K::Smtp, "smtp: decode attachment a.bin: Invalid padding"},
      {"white space in data",
       [](auto& m) {
         m.attachments.push_back(data_attachment("a.bin", "", std::nullopt));
         // The blank is character 32 and follows the four characters "YWJj", hence offset 4.
         m.attachments.back().data_base64 = "YWJj ZGVm";
       },
       K::Smtp, "smtp: decode attachment a.bin: Invalid symbol 32, offset 4."},
      {"content type pdf",
       [](auto& m) { m.attachments.push_back(data_attachment("a.pdf", "x", "pdf")); }, K::Smtp,
       "smtp: parse content-type pdf: mime parse error: a slash (/) was missing between the type and subtype"},
      {"content type injection",
       [](auto& m) { m.attachments.push_back(data_attachment("a.txt", "x", "text/plain\r\nBcc: e@example.net")); },
       K::Smtp,
       "smtp: parse content-type text/plain\r\nBcc: e@example.net: mime parse error: an invalid token was "
       "encountered, D at position 10"},
      {"missing file",
       [](auto& m) { m.attachments.push_back(file_attachment("gone.pdf", "/nonexistent/gone.pdf", std::nullopt)); },
       K::Io, "io: No such file or directory"},
      {"empty path", [](auto& m) { m.attachments.push_back(file_attachment("empty", "", std::nullopt)); }, K::Io,
       "io: No such file or directory"},
      {"a folder as file", [](auto& m) { m.attachments.push_back(file_attachment("dir", "/", std::nullopt)); }, K::Io,
       "io: Is a directory"},
      {"content id with line break",
       [](auto& m) { m.attachments.push_back(data_attachment("logo.png", "x", "image/png", "a\r\nBcc: e@x.org")); },
       K::Smtp, "smtp: content id of logo.png: must not contain CR or LF"},
      {"content id with bracket",
       [](auto& m) { m.attachments.push_back(data_attachment("logo.png", "x", "image/png", "a>b")); }, K::Smtp,
       "smtp: content id of logo.png: only visible ASCII characters other than < and > are allowed"},
      {"inline errors come first",
       [](auto& m) {
         // The regular attachment comes first in the list and has a bad type, but the error must
         // name the inline one added after it.
         m.attachments.push_back(data_attachment("regular.pdf", "x", "pdf"));
         m.attachments.push_back(data_attachment("inline.png", "x", "image/png", "i"));
         // "eA" is the encoding of "x", "eA==", without its padding.
         m.attachments.back().data_base64 = "eA";
       },
       K::Smtp, "smtp: decode attachment inline.png: Invalid padding"},
      {"content before type",
       [](auto& m) {
         m.attachments.push_back(data_attachment("a.bin", "x", "pdf"));
         // The type "pdf" is wrong as well, so the padding error shows that decoding comes first.
         m.attachments.back().data_base64 = "eA";
       },
       K::Smtp, "smtp: decode attachment a.bin: Invalid padding"},
      {"no recipient", [](auto& m) { m.to.clear(); }, K::Smtp,
       "smtp: build message: missing destination address, invalid envelope"},
      {"attachments come before the envelope",
       [](auto& m) {
         // With no recipient the envelope would fail too; the type error of the attachment has to
         // win.
         m.to.clear();
         m.attachments.push_back(data_attachment("a.pdf", "x", "pdf"));
       },
       K::Smtp,
       "smtp: parse content-type pdf: mime parse error: a slash (/) was missing between the type and subtype"},
  };
  for (const auto& c : cases) {
    // base() makes a new message for each case, so the changes don't add up.
    auto m = base();
    c.change(m);
    auto built = build_message(std::move(m));
    // Stops at the first case that builds by mistake, because error() is read right after.
    ASSERT_FALSE(built.ok()) << c.what;
    EXPECT_EQ(built.error().kind(), c.kind) << c.what;
    EXPECT_EQ(built.error().display(), c.display) << c.what;
  }
}

TEST(AttachmentHelpers, GiveContentAndType) {
  OutgoingAttachment a = data_attachment("a.bin", "hello", std::nullopt);
  EXPECT_EQ(attachment_bytes(a).value(), "hello");
  EXPECT_EQ(attachment_content_type(a)->to_string(), "application/octet-stream");
  // Type, subtype and parameter names come back in lower case, and quotes that the value doesn't
  // need are dropped.
  a.content_type = "Text/Plain; Charset=\"utf-8\"";
  EXPECT_EQ(attachment_content_type(a)->to_string(), "text/plain; charset=utf-8");
  OutgoingAttachment f = file_attachment("p.png", fixture_path("pixel.png"), "image/png");
  EXPECT_EQ(attachment_bytes(f).value(), read_file(fixture_path("pixel.png")));
  f.path = "/nonexistent";
  EXPECT_EQ(attachment_bytes(f).error().kind(), core::ErrorKind::Io);
  a.data_base64 = "aGVsbG8";
  // text() has no "smtp: " in front; display(), used in the refusal cases above, adds it.
  EXPECT_EQ(attachment_bytes(a).error().text(), "decode attachment a.bin: Invalid padding");
}

// All texts contain at least one character outside ASCII but are mostly ASCII, so quoted-printable
// is chosen. In the third, 75 letters leave just one column for the "=" of a soft break, as "é"
// takes six ("=C3=A9") and must move to the next line.
TEST(BuildMessage, QuotedPrintableTextReadsBackExactly) {
  const std::string texts[] = {
      "Grüße aus der Ferne, liebe Freunde",                      // no final line end: a soft break closes it
      "Grüße aus der Ferne, liebe Freunde\n",
      std::string(75, 'a') + "é",                                // the soft break must still fit
      std::string(75, 'a') + " \n" + std::string(74, 'b') + "=\nend é",  // blank before a line end, "=" at the edge
      "tab\t\nspace \nü " + std::string(300, 'x') + "ß",
      "line one\r\nline two\rline three\nü",
      "=C3=A9 is not an escape here: ü",
  };
  for (const auto& t : texts) {
    auto m = message("a@example.com", {"b@example.com"}, "qp");
    m.text = t;
    auto built = build_message(m);
    ASSERT_TRUE(built.ok());
    const std::string bytes = built->bytes();
    std::string why;
    // The limit is 76 and not 78, because quoted-printable lines may be no longer than that, with
    // the "=" of a soft break included.
    EXPECT_TRUE(well_formed_lines(bytes, 76, &why)) << why << " for " << t;
    const OracleMessage got = parse_with_gmime(bytes);
    ASSERT_EQ(got.leaves.size(), 1u);
    EXPECT_EQ(got.leaves[0].encoding, "quoted-printable") << t;
    // Line ends are expected in canonical form, so the text with CRLF, a lone CR and LF isn't
    // compared as typed. All other characters must match, including blanks and tabs before a line
    // end.
    EXPECT_EQ(got.leaves[0].content, canonical_text(t));
  }
}
