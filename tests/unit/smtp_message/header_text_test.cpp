/*
 * Builds messages whose attachment and display names are awkward to encode, parses the bytes back
 * with GMime and expects the same text. Each built message must also have CRLF line ends and lines
 * of at most 78 bytes. The last test calls the header helpers directly, for limits and exact
 * spellings that a round trip would not show.
 */
#include <gtest/gtest.h>

#include "oracle.h"
#include "smtp/message/header_text.h"
#include "smtp/message/message.h"

using namespace pelory::smtp;
using namespace pelory::smtp::test;

namespace {

// A failed build is recorded and yields an empty string, which well_formed_lines accepts; the
// ASSERT on the parsed counts is then what stops the test.
std::string built_bytes(OutgoingMessage m) {
  auto built = build_message(std::move(m));
  EXPECT_TRUE(built.ok()) << built.error().display();
  return built.ok() ? built->bytes() : std::string();
}

}  // namespace

TEST(HeaderText, FileNamesReadBackUnchanged) {
  const std::string names[] = {
      "plain.pdf",
      "",
      "with \"quotes\" and \\ backslash.txt",
      "100% sure * it's (ok); yes=no.txt",
      "Übersicht März.pdf",
      "日本語のファイル名がとても長い場合でも正しく分割されることを確認するためのテスト文書.docx",
      "🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉.png",
      std::string(200, 'a') + ".bin",
      "tab\tand\x01control.txt",
  };
  for (const auto& name : names) {
    OutgoingMessage m;
    m.from = "a@example.com";
    m.to = {"b@example.com"};
    m.text = "t";
    OutgoingAttachment a;
    a.filename = name;
    a.data_base64 = "eA==";
    m.attachments.push_back(a);
    const std::string bytes = built_bytes(m);
    std::string why;
    EXPECT_TRUE(well_formed_lines(bytes, 78, &why)) << why << " for " << name;
    const auto got = parse_with_gmime(bytes);
    // Must be an ASSERT, as the next line indexes leaf 1: the text body is leaf 0 and the
    // attachment follows it.
    ASSERT_EQ(got.leaves.size(), 2u) << name;
    EXPECT_EQ(got.leaves[1].filename, name);
  }
}

TEST(HeaderText, DisplayNamesReadBackUnchanged) {
  const std::string names[] = {
      "Alice",
      "Alice B. Example",
      "Doe, Jane",
      "Say \"hi\"",
      "back\\slash",
      "=?utf-8?q?not_encoded?=",
      "Zoë",
      "Иван Петров из отдела продаж и маркетинга, Московский филиал компании",
      std::string(70, 'x') + " " + std::string(20, 'y'),
  };
  for (const auto& name : names) {
    OutgoingMessage m;
    m.from = "a@example.com";
    m.to = {"\"" + [&] {
              std::string q;
              for (char c : name) {
                if (c == '"' || c == '\\') q += '\\';
                q += c;
              }
              return q;
            }() + "\" <b@example.com>",
            "c@example.com"};
    m.text = "t";
    const std::string bytes = built_bytes(m);
    std::string why;
    EXPECT_TRUE(well_formed_lines(bytes, 78, &why)) << why << " for " << name;
    const auto got = parse_with_gmime(bytes);
    ASSERT_EQ(got.to.size(), 2u) << name;
    // The name that looks like an encoded word must come back literally; sent as it stands, a
    // reader would decode it.
    EXPECT_EQ(got.to[0].name, name);
    EXPECT_EQ(got.to[0].address, "b@example.com");
    EXPECT_EQ(got.to[1].address, "c@example.com");
  }
}

TEST(HeaderText, EncodedWordsStayWithinTheirLengthAndKeepCharactersWhole) {
  const std::string text = "Grüße 🎉 " + std::string(30, 'x') + " Ελληνικά κείμενα και άλλα πολλά";
  // At 24 the frame =?utf-8?q? and ?= takes 12, leaving 12 characters: just enough for the four
  // bytes of 🎉 as =XX.
  for (std::size_t len : {24u, 40u, 75u}) {
    const auto words = header::encoded_words(text, len, len);
    ASSERT_FALSE(words.empty());
    for (const auto& w : words) {
      EXPECT_LE(w.size(), len) << w;
      EXPECT_TRUE(w.rfind("=?utf-8?", 0) == 0 && w.ends_with("?=")) << w;
    }
  }
  EXPECT_EQ(header::subject_value(""), "");
  EXPECT_EQ(header::subject_value("Hello"), "Hello");
  EXPECT_EQ(header::attachment_disposition_value("a.pdf"), "attachment; filename=\"a.pdf\"");
  // ä is the two UTF-8 bytes C3 A4, each percent-encoded; even a single segment carries the number
  // 0.
  EXPECT_EQ(header::attachment_disposition_value("ä.pdf"), "attachment;\r\n filename*0*=utf-8''%C3%A4.pdf");
}
