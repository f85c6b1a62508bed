// The notation of the command log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_notation.h"

namespace pelory::log {
namespace {

TEST(LogNotation, QuotedTextsListsAndOptionals) {
  EXPECT_EQ(quote("say \"hi\"\\\n"), R"("say \"hi\"\\\n")");
  // The literal has eight bytes of its own; the length of 9 takes in its terminating NUL. Control
  // characters without a short escape appear as their hex code in braces.
  EXPECT_EQ(quote(std::string("x\ny\r\tz\x01\x7f", 9)), R"("x\ny\r\tz\u{1}\u{7f}\0")");  // the last is NUL
  EXPECT_EQ(quoted_list(std::vector<std::string>{}), "[]");
  EXPECT_EQ(quoted_list(std::vector<std::string>{"a@x.test", "B <b@x.test>"}), R"(["a@x.test", "B <b@x.test>"])");
  // The backslash of a flag is doubled like any other, while the dollar sign stays as it is.
  EXPECT_EQ(quoted_list(std::vector<std::string>{"\\Seen", "$Junk"}), R"(["\\Seen", "$Junk"])");
  EXPECT_EQ(number_list(std::vector<std::uint32_t>{12, 15}), "[12, 15]");
  EXPECT_EQ(number_list(std::vector<std::uint32_t>{}), "[]");
  // The wrapper keeps a missing value apart from a quoted text that reads "None".
  EXPECT_EQ(optional_quoted(std::string("2.0.0 Ok")), R"(Some("2.0.0 Ok"))");
  EXPECT_EQ(optional_quoted(std::nullopt), "None");
  EXPECT_EQ(optional_bool(false), "Some(false)");
  EXPECT_EQ(optional_bool(std::nullopt), "None");
}

}  // namespace
}  // namespace pelory::log
