// What imap_save_attachment writes for an attached message: its raw text, cut from the outer bytes. These rows
// hold the shapes a saved .eml must keep byte for byte, including those a rewrite by the MIME library would
// change (an epilogue's line end, line ends that differ from the outer message's).
#include <gtest/gtest.h>

#include "parser/body.h"

namespace pelory::parser {
namespace {

std::string outer_with(const std::string& inner) {
  return "Subject: outer\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\n"
         "Content-Type: text/plain\r\n\r\nhi\r\n--o\r\nContent-Type: message/rfc822\r\n\r\n" +
         inner + "\r\n--o--\r\n";
}

void expect_saved_as_is(const std::vector<std::string>& inners) {
  for (const std::string& inner : inners) {
    SCOPED_TRACE(inner);
    auto saved = attachment_content(outer_with(inner), 0);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved.value(), inner);
    auto body = parse_message_body(1, outer_with(inner));
    ASSERT_TRUE(body.ok());
    ASSERT_EQ(body->attachments.size(), 1u);
    EXPECT_EQ(body->attachments[0].size, inner.size());
    EXPECT_EQ(body->attachments[0].content_type, "message/rfc822");
  }
}

TEST(AttachedMessage, SavedAsItsRawText) {
  expect_saved_as_is({
      "From: x@example.test\r\nX-A:no-space\r\nSubject:  two  spaces \r\n\r\nbody\r\n",
      "From: x@example.test\r\nSubject: folded\r\n  continued\r\n\r\nbody\r\n",
      "From: x@example.test\r\n\r\n\r\n\r\nblank lines\r\n\r\n",
  });
}

TEST(AttachedMessage, MultipartEpilogueKeepsItsLineEnd) {
  // Written back as "epilogue\n".
  expect_saved_as_is({"From: x@example.test\r\nContent-Type: multipart/mixed; boundary=in\r\n\r\npreamble\r\n"
                      "--in\r\n\r\npart\r\n--in--\r\nepilogue\r\n"});
}

TEST(AttachedMessage, MixedLineEndsStayMixed) {
  // Written back with the outer message's line ends (CR LF here) everywhere.
  expect_saved_as_is({"From: x@example.test\r\nSubject: mixed\n\r\nline\nother\r\n",
                      "From: x@example.test\nSubject: LF throughout\n\nbody\n"});
}

}  // namespace
}  // namespace pelory::parser
