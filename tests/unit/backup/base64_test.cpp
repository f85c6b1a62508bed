#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/base64.h"
#include "backup/utf8.h"

using namespace pelory::backup;

namespace {
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(Base64, EncodesRfc4648VectorsAndDecodesThemBack) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"}};
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(bytes(plain)), encoded) << plain;
    auto back = base64_decode(encoded);
    ASSERT_FALSE(failed(back)) << encoded;
    EXPECT_EQ(std::get<0>(back), bytes(plain)) << encoded;
  }
}

TEST(Base64, AcceptsOnlyTheCanonicalPaddedForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zg", "Invalid padding"},                   // padding left out
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},                  // too little
      {"Zm8==", "Invalid padding"},                // too much
      {"Zm9v====", "Invalid padding"},
      {"Zm9vY", "Invalid input length."},          // no byte count gives 5 symbols
      {"Zh==", "Invalid last symbol 104, offset 1."},  // bits after the data are not zero
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {" Zg==", "Invalid symbol 32, offset 0."},   // white space
      {"Zg==\n", "Invalid symbol 10, offset 4."},  // anything after the padding
      {"Z-g=", "Invalid symbol 45, offset 1."},    // URL-safe alphabet
      {"Zg=a", "Invalid symbol 61, offset 2."},    // padding in the middle
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
  };
  for (auto [input, description] : cases) {
    auto r = base64_decode(input);
    ASSERT_TRUE(failed(r)) << input;
    EXPECT_EQ(std::get<Failure>(r).text, description) << input;
  }
}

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
    auto err = utf8_error(input);
    if (!description)
      EXPECT_FALSE(err) << input << ": " << *err;
    else
      EXPECT_EQ(err.value_or("(valid)"), description) << input;
  }
}
