#include "updater/minisign.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <memory>

#include "unit/updater/fixtures.h"

namespace pelory::updater {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKey;

// Two key pairs and a file signed in every form the tests need, made once with the minisign CLI.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>("pelory-minisign");
    const fs::path d = dir_->path();
    key_ = testing::make_key(d, "release");
    other_ = testing::make_key(d, "other");
    file_ = d / "Pelory";
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    test::write_file(file_, bytes);
    testing::sign(key_, file_, d / "good.minisig");
    testing::sign(key_, file_, d / "legacy.minisig", /*legacy=*/true);
    testing::sign(other_, file_, d / "other.minisig");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::string text(const std::string& name) { return test::read_file(dir_->path() / name); }
  static Digest file_digest() { return blake2b512(test::read_file(file_)); }

  static core::Status check(const std::string& sig_text, const MinisignKey& key, const Digest& digest) {
    auto pk = decode_public_key(key.pub_line);
    EXPECT_TRUE(pk.ok());
    auto sig = parse_signature_file(sig_text);
    if (!sig) return std::move(sig).error();
    return verify(*pk, *sig, digest);
  }

  static std::unique_ptr<test::TempDir> dir_;
  static MinisignKey key_, other_;
  static fs::path file_;
};
std::unique_ptr<test::TempDir> Minisign::dir_;
MinisignKey Minisign::key_, Minisign::other_;
fs::path Minisign::file_;

// Replaces line n (0-based) of a signature file.
std::string with_line(const std::string& sig, int n, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < sig.size()) {
    auto nl = sig.find('\n', start);
    lines.push_back(sig.substr(start, nl - start));
    start = nl == std::string::npos ? sig.size() : nl + 1;
  }
  lines.at(n) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& sig, int n) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = sig.find('\n', start) + 1;
  return sig.substr(start, sig.find('\n', start) - start);
}

std::string b64(const std::vector<unsigned char>& raw) {
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::vector<unsigned char> unb64(const std::string& text) {
  std::vector<unsigned char> raw(text.size());
  std::size_t len = 0;
  sodium_base642bin(raw.data(), raw.size(), text.data(), text.size(), nullptr, &len, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  raw.resize(len);
  return raw;
}

TEST_F(Minisign, PrehashedSignatureOfTheReleaseKeyHolds) {
  auto st = check(text("good.minisig"), key_, file_digest());
  EXPECT_TRUE(st.ok()) << st.error().display();
  // Windows line ends change nothing.
  std::string crlf;
  for (char c : text("good.minisig")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(check(crlf, key_, file_digest()).ok());
}

TEST_F(Minisign, Refusals) {
  const std::string good = text("good.minisig");
  Digest tampered = blake2b512(test::read_file(file_) + "x");

  // The other key's signature with the release key's id written over its own: the id is no proof.
  auto raw = unb64(line_of(text("other.minisig"), 1));
  auto release_id = unb64(line_of(good, 1));
  std::copy(release_id.begin() + 2, release_id.begin() + 10, raw.begin() + 2);
  const std::string forged_id = with_line(text("other.minisig"), 1, b64(raw));

  struct Case {
    const char* name;
    std::string sig;
    Digest digest;
    std::string description;
  } cases[] = {
      {"legacy form", text("legacy.minisig"), file_digest(), std::string(kUnexpectedAlgorithm)},
      {"another key", text("other.minisig"), file_digest(), std::string(kDifferentKey)},
      {"another key, forged id", forged_id, file_digest(), std::string(kVerificationFailed)},
      {"changed file", good, tampered, std::string(kVerificationFailed)},
      {"changed trusted comment", with_line(good, 2, "trusted comment: timestamp:2 file:test"), file_digest(),
       std::string(kVerificationFailed)},
      {"changed global signature", with_line(good, 3, b64(std::vector<unsigned char>(64, 7))), file_digest(),
       std::string(kVerificationFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = check(c.sig, key_, c.digest);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), core::ErrorKind::Config);
    EXPECT_EQ(st.error().text(), c.description);
  }
  // The same signature checked against the other key is refused by its id, before any signature work.
  EXPECT_EQ(check(good, other_, file_digest()).error().text(), kDifferentKey);
}

TEST_F(Minisign, UnreadableSignatureFiles) {
  const std::string good = text("good.minisig");
  auto raw = unb64(line_of(good, 1));
  raw[0] = 'X';
  const std::pair<std::string, std::string> cases[] = {
      {good.substr(0, good.rfind('\n', good.size() - 2) + 1), "incomplete signature file: expected four lines"},
      {"", "incomplete signature file: expected four lines"},
      {with_line(good, 1, "not base64!"), "the signature line is not the Base64 text of 74 bytes"},
      {with_line(good, 1, b64(std::vector<unsigned char>(73, 1))), "the signature line is not the Base64 text of 74 bytes"},
      {with_line(good, 1, b64(raw)), "Unsupported signature algorithm"},
      {with_line(good, 2, "comment: timestamp:1"), "the third line is not a trusted comment"},
      {with_line(good, 3, "AAAA"), "the global signature line is not the Base64 text of 64 bytes"},
  };
  for (const auto& [sig, description] : cases) {
    SCOPED_TRACE(description);
    auto parsed = parse_signature_file(sig);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().text(), description);
  }
}

TEST_F(Minisign, PublicKeys) {
  auto pk = decode_public_key(key_.pub_line + "\r");
  ASSERT_TRUE(pk.ok());
  auto raw = unb64(key_.pub_line);
  EXPECT_TRUE(std::equal(pk->key_id.begin(), pk->key_id.end(), raw.begin() + 2));
  EXPECT_TRUE(std::equal(pk->key.begin(), pk->key.end(), raw.begin() + 10));

  raw[1] = 'D';
  const std::pair<std::string, std::string> cases[] = {
      {"", "no update public key is built into this program, so no update can be verified"},
      {"   ", "no update public key is built into this program, so no update can be verified"},
      {key_.pub_line.substr(4), "the public key is not the Base64 text of 42 bytes"},
      {"RWT!" + key_.pub_line.substr(4), "the public key is not the Base64 text of 42 bytes"},
      {b64(raw), "unsupported public key algorithm"},
  };
  for (const auto& [text, description] : cases) {
    SCOPED_TRACE(text);
    auto r = decode_public_key(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), description);
  }
}

TEST(Blake2b512, KnownAnswer) {
  // BLAKE2b-512 of "abc" (RFC 7693, appendix A).
  const Digest d = blake2b512("abc");
  EXPECT_EQ(d[0], 0xBA);
  EXPECT_EQ(d[1], 0x80);
  EXPECT_EQ(d[2], 0xA5);
  EXPECT_EQ(d[63], 0x23);
}

}  // namespace
}  // namespace pelory::updater
