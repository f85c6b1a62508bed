// Random tokens, URL-safe Base64 and the verifier's challenge in both of its spellings.
#include <gtest/gtest.h>

#include <set>

#include "core/base64.h"
#include "loopback/pkce.h"

namespace pelory::loopback {
namespace {

TEST(RandomToken, LengthsAlphabetAndFreshness) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string v = random_token(32), s = random_token(16);
    EXPECT_EQ(v.size(), 43u);
    EXPECT_EQ(s.size(), 22u);
    EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Pkce, ChallengeIsUnpaddedUrlSafeSha256) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(pkce_challenge(random_token(32)).size(), 43u);
}

TEST(Pkce, HexChallengeIsTheSameDigestInLowerCaseHex) {
  // SHA-256 of the text "abc": the verifier's characters are hashed, not the bytes they encode.
  EXPECT_EQ(pkce_challenge("abc", ChallengeDigits::LowerHex),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string v = random_token(32);
  const std::string hex = pkce_challenge(v, ChallengeDigits::LowerHex);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string digest;
  for (std::size_t i = 0; i < hex.size(); i += 2) digest += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  EXPECT_EQ(core::base64::encode_url(digest), pkce_challenge(v));
}


}  // namespace
}  // namespace pelory::loopback
