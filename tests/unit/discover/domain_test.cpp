/*
 * Checks domain normalisation and blank trimming by feeding in literal inputs and comparing whole
 * results. One table drives normalise_domain: a row holds an input and either the cleaned name or
 * nullopt for a refusal. trim_space is tested on its own, with Unicode blanks at the ends, a blank
 * inside, and a byte that is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include "discover/domain.h"

namespace pelory::discover {
namespace {

struct DomainCase {
  std::string input;
  std::optional<std::string> expected;
};

TEST(NormaliseDomain, Table) {
  const std::string label63(63, 'a');
  // 4 labels of 63 bytes with 3 dots: 255 bytes; trimmed to 253 and 254 below.
  std::string len253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  std::string len254 = label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b');
  // Three labels of 63 plus three dots make 192 bytes, so tails of 61 and 62 land on 253, the
  // longest length accepted, and 254, the first refused. Asserting the sizes first keeps a
  // miscounted literal from moving that boundary unnoticed.
  ASSERT_EQ(len253.size(), 253u);
  ASSERT_EQ(len254.size(), 254u);
  const std::vector<DomainCase> cases = {
      {"example.com", "example.com"},
      {"  Example.COM. ", "example.com"},
      {"example.com..", "example.com"},
      {"\t\u00a0mail.Example.org\u3000", "mail.example.org"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"a-b.c0", "a-b.c0"},
      {"127.0.0.1", "127.0.0.1"},
      {label63 + ".com", label63 + ".com"},
      {len253, len253},
      {len254, std::nullopt},
      {std::string(64, 'a') + ".com", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"example..com", std::nullopt},
      {".example.com", std::nullopt},
      {"-example.com", std::nullopt},
      {"example-.com", std::nullopt},
      {"exa_mple.com", std::nullopt},
      {"exa mple.com", std::nullopt},
      {"b\xc3\xbc" "cher.example", std::nullopt},
      {"%EMAILDOMAIN%", std::nullopt},
      {"mail.%EMAILDOMAIN%", std::nullopt},
  };
  // The brackets make leading and trailing blanks visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(normalise_domain(c.input), c.expected) << "input: [" << c.input << "]";
}

TEST(TrimSpace, UnicodeBlanksBothEnds) {
  EXPECT_EQ(trim_space("\u2003 imap.example.com\r\n\u00a0"), "imap.example.com");
  EXPECT_EQ(trim_space("a b"), "a b");
  EXPECT_EQ(trim_space("\u00e9"), "\u00e9");  // a non-blank two-byte character is kept whole
  EXPECT_EQ(trim_space("\xff"), "\xff");      // a stray byte is not a blank
}

}  // namespace
}  // namespace pelory::discover
