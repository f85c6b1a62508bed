/*
 * Checks key derivation and AES-256-GCM against fixed expected outputs by calling derive_key,
 * gcm_encrypt and gcm_decrypt directly, without the sealed-blob format around them. Inputs are
 * written as hex or plain text, turned into bytes and keys by the small helpers, and results are
 * turned back into hex so that a mismatch prints readably. Two further tests pin the smallest
 * accepted salt and the refusal of input too short to hold a tag. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/sealed_blob.h"

using namespace pelory::backup;

namespace {

// Decodes whole pairs only: the loop stops before a lone last digit, so "abc" gives the single
// byte 0xab and "" gives no bytes.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Writes the high half of each byte first, in lower case, so 0x2b becomes "2b". Expected values
// are compared as text and must be lower case too.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> ascii(std::string_view s) { return {s.begin(), s.end()}; }

// The copy has no length check, so the text must not decode to more bytes than k.bytes holds. The
// keys here are 64 digits, which is 32 bytes.
Key key_of(std::string_view hex_text) {
  Key k;
  auto b = unhex(hex_text);
  std::copy(b.begin(), b.end(), k.bytes.begin());
  return k;
}

}  // namespace

// Expected keys from the reference implementation's command-line tool:
//   printf '%s' "$PASSWORD" | argon2 "$SALT" -id -t 2 -k 19456 -p 1 -l 32 -r
TEST(Argon2id, MatchesTheReferenceTool) {
  struct Case {
    const char* password;
    const char* salt;
    const char* key;
  } cases[] = {
      {"password", "somesaltsomesalt", "2b5a10d107998e07580ee5e843bde3f24120e5a3c7839c075ceac02fd4e6097c"},
      {"Gr\xc3\xbc\xc3\x9f" "e \xcf\x80", "saltsalt", "db48cc0a62e6e4ae6fead0f3f9a0e46ebe13a5fc9e4de958ce6abddf21327e4a"},
      {"correct horse battery staple", "16-byte-salt!!!!",
       "af4e04854c3f3755633790512b070d6957969e6c011c5e52f0728416f034aaf9"},
      {"x", "0123456789abcdef", "28729e5699678480ac83e85dddad58889cb0c3f174a1be42f48c2ef057e8a4ee"},
  };
  for (const auto& c : cases) {
    auto k = derive_key(c.password, ascii(c.salt));
    ASSERT_TRUE(k.ok()) << k.error().text();
    EXPECT_EQ(hex(k.value().bytes), c.key) << c.password << " / " << c.salt;
  }
}

// Pins the limit from both sides: seven bytes are refused with the exact text, eight are accepted.
TEST(Argon2id, RefusesSaltsShorterThanEightBytes) {
  auto k = derive_key("password", ascii("1234567"));
  ASSERT_TRUE(!k.ok());
  EXPECT_EQ(k.error().text(), "Salt is too short");
  EXPECT_TRUE(derive_key("password", ascii("12345678")).ok());
}

// AES-256 test cases 13-15 of McGrew & Viega's GCM paper, the ones without associated data.
TEST(AesGcm, MatchesThePublishedVectors) {
  struct Case {
    const char* key;
    const char* nonce;
    const char* plain;
    const char* sealed;  // ciphertext and tag
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
       "657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
       "a0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    Key key = key_of(c.key);
    auto nonce = unhex(c.nonce);
    auto plain = unhex(c.plain);
    std::string plain_text(plain.begin(), plain.end());
    auto sealed = gcm_encrypt(key, nonce, plain_text);
    ASSERT_FALSE(!sealed.ok());
    EXPECT_EQ(hex(sealed.value()), c.sealed);

    // Opens the published bytes, not the output of gcm_encrypt, so an error made the same way in
    // both directions can't cancel out.
    auto opened = gcm_decrypt(key, nonce, unhex(c.sealed));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain_text);

    auto tampered = unhex(c.sealed);
    // The tag is the last 16 bytes, so this changes one bit of it in each row, including the
    // first, where the empty plaintext leaves nothing but the tag.
    tampered.back() ^= 1;  // the tag
    EXPECT_FALSE(gcm_decrypt(key, nonce, tampered));
  }
}

// Fifteen bytes is one short of a tag. Decryption has to fail before it subtracts 16 from the
// length.
TEST(AesGcm, RefusesInputShorterThanTheTag) {
  Key key;
  std::vector<std::uint8_t> nonce(12);
  EXPECT_FALSE(gcm_decrypt(key, nonce, std::vector<std::uint8_t>(15)));
}
