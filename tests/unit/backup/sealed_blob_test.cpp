/*
 * Tests the backup blob from end to end: sealing text under a password into a JSON object, parsing
 * that object, and unsealing it again. Most tests seal through seal_with using a fixed salt and
 * nonce, so results repeat from run to run, while seal is used where fresh random values matter.
 * The refusal tests start from one good blob, alter it and compare the exact error text, which
 * also fixes the order of the checks. The golden tests compare against stored fixtures, so a
 * change to the format or the key derivation shows up there even if sealing and unsealing still
 * agree with each other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "backup/sealed_blob.h"

using namespace pelory::backup;
using nlohmann::ordered_json;

namespace {

// Sixteen bytes, which base64 writes as 22 symbols and "==". The nonce below has twelve bytes and
// so takes 16 symbols without padding.
const std::vector<std::uint8_t> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::vector<std::uint8_t> kNonce = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Turns a failure into text as well, so callers can compare in one step without first testing the
// result; the prefix keeps an error from passing for content.
std::string text_of(const pelory::core::Result<std::string>& o) {
  if (!o) return "FAILED: " + o.error().text();
  return o.value();
}

// The counterpart for tests that expect a refusal: if the blob opens after all, the recovered text
// appears in the failure report.
std::string failure_of(const pelory::core::Result<std::string>& o) {
  if (!o) return o.error().text();
  return "(unsealed: " + o.value() + ")";
}

// Uses EXPECT because a fatal assertion can't be used in a function that returns a value. When
// sealing fails, the caller gets the "FAILED: " text and carries on with it.
std::string sealed(std::string_view password, std::string_view plaintext, std::span<const std::uint8_t> salt = kSalt,
                   std::span<const std::uint8_t> nonce = kNonce) {
  auto o = seal_with(password, plaintext, salt, nonce);
  EXPECT_FALSE(!o.ok()) << failure_of(o);
  return text_of(o);
}

std::string b64(std::span<const std::uint8_t> b) { return pelory::core::base64::encode(b); }

// The path starts from the source folder given at build time, so the test doesn't depend on the
// working directory. Binary mode matters because one test compares the fixture byte for byte.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/backup/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char* kGoldenPassword = "golden backup password \xe2\x9c\x93";
const char* kGoldenPlaintext =
    "{\"accounts\":[{\"email\":\"j\xc3\xbcrgen@example.test\",\"imapPassword\":\"p\xc3\xa4ssw\xc3\xb6rd "
    "\xe2\x9c\x93\",\"resendApiKey\":\"re_123\"}],\"exportedAt\":1714000000}";

}  // namespace

TEST(Seal, WritesTheFixedMembersWithoutWhiteSpace) {
  auto blob = seal("pw", "hello");
  ASSERT_FALSE(!blob.ok()) << failure_of(blob);
  // The lengths follow from the sizes: a 16-byte salt gives 22 symbols and "==", a 12-byte nonce
  // gives 16, and 5 + 16 = 21 sealed bytes give 28 without padding.
  std::regex shape(
      R"(\{"version":1,"kdf":"argon2id","salt_b64":"[A-Za-z0-9+/]{22}==","nonce_b64":"[A-Za-z0-9+/]{16}",)"
      R"("ciphertext_b64":"[A-Za-z0-9+/]{28}"\})");  // 5 bytes and the 16-byte tag
  EXPECT_TRUE(std::regex_match(text_of(blob), shape)) << text_of(blob);
}

// Salt and nonce are compared separately, since two blobs would already differ if just one of them
// were fresh. Reusing a nonce under the same key would break GCM.
TEST(Seal, SameInputTwiceGivesTwoBlobsThatBothUnseal) {
  auto a = seal("pw", "the same text");
  auto b = seal("pw", "the same text");
  ASSERT_FALSE(!a.ok());
  ASSERT_FALSE(!b.ok());
  EXPECT_NE(text_of(a), text_of(b));
  auto pa = parse_blob(text_of(a)), pb = parse_blob(text_of(b));
  EXPECT_NE(pa.value().salt_b64, pb.value().salt_b64);
  EXPECT_NE(pa.value().nonce_b64, pb.value().nonce_b64);
  EXPECT_EQ(text_of(unseal("pw", text_of(a))), "the same text");
  EXPECT_EQ(text_of(unseal("pw", text_of(b))), "the same text");
}

TEST(Seal, EmptyPlaintextIsTheTagAlone) {
  auto blob = parse_blob(sealed("pw", "")).value();
  // The 16-byte tag alone takes 24 base64 symbols: 22 and "==".
  EXPECT_EQ(blob.ciphertext_b64.size(), 24u);
  EXPECT_EQ(text_of(unseal("pw", sealed("pw", ""))), "");
}

TEST(Seal, NonAsciiTextAndPasswordSurvive) {
  // The literal is split after \x9f because a hex escape takes in all the hex digits that follow,
  // and the "e" would be read as one.
  const std::string text = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad\xe6\x96\x87\n\"quoted\"";
  const std::string password = "p\xc3\xa4ss \xf0\x9f\x94\x91";
  EXPECT_EQ(text_of(unseal(password, sealed(password, text))), text);
}

TEST(Unseal, AcceptsOtherOrdersUnknownMembersAndTheArrayForm) {
  auto base = parse_blob(sealed("pw", "hello")).value();
  // ordered_json keeps insertion order, so this really is dumped with the ciphertext first; the
  // plain json type would sort the names.
  ordered_json reversed;
  reversed["ciphertext_b64"] = base.ciphertext_b64;
  reversed["nonce_b64"] = base.nonce_b64;
  reversed["salt_b64"] = base.salt_b64;
  reversed["kdf"] = base.kdf;
  reversed["version"] = base.version;

  ordered_json extra = reversed;
  extra["comment"] = "made on another machine";
  // The nested object repeats the names version and kdf. They must neither count as duplicates nor
  // replace the outer values.
  extra["nested"] = {{"version", 7}, {"kdf", {1, 2, {{"x", nullptr}}}}};
  extra["list"] = ordered_json::array({ordered_json::object(), "kdf", 3.5});

  // The array form carries no names, so the values must stand in exactly this order.
  ordered_json array = {base.version, base.kdf, base.salt_b64, base.nonce_b64, base.ciphertext_b64};

  for (const std::string& text : {reversed.dump(), extra.dump(), extra.dump(2), array.dump()})
    EXPECT_EQ(text_of(unseal("pw", text)), "hello") << text;
}

// Each row breaks one thing; the answer is the first check that fails, in the fixed order.
TEST(Unseal, RefusesWithTheFirstFailingCheck) {
  const std::string good = sealed("pw", "hello");
  const auto base = parse_blob(good).value();
  // Parses the good blob afresh on each call, so changes never carry over from one row to another.
  auto with = [&](const std::function<void(ordered_json&)>& change) {
    ordered_json j = ordered_json::parse(good);
    change(j);
    return j.dump();
  };
  std::string flipped = base.ciphertext_b64;
  // Swaps in a different but valid base64 symbol. Decoding then still succeeds, and the change is
  // found only when the tag is checked.
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
  // Each is wrong in length only: a salt below the minimum of eight bytes, a nonce of 16 bytes
  // where 12 are needed, and sealed data shorter than the 16-byte tag.
  const std::vector<std::uint8_t> salt4 = {1, 2, 3, 4}, nonce16(16, 9), short_sealed(8, 7);

  // Several rows break two things to pin the order. Version is reported before kdf, salt decoding
  // before nonce decoding, ciphertext decoding before the nonce length, and the nonce length
  // before the salt length. In "QR==" the R has the value 17, binary 010001; its low four bits
  // belong to no byte and must be zero, hence the complaint about symbol 82, the code of R. An
  // answer ending in '*' is a prefix, and an empty one is checked after the loop.
  struct Case {
    const char* what;
    std::string password;
    std::string blob;
    std::string answer;
  } cases[] = {
      // The JSON library words syntax errors itself; only their start is ours.
      {"bad JSON", "pw", "{\"version\":1,", "parse blob: parse error at line 1, column 14: syntax error*"},
      {"trailing text", "pw", good + "x",
       "parse blob: parse error at line 1, column " + std::to_string(good.size() + 1) + ": syntax error*"},
      {"duplicate member", "pw", "{\"version\":1,\"kdf\":\"argon2id\",\"kdf\":\"argon2id\"}",
       "parse blob: duplicate field `kdf` at line 1 column 35"},
      {"missing member", "pw", with([](auto& j) { j.erase("nonce_b64"); }), ""},
      {"missing on a later line", "pw", "{\n  \"version\": 1\n}", "parse blob: missing field `kdf` at line 3 column 1"},
      {"version as text", "pw", "{\"version\":\"1\"}", "parse blob: invalid type: string \"1\", expected u32 at line 1 column 14"},
      {"version negative", "pw", "{\"version\":-1}", "parse blob: invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {"version over 32 bits", "pw", with([](auto& j) { j["version"] = 4294967296ull; }), ""},
      {"kdf not a text", "pw", "{\"kdf\":5}", "parse blob: invalid type: integer `5`, expected a string at line 1 column 9"},
      {"salt an object", "pw", "{\"salt_b64\":{}}", "parse blob: invalid type: map, expected a string at line 1 column 13"},
      {"array too short", "pw", "[1,\"argon2id\",\"\",\"\"]",
       "parse blob: invalid length 4, expected struct SealedBlob with 5 elements at line 1 column 20"},
      {"not an object", "pw", "\"blob\"", "parse blob: invalid type: string \"blob\", expected struct SealedBlob at line 1 column 6"},
      {"version 2 and kdf scrypt", "pw", with([](auto& j) { j["version"] = 2; j["kdf"] = "scrypt"; }),
       "unsupported backup version: 2"},
      {"kdf scrypt", "pw", with([](auto& j) { j["kdf"] = "scrypt"; }), "unsupported kdf: scrypt"},
      {"kdf in other case", "pw", with([](auto& j) { j["kdf"] = "Argon2id"; }), "unsupported kdf: Argon2id"},
      {"salt padding removed", "pw",
       with([&](auto& j) { j["salt_b64"] = base.salt_b64.substr(0, 22); j["nonce_b64"] = "!"; }),
       "salt b64: Invalid padding"},
      {"nonce with white space", "pw", with([&](auto& j) { j["nonce_b64"] = " " + base.nonce_b64; }),
       "nonce b64: Invalid symbol 32, offset 0."},
      {"ciphertext with stray bits", "pw", with([](auto& j) { j["ciphertext_b64"] = "QR=="; j["nonce_b64"] = "AAAA"; }),
       "ciphertext b64: Invalid last symbol 82, offset 1."},
      {"16-byte nonce with a 4-byte salt", "pw",
       with([&](auto& j) { j["nonce_b64"] = b64(nonce16); j["salt_b64"] = b64(salt4); }), "bad nonce length: 16"},
      {"4-byte salt", "pw", with([&](auto& j) { j["salt_b64"] = b64(salt4); }), "argon2 derive: Salt is too short"},
      {"wrong password", "pW", good, std::string(kDecryptFailed)},
      {"first ciphertext symbol changed", "pw", with([&](auto& j) { j["ciphertext_b64"] = flipped; }),
       std::string(kDecryptFailed)},
      {"salt changed", "pw", with([&](auto& j) { j["salt_b64"] = b64(std::vector<std::uint8_t>(16, 0)); }),
       std::string(kDecryptFailed)},
      {"shorter than the tag", "pw", with([&](auto& j) { j["ciphertext_b64"] = b64(short_sealed); }),
       std::string(kDecryptFailed)},
      {"plaintext not UTF-8", "pw", sealed("pw", "ab\xff" "cd"), "utf8: invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (auto& c : cases) {
    // These rows stay in the table for their blobs and are looked up by index below.
    if (c.answer.empty()) continue;
    std::string got = failure_of(unseal(c.password, c.blob));
    if (c.answer.back() == '*')
      EXPECT_THAT(got, testing::StartsWith(c.answer.substr(0, c.answer.size() - 1))) << c.what << ": " << c.blob;
    else
      EXPECT_EQ(got, c.answer) << c.what << ": " << c.blob;
  }
  // Rows whose column depends on the blob's length.
  EXPECT_THAT(failure_of(unseal("pw", cases[3].blob)), testing::MatchesRegex("parse blob: missing field `nonce_b64` at line 1 column [0-9]+"));
  // The index is the row's position, so adding or moving rows above it means adjusting this number
  // and the 3 used before it. 4294967296 is 2^32, one more than a u32 can hold.
  EXPECT_THAT(failure_of(unseal("pw", cases[7].blob)),
              testing::StartsWith("parse blob: invalid value: integer `4294967296`, expected u32 at line 1 column "));
}

// The dash is spelled as its three UTF-8 bytes, so the check doesn't depend on how the compiler
// reads this source.
TEST(Unseal, DecryptFailureTextCarriesTheEmDash) {
  EXPECT_EQ(kDecryptFailed, "decrypt failed \xe2\x80\x94 wrong password or corrupted backup");
}

// Eight bytes is the smallest salt key derivation accepts. The salt length is taken from the blob,
// not assumed to be 16.
TEST(Unseal, EightByteSaltsStillOpen) {
  const std::vector<std::uint8_t> salt8 = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(text_of(unseal("pw", sealed("pw", "older backup", salt8))), "older backup");
}

// Backups sealed by another toolchain; every release must open them.
TEST(GoldenBackup, UnsealsWithTheKnownPassword) {
  for (const char* name : {"golden-v1.json", "golden-v1-salt8.json"}) {
    std::string blob = read_fixture(name);
    EXPECT_EQ(text_of(unseal(kGoldenPassword, blob)), kGoldenPlaintext) << name;
    // The same password without its final space and check mark, which shows that the non-ASCII end
    // takes part in the key.
    EXPECT_EQ(failure_of(unseal("golden backup password", blob)), kDecryptFailed) << name;
  }
}

// With password, text, salt and nonce all fixed, the output is fully determined. The comparison
// covers member order and spacing too, so even a newline at the end of the fixture would fail it.
TEST(GoldenBackup, SealingTheSameInputsGivesTheSameBytes) {
  std::string salt = "pelory-golden-01";
  auto blob = seal_with(kGoldenPassword, kGoldenPlaintext, std::vector<std::uint8_t>(salt.begin(), salt.end()),
                        std::vector<std::uint8_t>{0x0b, 0x1c, 0x2d, 0x3e, 0x4f, 0x5a, 0x6b, 0x7c, 0x8d, 0x9e, 0xaf, 0xb0});
  EXPECT_EQ(text_of(blob), read_fixture("golden-v1.json"));
}
