// UTF-8 checks and repairs: overlong forms, surrogates, code points past U+10FFFF, cut-short sequences and NUL.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/utf8.h"

namespace pelory::core {
namespace {

// Bytes that begin a valid sequence and are then cut short are replaced together: E2 82 before an
// "x" gives one U+FFFD. Bytes that cannot begin one, as in C0 AF, are replaced singly. NUL is
// replaced too.
TEST(Utf8, RepairReplacesEachMaximalSubpart) {
  struct Case {
    // Some literals are split in two because a hex escape takes in all hex digits that follow:
    // \x9F and "e" in one literal would be a single escape.
    std::string_view in, out;
  } cases[] = {
      {"plain", "plain"},
      {"gr\xC3\xBC\xC3\x9F" "e", "grüße"},
      {"\xFF", "\uFFFD"},
      {"a\xC3", "a\uFFFD"},                         // truncated two-byte sequence
      {"\xE2\x82" "x", "\uFFFDx"},                  // truncated three-byte sequence: one U+FFFD
      {"\xF0\x9F\x98", "\uFFFD"},                   // truncated four-byte sequence: one U+FFFD
      {"\xC0\xAF", "\uFFFD\uFFFD"},                 // overlong: each byte on its own
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},       // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\x80", "\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", "\U0001F600"},
      {std::string_view("a\0b", 3), "a\uFFFDb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_repair(c.in), c.out);
    // Ties the two functions together: a text is clean exactly when the repair would leave it
    // unchanged.
    EXPECT_EQ(utf8_clean(c.in), c.in == c.out);
  }
}

// Here a cut-short sequence is not taken as a unit: E2 82 at the end gives two replacements, where
// utf8_repair gives one.
TEST(Utf8, EveryMalformedByteBecomesOneReplacement) {
  const std::string R = "\xef\xbf\xbd";
  struct Row {
    std::string in, out;
  };
  // In the last row just the E2 is replaced; the "(" that broke the sequence is kept as text.
  const Row rows[] = {
      {"plain", "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // 2, 3 and 4 bytes
      {"\xc0\xaf", R + R},                                                              // overlong
      {"\xe0\x80\xaf", R + R + R},                                                      // overlong
      {"\xed\xa0\x80", R + R + R},                                                      // surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},                                              // above U+10FFFF
      {"\xf5\x80", R + R},
      {"a\xe2\x82", "a" + R + R},  // cut short
      {"\xe2(b", R + "(b"},
  };
  for (const Row& r : rows) EXPECT_EQ(utf8_lossy(r.in), r.out) << r.in;
}

// The index is the byte offset of the first break, and the count is how many bytes could still
// have begun a character. F0 9F 28 gives 2, as 28 cannot continue F0 9F. Text that ends inside a
// sequence is called incomplete instead. NUL is valid here.
TEST(Utf8, NamesWhereTheBytesBreak) {
  const std::pair<std::string, const char*> cases[] = {
      {"plain ascii", nullptr},
      {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93 \xf0\x9f\x98\x80", nullptr},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},           // overlong NUL
      {"x\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},      // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // above U+10FFFF
      {"\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf0\x9f\x28\x80", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {std::string("nul \0 inside", 12), nullptr},
  };
  for (const auto& [input, description] : cases) {
    // No value means valid text, which the table writes as a null description.
    auto err = utf8_error(input);
    if (!description)
      EXPECT_FALSE(err) << input << ": " << *err;
    else
      EXPECT_EQ(err.value_or("(valid)"), description) << input;
  }
}

TEST(Utf8, CleanWithNulAllowedRefusesMalformedSequences) {
  EXPECT_TRUE(utf8_clean("plain \u00e9\u20ac\U0001F600", Utf8Nul::allowed));
  EXPECT_FALSE(utf8_clean("\xc3", Utf8Nul::allowed));            // cut short
  EXPECT_FALSE(utf8_clean("\xc0\xaf", Utf8Nul::allowed));        // overlong
  EXPECT_FALSE(utf8_clean("\xed\xa0\x80", Utf8Nul::allowed));    // a surrogate
  EXPECT_FALSE(utf8_clean("ab\xfe", Utf8Nul::allowed));
  // The explicit length of 3 carries the view past the NUL; built from the bare literal, it would
  // end after the "a".
  EXPECT_TRUE(utf8_clean(std::string_view("a\0b", 3), Utf8Nul::allowed));
  EXPECT_FALSE(utf8_clean(std::string_view("a\0b", 3)));  // NUL is ill-formed unless allowed
}

}  // namespace
}  // namespace pelory::core
