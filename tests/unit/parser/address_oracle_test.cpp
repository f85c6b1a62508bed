// The direct split of plain address lists must read every list exactly as GMime does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parser/gmime_support.h"

namespace pelory::parser {

// This has to stay outside the unnamed namespace: GoogleTest finds it by argument-dependent lookup
// in the namespace of ParsedAddress. It prints a missing part as null and an empty one as "",
// because the two compare as different.
void PrintTo(const ParsedAddress& a, std::ostream* os) {
  *os << "{" << (a.name ? "\"" + *a.name + "\"" : "null") << ", " << (a.addr ? "\"" + *a.addr + "\"" : "null") << "}";
}

namespace {

TEST(PlainAddressList, AgreesWithGMime) {
  // The names run from plain atoms to quoted phrases and encoded words, among them a broken word,
  // an unknown charset and a language tag, so plain and difficult entries get mixed within one
  // list.
  const std::vector<std::string> names = {"",         "Alice",         "Support Team", "J. Smith", "O'Brien",
                                          "Mr. X Y",  "UPPER lower",   "a+b",          "{curly}",  "x=y",
                                          "What?",    "Dept. of Work", "n0 d1g1ts",    "~tilde~",  "under_score",
                                          // quoted phrases, commas and specials inside
                                          "\"Doe, John\"", "\"  padded  \"", "\"\"", "\"a <b> c; d: (e)\"",
                                          "\"O'Neil @ Work\"", "\"in  side\"", "\"tab\there\"",
                                          // encoded words: charsets, adjacent words, words mixed with atoms
                                          "=?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?=", "=?ISO-8859-1?Q?Bj=F6rn_S=E4ll?=",
                                          "=?windows-1252?Q?Fran=E7ois?=", "=?koi8-r?B?8NLJ18XU?=",
                                          "=?utf-8?q?J=C3=BC?= =?utf-8?q?rgen?=", "Herr =?iso-8859-15?q?M=FCller?= Jr.",
                                          "=?utf-8?q?Comma=2C_Inside?=", "=?utf-8?q?broken", "=?x-unknown?q?abc?=",
                                          "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "=?utf-8*en?q?lang?="};
  const std::vector<std::string> addrs = {"a@b",
                                          "alice@example.test",
                                          "First.Last@Example.COM",
                                          "a+tag@sub.domain.example",
                                          "x_y-z@xn--bcher-kva.example",
                                          "{weird}@x.y",
                                          "o'brien@ie.example",
                                          "q=p?r@x.example"};
  // The fixed seed makes each run build the same 2000 lists, as the standard fixes this
  // generator's output. Plain remainders keep that true across standard libraries, which
  // distributions would not.
  std::mt19937 rng(7);
  for (int n = 0; n < 2000; ++n) {
    std::string list;
    const int count = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) {
      // Two separators in three are a comma and a blank; the rest are split evenly between a bare
      // comma and one with blanks on both sides.
      if (i) list += rng() % 3 ? ", " : (rng() % 2 ? "," : " ,  ");
      const std::string& name = names[rng() % names.size()];
      const std::string& addr = addrs[rng() % addrs.size()];
      // The forms are a bare address, one in brackets, and a name before the brackets. With the
      // empty name the third form comes out the same as the second.
      switch (rng() % 3) {
        case 0: list += addr; break;
        case 1: list += "<" + addr + ">"; break;
        default: list += (name.empty() ? "" : name + " ") + "<" + addr + ">"; break;
      }
    }
    if (rng() % 5 == 0) list = "  " + list + " ";
    // The comma at the end leaves an empty last entry, which both readers must treat alike. It is
    // added after the padding, so a list can also end in a blank, a comma and a blank.
    if (rng() % 7 == 0) list += ", ";
    EXPECT_EQ(parse_address_list(list), parse_address_list_gmime(list)) << list;
  }
}

// Equality with GMime's reading is what is checked here, not which path produced it. The list
// covers comments, groups, folding blanks, domain literals, raw UTF-8, and unbalanced quotes and
// brackets.
TEST(PlainAddressList, AnythingElseGoesToGMime) {
  // Forms the direct split must not take: each one parses as GMime reads it.
  for (std::string list : {"\"Doe, John\" <j@x.y>", "a@x.y (Comment)", "Team: a@x.y;", "=?utf-8?q?J=C3=BC?= <j@x>",
                           "Name<a@x.y>", "a@x.y\t, b@x.y", "a..b@x.y", "Name", "foo bar", "<a@x.y> trailing",
                           "a@[192.0.2.1]", "Müller <m@x.de>", "Two  Blanks <t@x.y>", "\"esc\\\"aped\" <e@x.y>",
                           "\"unterminated <u@x.y>", "a@x.y, \"Doe, J\" <j@x.y>, Team:;", "=?utf-8?q?x?=@y.z",
                           "<a@x.y> <b@x.y>", "Name <a@x.y>>", "<<a@x.y>"})
    EXPECT_EQ(parse_address_list(list), parse_address_list_gmime(list)) << list;
}

}  // namespace
}  // namespace pelory::parser
