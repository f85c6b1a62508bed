// The JSON the listing commands answer: key order, value shapes, and bytes that are not UTF-8.
#include <gtest/gtest.h>

#include "parser/summary.h"

namespace pelory::parser {
namespace {

TEST(SummaryJson, KeyOrderAndShapes) {
  MessageSummary s;
  s.uid = 4294967295u;
  s.subject = "Hi \"there\"";
  s.to = {"a@x", ""};
  s.date = -1;
  s.flags = {"Seen"};
  s.is_bulk = true;
  s.message_id = "m@x";
  s.references = {"r1@x", "r2@x"};
  EXPECT_EQ(dump_json(summary_to_json(s)),
            R"({"uid":4294967295,"subject":"Hi \"there\"","from":null,"to":["a@x",""],"cc":[],"date":-1,)"
            R"("snippet":null,"flags":["Seen"],"hasAttachments":false,"isBulk":true,"isAuto":false,)"
            R"("messageId":"m@x","inReplyTo":"","references":["r1@x","r2@x"]})");
}

TEST(SummaryJson, ListWriter) {
  EXPECT_EQ(summaries_json({}), "[]");
  MessageSummary a, b;
  a.uid = 1;
  b.uid = 2;
  b.date = 1751382000;
  const std::string text = summaries_json({a, b});
  EXPECT_EQ(text.front(), '[');
  EXPECT_NE(text.find(R"("references":[]},{"uid":2,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("date":1751382000)"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);  // no white space between tokens
}

TEST(SummaryJson, BadBytesNeverThrow) {
  // A record filled by hand with a lone 0xFF: the writer replaces it rather than throwing.
  MessageSummary s;
  s.subject = "bad \xFF byte";
  std::string text;
  ASSERT_NO_THROW(text = dump_json(summary_to_json(s)));
  EXPECT_NE(text.find("bad \uFFFD byte"), std::string::npos);

  // Through the whole path: the header's own byte is repaired before it reaches the writer.
  ASSERT_NO_THROW(text = summary_json_from_block("Subject: \xFF\r\nFrom: \xFF <a@x>\r\nMessage-ID: <\xFF@x>\r\n"));
  EXPECT_EQ(text,
            "{\"uid\":0,\"subject\":\"\uFFFD\",\"from\":\"\uFFFD <a@x>\",\"to\":[],\"cc\":[],\"date\":null,"
            "\"snippet\":null,\"flags\":[],\"hasAttachments\":false,\"isBulk\":false,\"isAuto\":false,"
            "\"messageId\":\"\uFFFD@x\",\"inReplyTo\":\"\",\"references\":[]}");
  EXPECT_NO_THROW(summary_json_from_block(std::string_view("\xFF\xFE\x00\x01", 4)));
  EXPECT_NO_THROW(summary_json_from_block(""));
}

}  // namespace
}  // namespace pelory::parser
