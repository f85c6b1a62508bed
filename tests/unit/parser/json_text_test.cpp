// The direct JSON writer against nlohmann's dump with the replace handler, which it stands in for.
#include "parser/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelory::parser {
namespace {

std::string by_nlohmann(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonText, StringsAsNlohmannDumpsThem) {
  const std::string cases[] = {
      "",
      "plain text that runs past one eight-byte word",
      std::string("quote \" backslash \\ slash / nul \0 del \x7f", 40),
      "\b\f\n\r\t\x01\x1f",
      "Grüße € 📧 \u2028\u2029",
      "a\xff" "b",               // a byte that starts nothing
      "\xe2\x82",                // cut short at the end
      "\xe2\x82x\xf0\x9f\x93",   // cut short before ASCII, then at the end
      "\xc0\xaf\xed\xa0\x80",    // overlong, surrogate
      "12345678\"12345678\\1234567\xc3\xa9",  // specials at and across word boundaries
  };
  for (const std::string& text : cases) {
    std::string out;
    append_json_string(out, std::string_view(text));
    EXPECT_EQ(out, by_nlohmann(text)) << testing::PrintToString(text);
  }
}

TEST(JsonText, PiecesJoinToTheWholeString) {
  const std::vector<std::string> pieces = {"<p class=\"x\">", "Grüße", "\n</p>", "\xff"};
  std::string joined, whole;
  for (const std::string& p : pieces) whole += p;
  joined = "\"";
  for (const std::string& p : pieces) append_json_string_content(joined, p);
  joined += '"';
  EXPECT_EQ(joined, by_nlohmann(whole));
  std::string lists;
  append_json_strings(lists, {"a", "\"b\""});
  append_json_string(lists, std::optional<std::string>());
  EXPECT_EQ(lists, R"(["a","\"b\""]null)");
}

}  // namespace
}  // namespace pelory::parser
