// Whole messages parsed for the reading pane: body choice, charsets, inline images, broken and hostile MIME.
#include "parser/body.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/base64.h"
#include "parser/summary.h"

namespace pelory::parser {
namespace {

// Feeds whole raw messages, written inline or read from fixture files, to the parser and compares
// the resulting MessageBody: html, text, headers, attachments and unsubscribe targets. Most tests
// go through parse_ok, which parses under uid 42 and hands back an empty body on failure; the
// error cases call the parser directly to inspect the error. Tables of cases drive the rules for
// body choice, cid replacement and unsubscribe headers, with each case's name becoming part of the
// test name. Expected values are often computed from the same fixture or the same encoder as the
// input, so the Base64 encoder has checks of its own against fixed strings. The last tests build
// oversized or malformed messages and hold the result to the constants in BodyLimits.
std::string fixture(const std::string& name) {
  // Binary mode keeps CR LF pairs and NUL bytes as they are on disk; the tests compare exact
  // contents and sizes, which a text-mode translation would change.
  std::ifstream in(std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/messages/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

// EXPECT rather than ASSERT, because ASSERT can only return from a void function. After a failed
// parse the caller gets an empty MessageBody, so its own comparisons still run and report. The uid
// 42 shows up again in the expected values and the JSON below, so changing it here means changing
// it there.
MessageBody parse_ok(std::string_view raw) {
  auto body = parse_message_body(42, raw);
  // The inner condition keeps error() from being called on a successful result, since the streamed
  // message is an ordinary expression.
  EXPECT_TRUE(body.ok()) << (body.ok() ? "" : body.error().display());
  return body.ok() ? std::move(body).value() : MessageBody{};
}

std::string b64(std::string_view s) { return core::base64::encode(s); }

// The optional fields tell a missing body from an empty one: std::nullopt means the message offers
// nothing of that kind. The name is used as the googletest suffix, so it must be unique in the
// table and consist of letters, digits and underscores.
struct BodyCase {
  const char* name;
  // Where a part is followed by a boundary, the line end before that boundary belongs to the
  // delimiter and not to the part. So "T\r\n--b1--" yields "T", while a message without multipart
  // keeps its final line end in the text.
  std::string raw;
  // With an HTML part this is its decoded markup. With only plain text it is that text wrapped in
  // html and body tags, where "<" becomes "&lt;" and a line end becomes "<br/>", while "&" and ">"
  // stay: "a<b\nc&d" gives "a&lt;b<br/>c&d".
  std::optional<std::string> html;
  // A plain part is taken unchanged apart from decoding, line ends included. Without one the text
  // is drawn from the HTML: tags go, the title is dropped, entities are resolved and blocks are
  // separated by a newline, so "<div>only</div><div>html</div>" gives "only\nhtml".
  std::optional<std::string> text;
};

class BodyChoice : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyChoice, HtmlAndText) {
  const BodyCase& c = GetParam();
  const MessageBody body = parse_ok(c.raw);
  EXPECT_EQ(body.html, c.html);
  EXPECT_EQ(body.text, c.text);
}

// Ends with the blank line that closes the header section, so a case can append its first "--b1"
// delimiter directly.
const std::string alt_head = "From: a@b.test\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n";

// The charset cases fix a fallback order. A Latin-1 label is read as Windows-1252, so byte 0x80
// becomes the euro sign. An unknown label keeps bytes that are valid UTF-8 and otherwise reads
// them as Latin text, so 0xE9 becomes "é". Under a UTF-8 label an invalid byte becomes U+FFFD and
// its neighbours survive. A part with a name or an attachment disposition does not serve as the
// body, even when its type is text.
INSTANTIATE_TEST_SUITE_P(
    Messages, BodyChoice,
    testing::Values(
        BodyCase{"text_only_lf", "Subject: x\n\na<b\nc&d", "<html><body>a&lt;b<br/>c&d</body></html>", "a<b\nc&d"},
        BodyCase{"text_only_crlf", "Subject: x\r\n\r\na<b\r\nc&d>\r\n",
                 "<html><body>a&lt;b<br/>c&d><br/></body></html>", "a<b\r\nc&d>\r\n"},
        BodyCase{"no_content_type_at_all", "From: a@b.test\r\n\r\nplain", "<html><body>plain</body></html>", "plain"},
        BodyCase{"html_only",
                 "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><title>T</title></head>"
                 "<body><p>Hello&nbsp;<b>you</b></p><p>Second &amp; last</p></body></html>",
                 "<html><head><title>T</title></head><body><p>Hello&nbsp;<b>you</b></p><p>Second &amp; last</p>"
                 "</body></html>",
                 "Hello you\nSecond & last"},
        BodyCase{"alternative_each_from_its_part",
                 alt_head +
                     "--b1\r\nContent-Type: text/plain\r\n\r\nplain version\r\n"
                     "--b1\r\nContent-Type: text/html\r\n\r\n<p>html version</p>\r\n--b1--\r\n",
                 "<p>html version</p>", "plain version"},
        BodyCase{"alternative_html_first_still_each",
                 alt_head +
                     "--b1\r\nContent-Type: text/html\r\n\r\n<p>H</p>\r\n"
                     "--b1\r\nContent-Type: text/plain\r\n\r\nT\r\n--b1--\r\n",
                 "<p>H</p>", "T"},
        BodyCase{"alternative_with_only_html_lends_it_to_text",
                 alt_head + "--b1\r\nContent-Type: text/html\r\n\r\n<div>only</div><div>html</div>\r\n--b1--\r\n",
                 "<div>only</div><div>html</div>", "only\nhtml"},
        BodyCase{"nested_mixed_related_alternative",
                 "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
                 "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
                 "Content-Type: multipart/alternative; boundary=a\r\n\r\n"
                 "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ndeep text\r\n"
                 "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<i>deep html</i>\r\n--a--\r\n"
                 "--r\r\nContent-Type: image/png\r\nContent-ID: <i1>\r\n\r\nPNG\r\n--r--\r\n"
                 "--m\r\nContent-Type: text/plain; name=a.txt\r\nContent-Disposition: attachment\r\n\r\nfile\r\n"
                 "--m--\r\n",
                 "<i>deep html</i>", "deep text"},
        BodyCase{"mixed_text_then_named_text_is_attachment",
                 "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
                 "--m\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                 "--m\r\nContent-Type: text/plain; name=log.txt\r\n\r\nlog\r\n--m--\r\n",
                 "<html><body>body</body></html>", "body"},
        BodyCase{"attachment_disposition_is_no_body",
                 "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
                 "--m\r\nContent-Type: text/html\r\nContent-Disposition: attachment; filename=page.html\r\n\r\n"
                 "<p>x</p>\r\n--m--\r\n",
                 std::nullopt, std::nullopt},
        BodyCase{"image_only_message_has_no_text_body",
                 "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n", std::nullopt,
                 std::nullopt},
        // Charsets.
        BodyCase{"latin1_quoted_printable",
                 "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                 "Gr=FC=DFe, sch=F6n=\r\n soft\r\n",
                 "<html><body>Grüße, schön soft<br/></body></html>", "Grüße, schön soft\r\n"},
        BodyCase{"latin1_label_on_windows_1252_bytes",
                 "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                 "\x80 \x93quoted\x94",
                 "<html><body>€ “quoted”</body></html>", "€ “quoted”"},
        BodyCase{"windows_1252_8bit",
                 "Content-Type: text/plain; charset=\"Windows-1252\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                 "20 \x80 \x96 caf\xe9",
                 "<html><body>20 € – café</body></html>", "20 € – café"},
        BodyCase{"utf8_base64_html",
                 "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                     b64("<p>Привет, мир</p>") + "\r\n",
                 "<p>Привет, мир</p>", "Привет, мир"},
        BodyCase{"koi8r",
                 "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                 "\xf0\xd2\xc9\xd7\xc5\xd4",
                 "<html><body>Привет</body></html>", "Привет"},
        BodyCase{"html_meta_charset_without_parameter",
                 "Content-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                 "<html><head><meta charset=\"windows-1252\"></head><body>caf\xe9</body></html>",
                 "<html><head><meta charset=\"windows-1252\"></head><body>café</body></html>", "café"},
        BodyCase{"unknown_charset_latin_bytes",
                 "Content-Type: text/plain; charset=x-klingon\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9",
                 "<html><body>café</body></html>", "café"},
        BodyCase{"unknown_charset_utf8_bytes",
                 "Content-Type: text/plain; charset=x-klingon\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncafé",
                 "<html><body>café</body></html>", "café"},
        BodyCase{"utf8_label_invalid_bytes",
                 "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\na\xff" "b",
                 "<html><body>a\uFFFDb</body></html>", "a\uFFFDb"},
        // Broken MIME still shows something.
        BodyCase{"missing_closing_boundary",
                 "Content-Type: multipart/alternative; boundary=XX\r\n\r\n"
                 "--XX\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                 "--XX\r\nContent-Type: text/html\r\n\r\n<p>cut off",
                 "<p>cut off", "plain"},
        BodyCase{"bad_base64_skips_junk",
                 "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                 "aGVsbG8g!!d29y*bGQ=\r\n",
                 "<html><body>hello world</body></html>", "hello world"},
        BodyCase{"multipart_without_boundary_shows_its_body",
                 "Content-Type: multipart/mixed\r\n\r\nthe body\r\n", "<html><body>the body<br/></body></html>",
                 "the body\r\n"},
        BodyCase{"no_header_section", "just text\n\nmore", "<html><body>just text<br/><br/>more</body></html>",
                 "just text\n\nmore"},
        BodyCase{"unknown_transfer_encoding_passes_bytes",
                 "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-weird\r\n\r\nraw text",
                 "<html><body>raw text</body></html>", "raw text"}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(MessageBody, EmptyInputIsNoMessage) {
  // Input of nothing but blanks and line ends counts as empty too. Text without headers does not:
  // the "no_header_section" case above expects it to be shown.
  for (std::string_view raw : {std::string_view(""), std::string_view("\r\n \r\n")}) {
    auto body = parse_message_body(1, raw);
    // ASSERT stops the test here, because the lines below read error(), which needs a failed
    // result.
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind(), core::ErrorKind::Parse);
    EXPECT_EQ(body.error().text(), "the MIME parser returned no message");
  }
}

// The attachment list and attachment_content number the parts separately, from the parsed body and
// from the raw message. Saving the right file depends on both walks giving the same index to the
// same part.
TEST(MessageBody, MixedWithAttachments) {
  const std::string raw = fixture("mixed_attachments.eml");
  const MessageBody body = parse_ok(raw);
  EXPECT_EQ(body.uid, 42u);
  EXPECT_EQ(body.html, "<html><body><p>Grüße aus München,</p><p>anbei die Rechnung für März.</p></body></html>");
  EXPECT_EQ(body.text, "Grüße aus München,\r\nanbei die Rechnung für März.");

  // Sizes are expected to be those of the decoded contents, so they are taken from the files and
  // not from the length of the encoded part.
  const std::string pdf = fixture("report.pdf.bin");
  const std::string png = fixture("pixel.bin");
  // An enclosed message is one attachment whose contents are its own source, headers included. Its
  // text does not become the body, and its Subject is not used as a filename.
  const std::string forwarded =
      "From: Carol <carol@example.test>\r\nSubject: Forwarded\r\nDate: Mon, 30 Jun 2025 08:00:00 +0000\r\n\r\n"
      "The original text.";
  // Indexes count attachments only, from 0 and without gaps; the body parts take no number. The
  // size of notes.txt counts UTF-8 bytes, not characters: the 21 characters hold two that take
  // three bytes each, which makes 25.
  const std::vector<AttachmentInfo> expected = {
      {0, "Rechnung März.pdf", "application/pdf", pdf.size()},  // filename wins over name
      {1, "only-name.png", "image/png", png.size()},
      {2, "notes.txt", "text/plain", std::string("Preis: 20 € – bezahlt").size()},
      {3, "untyped.dat", "application/octet-stream", 5},
      {4, std::nullopt, "message/rfc822", forwarded.size()},
  };
  EXPECT_EQ(body.attachments, expected);

  // The same numbering selects the contents for saving.
  const std::vector<std::string> contents = {pdf, png, "Preis: 20 € – bezahlt", std::string("\0\1\2\3\4", 5),
                                             forwarded};
  // The position in contents is the attachment index, so the order must match the expected list
  // above. The untyped entry is built with an explicit length, because its first byte is NUL and
  // would otherwise end the string at once.
  for (std::uint32_t i = 0; i < contents.size(); ++i) {
    auto bytes = attachment_content(raw, i);
    ASSERT_TRUE(bytes.ok()) << i;
    EXPECT_EQ(*bytes, contents[i]) << i;
    EXPECT_EQ(bytes->size(), body.attachments[i].size) << i;
  }
  // The last valid index is 4, so 5 is the first one past the end and pins the bound exactly.
  auto out = attachment_content(raw, 5);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), core::ErrorKind::Parse);
  EXPECT_EQ(out.error().display(), core::AppError::parse("attachment index 5 out of range").display());
  EXPECT_EQ(out.error().text(), "attachment index 5 out of range");
}

// The body of a plain message is not reachable as attachment 0. Empty input reports that there is
// no message, ahead of the range check, so the two failures stay distinguishable by their text.
TEST(MessageBody, AttachmentIndexWithoutAttachments) {
  auto out = attachment_content("Subject: x\r\n\r\nbody", 0);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "attachment index 0 out of range");
  auto none = attachment_content("", 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "the MIME parser returned no message");
}

// The continued name is joined from two segments. The first, marked with a trailing asterisk, is
// percent-decoded in its stated charset, so "%C4rger%20und" gives "Ärger und"; the second is
// quoted and literal, and its leading space is kept.
TEST(MessageBody, AttachmentNames) {
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
      // RFC 2231 continuations with a charset.
      "--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n"
      " filename*0*=ISO-8859-1''%C4rger%20und;\r\n filename*1=\" Freude.bin\"\r\n\r\nx\r\n"
      // An RFC 2047 word in a quoted name, as many senders write it.
      "--m\r\nContent-Type: application/zip; name=\"=?UTF-8?B?w6TDtsO8LnppcA==?=\"\r\n"
      "Content-Disposition: attachment\r\n\r\nx\r\n"
      // No name anywhere; a type without subtype.
      "--m\r\nContent-Type: application\r\nContent-Disposition: attachment\r\n\r\nx\r\n"
      "--m--\r\n";
  const MessageBody body = parse_ok(raw);
  // ASSERT, since the indexing below would read past the vector if a part were missing.
  ASSERT_EQ(body.attachments.size(), 3u);
  EXPECT_EQ(body.attachments[0].filename, "Ärger und Freude.bin");
  EXPECT_EQ(body.attachments[1].filename, "äöü.zip");
  EXPECT_EQ(body.attachments[1].content_type, "application/zip");
  EXPECT_EQ(body.attachments[2].filename, std::nullopt);
  // The type is reported as it stands, without a slash or an invented subtype.
  EXPECT_EQ(body.attachments[2].content_type, "application");
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(body.attachments[i].index, i);
}

// A replaced reference carries the type listed for the part and the Base64 of its decoded bytes:
// "AAECAwQ=" stands for the five bytes 0 to 4. The reference in capitals and the one to a missing
// part must come through untouched.
TEST(MessageBody, InlineCidImages) {
  const MessageBody body = parse_ok(fixture("inline_cid.eml"));
  const std::string png_url = "data:image/png;base64," + core::base64::encode(fixture("pixel.bin"));
  const std::string bare_url = "data:application/octet-stream;base64,AAECAwQ=";
  EXPECT_EQ(body.html, "<html><body><img src=\"" + png_url + "\"><img src=\"" + png_url +
                           "\"><img src=\"CID:logo@example\"><img src=\"" + bare_url +
                           "\"><img src=\"cid:missing@x\"></body></html>");
  // The related parts after the HTML are listed as attachments, in order.
  ASSERT_EQ(body.attachments.size(), 3u);
  EXPECT_EQ(body.attachments[0].content_type, "image/png");
  EXPECT_EQ(body.attachments[1].content_type, "application/octet-stream");
  EXPECT_EQ(body.attachments[2].content_type, "image/gif");
}

// References that overlap, repeat or arise from a replacement: the result is always that of replacing one part's
// references after another, in part order. The answer text, written as it is made, holds the same html.
struct CidCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> parts;  // Content-ID, contents (as image/png)
  std::string html;
  std::string expected;
};

class CidRule : public testing::TestWithParam<CidCase> {};

// The HTML part is written first and the images follow in vector order. That order is what the
// cases test, because it decides which id is replaced first.
TEST_P(CidRule, PartAfterPart) {
  const CidCase& c = GetParam();
  std::string raw = "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n" +
                    c.html + "\r\n";
  for (const auto& [id, contents] : c.parts)
    raw += "--r\r\nContent-Type: image/png\r\nContent-ID: <" + id +
           ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + core::base64::encode(contents) + "\r\n";
  raw += "--r--\r\n";
  const MessageBody body = parse_ok(raw);
  EXPECT_EQ(body.html, c.expected);
  // This overload writes the JSON straight from the raw message, the other one from a parsed body,
  // and the two must agree byte for byte. The uid has to be the 42 that parse_ok uses, since it is
  // part of the output.
  auto text = message_body_json_text(42, raw);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), message_body_json_text(body));
}

// The single-letter contents make the expected URLs easy to read: "A" encodes to "QQ==" and "B" to
// "Qg==".
const std::string png = "data:image/png;base64,";

// Matching is by plain text, without looking for the end of an id. With "a" first, "cid:a@b" loses
// its "cid:a" and keeps "@b", so the later part "a@b" finds nothing; with "a@b" first, the whole
// reference is taken. Of two parts with the same id, the first uses up the references. In the last
// case the byte 0x1c is what makes the encoding end in "c".
INSTANTIATE_TEST_SUITE_P(
    MessageBody, CidRule,
    testing::Values(
        CidCase{"Plain", {{"a", "A"}, {"b", "B"}}, "cid:b cid:a cid:b cid:c", png + "Qg== " + png + "QQ== " + png + "Qg== cid:c"},
        CidCase{"ShorterIdFirst", {{"a", "A"}, {"a@b", "B"}}, "cid:a@b cid:a", png + "QQ==@b " + png + "QQ=="},
        CidCase{"LongerIdFirst", {{"a@b", "B"}, {"a", "A"}}, "cid:a@b cid:a", png + "Qg== " + png + "QQ=="},
        CidCase{"SameIdTwice", {{"x", "A"}, {"x", "B"}}, "cid:x|cid:x", png + "QQ==|" + png + "QQ=="},
        CidCase{"ReferenceInsideAnId", {{"y", "A"}, {"x-cid:y", "B"}}, "cid:x-cid:y", "cid:x-" + png + "QQ=="},
        // "AAAc" and the "id:q" after the reference make a new reference, which the later part replaces.
        CidCase{"ReplacementFormsAReference", {{"p", std::string("\0\0\x1c", 3)}, {"q", "B"}}, "cid:pid:q",
                png + "AAA" + png + "Qg=="}),
    [](const testing::TestParamInfo<CidCase>& i) { return std::string(i.param.name); });

// An inlined image is the Base64 of its decoded bytes: text that is not already that (a stray byte early, late or
// near the end) is decoded and encoded again, never copied as it is.
TEST(MessageBody, InlinedBase64IsCanonical) {
  std::string contents;
  // 45 bytes are 15 groups of three and give 60 letters without padding. The products pass 255
  // from i = 37 on and keep only their low byte, which spreads the values over the byte range.
  for (int i = 0; i < 45; ++i) contents += static_cast<char>(i * 7);
  const std::string clean = core::base64::encode(contents);  // 60 letters, no padding
  // The offset counts letters of the clean encoding. The positions used reach the first group of
  // four (3), the middle (20 and 40) and the last group (58), so a check that samples only some
  // places would be noticed.
  const auto with_at = [&](std::size_t at, std::string_view what) {
    return clean.substr(0, at) + std::string(what) + clean.substr(at);
  };
  // 44 bytes leave two over after 14 groups, so this also has 60 characters, the last of them the
  // padding sign.
  const std::string padded = core::base64::encode(contents.substr(0, 44));  // ends "="
  // The line break at 30 falls inside a group, after its second letter, so decoding has to carry
  // on across lines. The "-_-_" entry shows that the URL-safe letters are dropped as junk and not
  // read as "+" and "/".
  const struct {
    std::string encoded, expected;
  } cases[] = {
      {clean, clean},
      {clean.substr(0, 30) + "\r\n" + clean.substr(30), clean},
      // Four stray bytes each, so that the length alone does not give them away.
      {with_at(40, "    "), clean},
      {with_at(40, "*!*!"), clean},
      {with_at(20, "\xC3\xA9\xC3\xA9"), clean},
      {with_at(58, "...."), clean},
      {with_at(3, "-_-_"), clean},
      {padded, padded},
  };
  for (const auto& c : cases) {
    const std::string raw =
        "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:i\">\r\n"
        "--r\r\nContent-Type: image/png\r\nContent-ID: <i>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        c.encoded + "\r\n--r--\r\n";
    EXPECT_EQ(parse_ok(raw).html, "<img src=\"data:image/png;base64," + c.expected + "\">") << c.encoded;
  }
}

// The wrapped html built from plain text goes through the same cid replacement as a real HTML
// part, and the attachment disposition does not prevent it. The text field keeps the reference as
// written.
TEST(MessageBody, CidInWrappedPlainText) {
  const MessageBody body = parse_ok(
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: text/plain\r\n\r\nsee cid:pic\r\n"
      "--m\r\nContent-Type: image/gif\r\nContent-ID: <pic>\r\nContent-Disposition: attachment\r\n\r\nGIF\r\n"
      "--m--\r\n");
  EXPECT_EQ(body.html, "<html><body>see data:image/gif;base64,R0lG</body></html>");
  EXPECT_EQ(body.text, "see cid:pic");
}

// Address lists are flattened: the group name "Team" disappears and its members stay, while the
// empty group leaves To without a pair. A quoted name loses its quotes, and the "<>" inside one
// must not be taken for an address. Of the References ids only the last is kept, here from a
// folded line.
TEST(MessageBody, HeadersList) {
  const MessageBody body = parse_ok(
      "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus\r\n"
      "From: \"Doe, Jane\" <jane@example.test>\r\n"
      "To: undisclosed: ;\r\n"
      "Cc: Team: ann@example.test, Bob <bob@example.test>;, carl@example.test\r\n"
      "Reply-To: Only Name <>, \"<> quoted\" <r@example.test>\r\n"
      "Date: Tue, 1 Jul 2025 10:05:03 +0200\r\n"
      "Message-ID: <Abc.123@example.test>\r\n"
      "In-Reply-To: <parent@example.test>\r\n"
      "References: <one@x> <two@x>\r\n <three@x>\r\n"
      "List-Id: Example list <list.example.test>\r\n"
      "\r\nbody");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Subject", "Grüße aus"},
      {"From", "Doe, Jane <jane@example.test>"},
      {"Cc", "ann@example.test, Bob <bob@example.test>, carl@example.test"},
      {"Reply-To", "Only Name, <> quoted <r@example.test>"},
      {"Date", "2025-07-01T10:05:03+02:00"},
      {"Message-ID", "Abc.123@example.test"},
      {"In-Reply-To", "parent@example.test"},
      {"References", "three@x"},
      {"List-Id", "Example list <list.example.test>"},
  };
  EXPECT_EQ(body.headers, expected);
}

// A header that is blank or cannot be parsed is left out instead of being listed with an empty
// value. Of repeated headers the last counts, so the blank first Subject does not hide the later
// one.
TEST(MessageBody, BlankAndAbsentHeadersGiveNoPair) {
  const MessageBody body = parse_ok(
      "Subject:   \r\nFrom: a@example.test\r\nTo:\r\nDate: not a date\r\nMessage-ID: <m@x>\r\nSubject: last wins\r\n"
      "\r\nbody");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Subject", "last wins"}, {"From", "a@example.test"}, {"Message-ID", "m@x"}};
  EXPECT_EQ(body.headers, expected);
}

// The local time and its offset are kept, not converted to UTC: 10:05:03 stays 10:05:03 under
// +02:00. A zero offset is written as Z, whether it came as +0000, -0000 or GMT. Single-digit days
// and hours are padded to two digits.
TEST(Rfc3339Date, Zones) {
  EXPECT_EQ(rfc3339_date("Tue, 1 Jul 2025 10:05:03 +0200"), "2025-07-01T10:05:03+02:00");
  EXPECT_EQ(rfc3339_date("Tue, 1 Jul 2025 10:05:03 -0500"), "2025-07-01T10:05:03-05:00");
  EXPECT_EQ(rfc3339_date("Tue, 1 Jul 2025 10:05:03 +0530"), "2025-07-01T10:05:03+05:30");
  EXPECT_EQ(rfc3339_date("Tue, 1 Jul 2025 10:05:03 +0000"), "2025-07-01T10:05:03Z");
  EXPECT_EQ(rfc3339_date("Tue, 1 Jul 2025 10:05:03 -0000"), "2025-07-01T10:05:03Z");
  EXPECT_EQ(rfc3339_date("Wed, 9 Jan 2002 3:04:05 GMT"), "2002-01-09T03:04:05Z");
  EXPECT_EQ(rfc3339_date("yesterday"), std::nullopt);
  EXPECT_EQ(rfc3339_date(""), std::nullopt);
}

// The two strings are header values, not whole header lines, and they may still contain leading
// blanks and folds. Expected is std::nullopt when no usable target is found, not an
// UnsubscribeInfo with empty fields.
struct UnsubCase {
  const char* name;
  std::string list_unsubscribe;
  std::string post;
  std::optional<UnsubscribeInfo> expected;
};

class Unsubscribe : public testing::TestWithParam<UnsubCase> {};

TEST_P(Unsubscribe, Targets) {
  const UnsubCase& c = GetParam();
  EXPECT_EQ(unsubscribe_targets(c.list_unsubscribe, c.post), c.expected);
}

// Entries in angle brackets are not split at commas, so "a=1,b=2" survives. The first mailto and
// the first http or https target count; schemes match in either case and keep their spelling.
// One-click needs an http target as well as the Post value, which is found among other items
// regardless of case and blanks. An invalid UTF-8 byte discards the whole header, even after a
// good entry.
INSTANTIATE_TEST_SUITE_P(
    Headers, Unsubscribe,
    testing::Values(
        UnsubCase{"mailto_and_https_with_comma", " <mailto:u@list.test?subject=unsub>,\r\n <https://x.test/u?a=1,b=2>",
                  " list-unsubscribe=one-click", UnsubscribeInfo{"mailto:u@list.test?subject=unsub",
                                                                "https://x.test/u?a=1,b=2", true}},
        UnsubCase{"mailto_only_ignores_post", "<mailto:u@list.test>", "List-Unsubscribe=One-Click",
                  UnsubscribeInfo{"mailto:u@list.test", std::nullopt, false}},
        UnsubCase{"http_without_post", "<http://x.test/u>", "", UnsubscribeInfo{std::nullopt, "http://x.test/u", false}},
        UnsubCase{"post_among_other_items", "<https://x.test/u>", "foo=bar, List-Unsubscribe=One-Click ",
                  UnsubscribeInfo{std::nullopt, "https://x.test/u", true}},
        UnsubCase{"post_with_other_value", "<https://x.test/u>", "List-Unsubscribe=Later",
                  UnsubscribeInfo{std::nullopt, "https://x.test/u", false}},
        UnsubCase{"ftp_only", "<ftp://x.test/u>", "", std::nullopt},
        UnsubCase{"blank", "  \r\n ", "", std::nullopt},
        UnsubCase{"second_mailto_ignored_capitals_kept", "<MAILTO:First@X.test>, <mailto:second@x.test>, <HTTPS://X.test/A>",
                  "", UnsubscribeInfo{"MAILTO:First@X.test", "HTTPS://X.test/A", false}},
        UnsubCase{"unbracketed_and_short_entries", "mailto, <>, <http:/>, http://a, mailto:a@b.c", "",
                  UnsubscribeInfo{"mailto:a@b.c", "http://a", false}},
        UnsubCase{"invalid_utf8", "<mailto:u@x.test>\xff", "", std::nullopt}),
    [](const testing::TestParamInfo<UnsubCase>& info) { return std::string(info.param.name); });

// Repeated List-Unsubscribe headers are not merged: the later one replaces the earlier, so the old
// address must not appear. The folded second line, indented by a tab, still belongs to its header.
TEST(MessageBody, UnsubscribeFromMessage) {
  const MessageBody body = parse_ok(
      "List-Unsubscribe: <mailto:old@x.test>\r\n"
      "List-Unsubscribe: <mailto:unsub@list.test>,\r\n\t<https://list.test/u?id=1,2>\r\n"
      "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\nbody");
  EXPECT_EQ(body.unsubscribe, (UnsubscribeInfo{"mailto:unsub@list.test", "https://list.test/u?id=1,2", true}));
  EXPECT_EQ(parse_ok("Subject: x\r\n\r\nbody").unsubscribe, std::nullopt);
}

// The whole text is compared, which fixes the key order as well as the values. Headers are pairs
// in an array and not an object, which keeps their order.
TEST(MessageBody, JsonKeysInOrder) {
  const MessageBody body = parse_ok(
      "Subject: Hi\r\nList-Unsubscribe: <mailto:u@x.test>\r\n"
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n\r\nPDF\r\n"
      "--m--\r\n");
  EXPECT_EQ(dump_json(message_body_json(body)),
            R"({"uid":42,"html":"<html><body>hello</body></html>","text":"hello","headers":[["Subject","Hi"]],)"
            R"("attachments":[{"index":0,"filename":"a.pdf","contentType":"application/pdf","size":3}],)"
            R"("unsubscribe":{"mailto":"mailto:u@x.test","http":null,"oneClick":false}})");
  // A default body shows that absent values are written as null and empty lists as [], so a reader
  // finds the same keys in both outputs.
  MessageBody empty;
  EXPECT_EQ(dump_json(message_body_json(empty)),
            R"({"uid":0,"html":null,"text":null,"headers":[],"attachments":[],"unsubscribe":null})");
}

TEST(Base64, Rfc4648Vectors) {
  EXPECT_EQ(core::base64::encode(""), "");
  EXPECT_EQ(core::base64::encode("f"), "Zg==");
  EXPECT_EQ(core::base64::encode("fo"), "Zm8=");
  EXPECT_EQ(core::base64::encode("foo"), "Zm9v");
  EXPECT_EQ(core::base64::encode("foob"), "Zm9vYg==");
  EXPECT_EQ(core::base64::encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(core::base64::encode("foobar"), "Zm9vYmFy");
  // Bytes above 0x7F catch an encoder that shifts signed chars, where the sign bits would spill
  // into neighbouring letters. The six-bit groups are 63, 63, 59 and 61, hence "//79".
  EXPECT_EQ(core::base64::encode("\xff\xfe\xfd"), "//79");
}

// Hostile shapes degrade instead of failing or crashing.
TEST(MessageBody, DeepNestingStopsListing) {
  std::string raw = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  // Each level opens a new boundary inside the previous one and none is closed, so the text lies
  // under 20,000 multiparts. The parse must still succeed; it only stops looking before it gets
  // that far.
  const int depth = 20'000;
  for (int i = 1; i < depth; ++i)
    raw += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) +
           "\r\n\r\n";
  raw += "--b" + std::to_string(depth - 1) + "\r\nContent-Type: text/plain\r\n\r\ndeep\r\n";
  const MessageBody body = parse_ok(raw);
  EXPECT_EQ(body.text, std::nullopt);

  // Within the bound the text is found.
  std::string shallow = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  // The loop adds b1 to b9 below the root b0, so the text sits inside ten nested multiparts.
  for (int i = 1; i < 10; ++i)
    shallow += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) +
               "\r\n\r\n";
  shallow += "--b9\r\nContent-Type: text/plain\r\n\r\nnine deep\r\n";
  EXPECT_EQ(parse_ok(shallow).text, "nine deep\r\n");  // no closing boundary: the line end stays
}

// The text comes first and is therefore reached before the bound. The 6,000 small parts must
// outnumber BodyLimits::max_parts, or the test would not touch the limit; raise the count if that
// constant grows.
TEST(MessageBody, PartCountIsBounded) {
  std::string raw = "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
  for (int i = 0; i < 6'000; ++i) raw += "--m\r\nContent-Type: application/x-a\r\n\r\nx\r\n";
  raw += "--m--\r\n";
  const MessageBody body = parse_ok(raw);
  EXPECT_EQ(body.text, "body");
  // The root and the text take two of the walked parts.
  EXPECT_EQ(body.attachments.size(), BodyLimits::max_parts - 2);
  // Indexes start at 0, so the last one is one less than the number of attachments.
  EXPECT_EQ(body.attachments.back().index, BodyLimits::max_parts - 3);
}

// One mebibyte encodes to 1,398,104 letters, so inlining 120 references would make about 168
// million. The large image stays referenced, but that must not end the work: the small one after
// it is still inlined.
TEST(MessageBody, ManyReferencesToALargeImageAreNotMultiplied) {
  const std::string image(1024 * 1024, 'x');
  std::string html = "<html><body>";
  for (int i = 0; i < 120; ++i) html += "<img src=\"cid:big\">";
  html += "<img src=\"cid:small\"></body></html>";
  const std::string raw =
      "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n" + html +
      "\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <big>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      core::base64::encode(image) +
      "\r\n--r\r\nContent-Type: image/gif\r\nContent-ID: <small>\r\n\r\nGIF\r\n--r--\r\n";
  const MessageBody body = parse_ok(raw);
  ASSERT_TRUE(body.html);
  EXPECT_NE(body.html->find("cid:big"), std::string::npos);
  EXPECT_NE(body.html->find("data:image/gif;base64,R0lG"), std::string::npos);
  EXPECT_LT(body.html->size(), BodyLimits::max_html_bytes);
}

// Inlining may grow the html to the raw size plus the margin, no further: an image whose references would take
// it past stays referenced. A padding header moves the bound by single bytes without changing the html.
TEST(MessageBody, InliningStopsAtTheRawSizePlusTheMargin) {
  // 48 KiB divides by three, so the encoding is exactly 65,536 letters without padding, which
  // keeps the size sums below simple.
  const std::string image(48 * 1024, '\x7f');
  const std::string url = "data:image/png;base64," + core::base64::encode(image);
  const std::string ref = "<img src=\"cid:i\">";
  // Builds a message with the given number of references. Each byte of pad makes the raw message
  // one byte longer and so raises the bound by one, while the html stays the same.
  const auto message = [&](std::size_t refs, std::size_t pad) {
    std::string html = "<p>";
    for (std::size_t i = 0; i < refs; ++i) html += ref;
    html += "</p>";
    return "X-Pad: " + std::string(pad, 'p') + "\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
           "--r\r\nContent-Type: text/html\r\n\r\n" + html +
           "\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <i>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           core::base64::encode(image) + "\r\n--r--\r\n";
  };
  // Enough references that inlining all of them passes the margin, and the pad that puts the bound exactly there.
  const std::size_t refs = BodyLimits::inline_margin_bytes / (url.size() - 5) + 2;
  // The 3 and the 4 are the lengths of "<p>" and "</p>"; between them each reference has its
  // "cid:i" exchanged for the full URL.
  const std::size_t inlined = 3 + refs * (ref.size() - 5 + url.size()) + 4;
  const std::size_t raw_without_pad = message(refs, 0).size();
  // Guards the subtraction that follows: the sizes are unsigned and would wrap to a huge pad. It
  // also ensures that pad is at least 1, which pad - 1 in the second case needs.
  ASSERT_GT(inlined, raw_without_pad + BodyLimits::inline_margin_bytes);
  const std::size_t pad = inlined - raw_without_pad - BodyLimits::inline_margin_bytes;

  const auto count = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  struct Case {
    std::size_t pad;
    std::size_t inlined_refs;
  };
  // With pad the fully inlined html equals the bound and is allowed. One byte less and none of the
  // references is replaced, not just the last one: an image is inlined for all its references or
  // not at all.
  for (const Case c : {Case{pad, refs}, Case{pad - 1, 0}}) {
    const std::string raw = message(refs, c.pad);
    const MessageBody body = parse_ok(raw);
    ASSERT_TRUE(body.html);
    EXPECT_LE(body.html->size(), raw.size() + BodyLimits::inline_margin_bytes) << c.pad;
    EXPECT_EQ(count(*body.html, url), c.inlined_refs) << c.pad;
    // Base64 has no colon, so an inlined URL cannot contain "cid:i" and the count sees only the
    // references left in place.
    EXPECT_EQ(count(*body.html, "cid:i"), refs - c.inlined_refs) << c.pad;
  }
}

// The generator starts from a fixed number, so each run sees the same bytes and a failure can be
// repeated. The arithmetic is on an unsigned type, where overflow wraps by definition.
TEST(MessageBody, BinaryGarbageNeverFails) {
  std::string raw;
  std::uint32_t x = 12345;
  for (int i = 0; i < 200'000; ++i) {
    x = x * 1103515245 + 12345;
    // The top byte is used because the low bits of this kind of generator repeat after short
    // periods.
    raw += static_cast<char>(x >> 24);
  }
  auto body = parse_message_body(1, raw);
  ASSERT_TRUE(body.ok());
  // Writing the JSON is part of the check: whatever the parser made of the garbage must still be
  // text that the writer accepts.
  EXPECT_FALSE(dump_json(message_body_json(*body)).empty());
}

}  // namespace
}  // namespace pelory::parser
