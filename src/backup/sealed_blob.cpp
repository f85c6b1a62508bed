/*
 * Seals a text under a password as a small JSON document and opens it again. Sealing draws a
 * random salt and nonce, derives a key with Argon2id, encrypts with AES-256-GCM and writes the
 * parts as Base64 fields. Unsealing reads the JSON with a streaming handler, checks version and
 * kdf, decodes the fields, derives the key again from the stored salt, and returns plaintext once
 * the tag has verified. The derivation costs are constants that the blob does not record, so
 * changing them makes existing backups unreadable.
 */
#include "backup/sealed_blob.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <system_error>

#include <argon2.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/utf8.h"
#include "core/base64.h"
#include "core/json_decode.h"

namespace pelory::backup {

// Covers the whole capacity, since characters from an earlier, longer value may remain beyond the
// current end. OPENSSL_cleanse is used because a plain memset before release may be optimised
// away.
void wipe(std::string& s) {
  if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

Key::~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// ---------------------------------------------------------------------------------------------------------
// Writing and reading the JSON form.

std::string blob_text(const SealedBlob& blob) {
  nlohmann::ordered_json j;
  j["version"] = blob.version;
  j["kdf"] = blob.kdf;
  j["salt_b64"] = blob.salt_b64;
  j["nonce_b64"] = blob.nonce_b64;
  j["ciphertext_b64"] = blob.ciphertext_b64;
  // Compact output. The strict handler throws on invalid UTF-8, which seal_with turns into a
  // "serialize" failure.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

namespace {

// The position is the field's number throughout the reader: it indexes `seen_` and `slots`, 0
// means version in `scalar` and `expected`, and the array form lists its elements in this order.
// Reordering needs changes in those places too.
constexpr const char* kFieldNames[] = {"version", "kdf", "salt_b64", "nonce_b64", "ciphertext_b64"};
constexpr int kFieldCount = 5;
constexpr int kUnknownField = -1;

int field_index(std::string_view name) {
  for (int i = 0; i < kFieldCount; ++i)
    if (name == kFieldNames[i]) return i;
  return kUnknownField;
}

// An input iterator over the text that counts what the reader consumed, so that refusals found by the handler
// (not only syntax errors) can name their line and column.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // `consumed` is shared by pointer, so copies made by the parser advance one common count; null
  // switches counting off for the end iterator.
  CountingIterator(const char* p, std::size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (consumed_) ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  std::size_t* consumed_;
};

// Builds a SealedBlob from parser events without a document tree. `key` notes the field, the next
// value event asks `target` where it belongs, and `after_value` readies the state for the
// following one. Values of unknown fields are skipped, with `skip_` counting their nesting. A
// handler that returns false stops the parser, and the reason is then in `error_`.
class BlobReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  BlobReader(std::string_view text, const std::size_t* consumed) : text_(text), consumed_(consumed) {}

  bool null() override { return scalar(nlohmann::json(nullptr)); }
  bool boolean(bool v) override { return scalar(nlohmann::json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(nlohmann::json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(nlohmann::json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(nlohmann::json(v)); }
  bool string(string_t& v) override { return scalar(nlohmann::json(std::move(v))); }
  bool binary(binary_t&) override { return fail("invalid type: byte array, expected a value"); }

  bool start_object(std::size_t) override { return open(Shape::Object, "map"); }
  bool start_array(std::size_t) override { return open(Shape::Array, "sequence"); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Keys inside a skipped value are ignored, so a nested "version" is not a duplicate. Unknown
  // names may repeat, as `seen_` has no place for them.
  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    pending_ = field_index(name);
    if (pending_ != kUnknownField && seen_[pending_]) return fail(fmt::format("duplicate field `{}`", name));
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: …": the bracketed id means nothing to a user.
    std::string_view what = ex.what();
    if (!what.empty() && what.front() == '[') {
      auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error_ = std::string(what);
    return false;
  }

  bool complete() const { return done_; }
  const std::string& error() const { return error_; }
  SealedBlob take() { return std::move(blob_); }

 private:
  enum class Shape { None, Object, Array };

  // The field that the value now arriving at depth 1 belongs to.
  int target() const {
    // In an array the position picks the field: element 0 is version. A sixth element has no
    // field; it is ignored but counted, and `close` then reports "invalid length 6".
    if (shape_ == Shape::Object) return pending_;
    return elements_ < kFieldCount ? elements_ : kUnknownField;
  }

  // Handles the start of an object or array. At depth 0 it fixes the form of the blob; inside the
  // blob a container is accepted only where no known field is expected.
  bool open(Shape shape, const char* described) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (depth_ == 0) {
      shape_ = shape;
      depth_ = 1;
      return true;
    }
    int f = target();
    if (f != kUnknownField) return fail(fmt::format("invalid type: {}, expected {}", described, expected(f)));
    after_value();
    // For `"x": {"a": [1]}`, skip_ goes to 1 at `{`, 2 at `[`, and back to 0 at the final `}`; the
    // events between return early.
    skip_ = 1;
    return true;
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    depth_ = 0;
    if (shape_ == Shape::Array) {
      if (elements_ != kFieldCount)
        return fail(fmt::format("invalid length {}, expected struct SealedBlob with 5 elements", elements_));
    } else {
      for (int i = 0; i < kFieldCount; ++i)
        if (!seen_[i]) return fail(fmt::format("missing field `{}`", kFieldNames[i]));
    }
    done_ = true;
    return true;
  }

  bool scalar(nlohmann::json v) {
    if (skip_ > 0) return true;
    if (depth_ == 0)
      return fail(fmt::format("invalid type: {}, expected struct SealedBlob", core::describe_json(v)));
    // Read before `after_value`, which clears `pending_` and moves the array position.
    int f = target();
    after_value();
    if (f == kUnknownField) return true;
    seen_[f] = true;
    if (f == 0) {
      try {
        blob_.version = core::decode<std::uint32_t>(v);
      } catch (const core::DecodeError& e) {
        return fail(e.what());
      }
      return true;
    }
    if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string", core::describe_json(v)));
    std::string* slots[] = {nullptr, &blob_.kdf, &blob_.salt_b64, &blob_.nonce_b64, &blob_.ciphertext_b64};
    *slots[f] = std::move(v.get_ref<std::string&>());
    return true;
  }

  void after_value() {
    if (shape_ == Shape::Array) ++elements_;
    pending_ = kUnknownField;
  }

  static const char* expected(int field) { return field == 0 ? "u32" : "a string"; }

  bool fail(std::string cause) {
    std::size_t pos = std::min(*consumed_, text_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < pos; ++i)
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    error_ = fmt::format("{} at line {} column {}", cause, line, pos - line_start);
    return false;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  Shape shape_ = Shape::None;
  int depth_ = 0;
  int skip_ = 0;  // depth inside a value that is ignored
  int pending_ = kUnknownField;
  int elements_ = 0;
  bool seen_[kFieldCount] = {};
  bool done_ = false;
  std::string error_;
  SealedBlob blob_;
};

}  // namespace

core::Result<SealedBlob> parse_blob(std::string_view text) {
  std::size_t consumed = 0;
  BlobReader reader(text, &consumed);
  // Both iterators need the same buffer; `first` alone counts, so `consumed` is the parser's
  // progress.
  CountingIterator first(text.data(), &consumed), last(text.data() + text.size(), nullptr);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(first, last, &reader);
  } catch (const std::exception& e) {
    return core::AppError::backup(e.what());
  }
  // Success takes both a parse that reached the end and a blob that closed with its fields
  // present. The fallback text covers a stop that left no reason.
  if (!ok || !reader.complete()) return core::AppError::backup(reader.error().empty() ? "unexpected end of input" : reader.error());
  return reader.take();
}

// ---------------------------------------------------------------------------------------------------------
// Key derivation and the cipher.

core::Result<Key> derive_key(std::string_view password, std::span<const std::uint8_t> salt) {
  Key key;
  // Both inputs carry their lengths, so embedded zero bytes are part of them. The same password,
  // salt and cost constants yield the same key, which is what lets `unseal` rebuild it.
  int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password.data(), password.size(), salt.data(),
                             salt.size(), key.bytes.data(), key.bytes.size());
  if (rc != ARGON2_OK) return core::AppError::backup(argon2_error_message(rc));
  return key;
}

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string openssl_error() {
  unsigned long code = ERR_get_error();
  // The oldest queued error is taken and the rest dropped, so a later failure does not report a
  // stale cause.
  ERR_clear_error();
  if (code == 0) return "cipher failure";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// AES-GCM can encrypt at most 2^36 - 32 bytes under one key and nonce.
constexpr std::uint64_t kGcmMaxPlaintext = (std::uint64_t(1) << 36) - 32;
constexpr std::size_t kChunk = std::size_t(1) << 30;

}  // namespace

// Returns the ciphertext with the tag appended, the layout `gcm_decrypt` expects. An empty
// plaintext yields the tag alone. The caller must not reuse a nonce under the same key, as that
// breaks GCM.
core::Result<std::vector<std::uint8_t>> gcm_encrypt(const Key& key, std::span<const std::uint8_t> nonce,
                                               std::string_view plaintext) {
  if (plaintext.size() > kGcmMaxPlaintext) return core::AppError::backup("plaintext exceeds the cipher's limit");
  if (nonce.size() != kNonceBytes) return core::AppError::backup("nonce must be 12 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Three steps in this order: choose the cipher, set the nonce length, then load key and nonce,
  // which is read by the length set before.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) != 1)
    return core::AppError::backup(openssl_error());

  std::vector<std::uint8_t> out(plaintext.size() + kTagBytes);
  std::size_t written = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
  for (std::size_t off = 0; off < plaintext.size(); off += kChunk) {
    int n = int(std::min(kChunk, plaintext.size() - off));
    int got = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data() + written, &got, in + off, n) != 1) return core::AppError::backup(openssl_error());
    written += std::size_t(got);
  }
  int got = 0;
  // Adds no bytes in GCM but completes the tag, so it has to come before the tag is fetched.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &got) != 1) return core::AppError::backup(openssl_error());
  written += std::size_t(got);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagBytes), out.data() + written) != 1)
    return core::AppError::backup(openssl_error());
  out.resize(written + kTagBytes);
  return out;
}

// Gives no reason for a refusal: wrong key, altered bytes and malformed lengths end alike as
// nullopt.
std::optional<std::string> gcm_decrypt(const Key& key, std::span<const std::uint8_t> nonce,
                                       std::span<const std::uint8_t> sealed) {
  // Also keeps the subtraction below from wrapping round when the input is shorter than a tag.
  if (sealed.size() < kTagBytes || nonce.size() != kNonceBytes) return std::nullopt;
  const std::size_t body = sealed.size() - kTagBytes;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string plain(body, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::size_t written = 0;
  bool ok = true;
  for (std::size_t off = 0; ok && off < body; off += kChunk) {
    int n = int(std::min(kChunk, body - off));
    int got = 0;
    ok = EVP_DecryptUpdate(ctx.get(), out + written, &got, sealed.data() + off, n) == 1;
    written += std::size_t(got);
  }
  std::array<std::uint8_t, kTagBytes> tag;
  std::copy(sealed.end() - kTagBytes, sealed.end(), tag.begin());
  int got = 0;
  // The expected tag must be set first; the final call compares it with the computed one and fails
  // on a difference.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagBytes), tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), out + written, &got) == 1;
  if (!ok) {
    // The unverified plaintext must not outlive the refusal.
    wipe(plain);
    ERR_clear_error();
    return std::nullopt;
  }
  return plain;
}

// ---------------------------------------------------------------------------------------------------------
// Sealing and unsealing.

core::Result<std::string> seal_with(std::string_view password, std::string_view plaintext,
                               std::span<const std::uint8_t> salt, std::span<const std::uint8_t> nonce) {
  auto key = derive_key(password, salt);
  if (!key) return core::AppError::backup("argon2 derive: " + key.error().text());
  auto sealed = gcm_encrypt(key.value(), nonce, plaintext);
  if (!sealed) return core::AppError::backup("encrypt: " + sealed.error().text());

  SealedBlob blob;
  blob.version = kBlobVersion;
  blob.kdf = std::string(kKdfName);
  blob.salt_b64 = core::base64::encode(salt);
  blob.nonce_b64 = core::base64::encode(nonce);
  blob.ciphertext_b64 = core::base64::encode(sealed.value());
  try {
    return blob_text(blob);
  } catch (const std::exception& e) {
    return core::AppError::backup(std::string("serialize: ") + e.what());
  }
}

namespace {

std::optional<std::string> os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // May deliver fewer bytes than asked, or be interrupted by a signal, so the loop goes on from
    // `done`.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::generic_category().message(errno);
    }
    done += std::size_t(n);
  }
  return std::nullopt;
}

}  // namespace

core::Result<std::string> seal(std::string_view password, std::string_view plaintext) {
  // Drawn anew per call, so sealing again with the same password works with a new key and nonce.
  std::array<std::uint8_t, kSaltBytes> salt;
  std::array<std::uint8_t, kNonceBytes> nonce;
  if (auto err = os_random(salt)) return core::AppError::backup("encrypt: random source: " + *err);
  if (auto err = os_random(nonce)) return core::AppError::backup("encrypt: random source: " + *err);
  return seal_with(password, plaintext, salt, nonce);
}

namespace {
// The strict standard decoder, its reason as the failure's text.
core::Result<std::vector<std::uint8_t>> decoded_bytes(std::string_view text) {
  auto bytes = core::base64::decode(text);
  if (!bytes) return core::AppError::backup(bytes.error().text());
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}
}  // namespace

core::Result<std::string> unseal(std::string_view password, std::string_view text) {
  auto parsed = parse_blob(text);
  if (!parsed) return core::AppError::backup("parse blob: " + parsed.error().text());
  const SealedBlob& blob = parsed.value();

  // Checked before the costly derivation, so a blob in another format gets its own message instead
  // of the general decryption failure.
  if (blob.version != kBlobVersion) return core::AppError::backup(fmt::format("unsupported backup version: {}", blob.version));
  if (blob.kdf != kKdfName) return core::AppError::backup("unsupported kdf: " + blob.kdf);

  auto salt = decoded_bytes(blob.salt_b64);
  if (!salt) return core::AppError::backup("salt b64: " + salt.error().text());
  auto nonce = decoded_bytes(blob.nonce_b64);
  if (!nonce) return core::AppError::backup("nonce b64: " + nonce.error().text());
  auto sealed = decoded_bytes(blob.ciphertext_b64);
  if (!sealed) return core::AppError::backup("ciphertext b64: " + sealed.error().text());

  const auto& nonce_bytes = nonce.value();
  // gcm_decrypt would refuse this too, but without a reason and after the derivation has run.
  if (nonce_bytes.size() != kNonceBytes) return core::AppError::backup(fmt::format("bad nonce length: {}", nonce_bytes.size()));

  // Whatever its length: older backups carry 8-byte salts, and Argon2 itself refuses anything shorter.
  auto key = derive_key(password, salt.value());
  if (!key) return core::AppError::backup("argon2 derive: " + key.error().text());

  auto plain = gcm_decrypt(key.value(), nonce_bytes, sealed.value());
  // A wrong password and altered data are not told apart, since GCM reports just a failed tag.
  if (!plain) return core::AppError::backup(std::string(kDecryptFailed));
  if (auto err = core::utf8_error(*plain)) {
    wipe(*plain);
    return core::AppError::backup("utf8: " + *err);
  }
  return std::move(*plain);
}

}  // namespace pelory::backup
