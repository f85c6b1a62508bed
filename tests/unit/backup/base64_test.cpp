/*
 * Runs utf8_error over valid and broken byte strings and compares its message, including the byte
 * count and index, with the expected text. A nullptr description means the input is valid and no
 * error may come back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/utf8.h"

using namespace pelory::backup;

namespace {
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(Utf8, NamesWhereTheBytesBreak) {
  // In F0 9F 28 80 the first two bytes begin a valid sequence and 28 breaks it, hence 2 bytes from
  // index 0. Input that ends inside a sequence, as E2 82 after "ok", is called incomplete instead.
  // The explicit length 12 keeps the text after the embedded NUL.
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
    auto err = utf8_error(input);
    if (!description)
      EXPECT_FALSE(err) << input << ": " << *err;
    else
      EXPECT_EQ(err.value_or("(valid)"), description) << input;
  }
}
