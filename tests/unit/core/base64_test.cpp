#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"

namespace pelory::core {
namespace {

TEST(Base64, DecodesCanonicalFormsOnly) {
  const std::pair<const char*, const char*> good[] = {
      {"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},          {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"}};
  for (auto [text, plain] : good) {
    auto r = base64::decode(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, plain) << text;
    EXPECT_EQ(base64::encode(std::string_view(plain)), text);
  }
  const std::pair<const char*, const char*> bad[] = {
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vY===", "Invalid input length: 5"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {" Zg==", "Invalid symbol 32, offset 0."},
      {"Zm9v\r\nZm9v", "Invalid symbol 13, offset 4."},
      {"Zg==\n", "Invalid symbol 10, offset 4."},
      {"Z-g=", "Invalid symbol 45, offset 1."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
  };
  for (auto [text, why] : bad) {
    auto r = base64::decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().text(), why) << text;
  }
  // An invalid symbol deep in a long input is found at its offset, past the first decoded chunks.
  std::string long_text(200000, 'A');
  long_text[150001] = '*';
  EXPECT_EQ(base64::decode(long_text).error().text(), "Invalid symbol 42, offset 150001.");
}

TEST(Base64, CanonicalLengthWithoutLineBreaks) {
  // The SIMD pass takes 16 bytes a step: the long rows put a fault past the first block.
  const std::string line(76, 'A');
  const std::pair<std::string, std::optional<std::size_t>> rows[] = {
      {"", 0},
      {"Zm9v", 4},
      {"Zm9v\r\nZg==", 8},
      {"Zm9v\nZm8=\r\n", 8},
      {line + "\r\n" + line + "\r\n", 152},
      {"Zg", std::nullopt},            // padding the length needs is missing
      {"Zh==", std::nullopt},          // bits set past the last byte
      {"Zg==Zg==", std::nullopt},      // data after the padding
      {"Zm9v Zm9v", std::nullopt},     // white space other than line breaks
      {line + "-" + line, std::nullopt},  // the URL-safe alphabet
      {line + "\xc3\xa9", std::nullopt},
  };
  for (const auto& [text, length] : rows) EXPECT_EQ(base64::canonical_length_without_breaks(text), length) << text;
}

TEST(Base64, StreamsLargeInputsInChunks) {
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
  bytes.resize(bytes.size() - 1);  // a final partial quantum
  const std::string text = base64::encode(bytes);
  std::string back;
  std::size_t chunks = 0;
  EXPECT_FALSE(base64::decode_into(text, [&](std::string_view c) {
                 back.append(c);
                 ++chunks;
                 return true;
               }).has_value());
  EXPECT_EQ(back, bytes);
  EXPECT_GT(chunks, 2u);

  // A consumer that has seen enough still gets every error of the rest of the text.
  std::string broken = text;
  broken[broken.size() - 100] = '.';
  std::size_t seen = 0;
  EXPECT_EQ(base64::decode_into(broken, [&](std::string_view c) {
              seen += c.size();
              return false;
            }),
            "Invalid symbol 46, offset " + std::to_string(broken.size() - 100) + ".");
  EXPECT_LT(seen, bytes.size() / 4);
  broken = text.substr(0, text.size() - 1);
  EXPECT_EQ(base64::decode_into(broken, [](std::string_view) { return false; }), "Invalid padding");
}

TEST(Base64, EncodesByteSpansAsText) {
  const std::vector<std::uint8_t> bytes{'f', 'o', 'o', 'b'};
  EXPECT_EQ(base64::encode(std::span<const std::uint8_t>(bytes)), "Zm9vYg==");
}

TEST(Base64Url, RoundTripsAndRefusesOtherAlphabets) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "\xff\xfe\xfd"})
    EXPECT_EQ(base64::decode_url(base64::encode_url(s)), s);
  EXPECT_EQ(base64::encode_url("\xfb\xff"), "-_8");
  EXPECT_EQ(base64::decode_url("a+b/"), std::nullopt);
  EXPECT_EQ(base64::decode_url("a"), std::nullopt);
  EXPECT_EQ(base64::decode_url("Zh"), std::nullopt);  // left-over bits that are not zero
  EXPECT_EQ(base64::decode_url(std::string("Zg\0", 3)), std::nullopt);
  EXPECT_EQ(base64::decode_url("Zg=="), std::nullopt);  // no padding in this form
}

}  // namespace
}  // namespace pelory::core
