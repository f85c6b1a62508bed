#include "secrets/credential_store.h"

#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>

namespace pelory::secrets {

void wipe(std::string& s) {
  if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

namespace {

// Items are matched by service and key only (not by schema name), so entries written by other tools under the
// same attributes are found as well.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x;
    std::memset(&x, 0, sizeof x);
    x.name = "com.vantrellabs.Pelory.Credential";
    x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string cause_of(GError* e) { return e && e->message ? e->message : "unknown error"; }

// One entry: a service and a key. Making it fails only when the key breaks a limit of the store.
struct Entry {
  std::string service;
  std::string key;
  std::string label() const { return key + "." + service; }
};

core::Result<Entry> make_entry(std::string_view service, std::string_view key) {
  if (key.size() > kMaxKeyBytes)
    return core::AppError::config(
        fmt::format("the key is {} bytes, longer than the platform limit of {}", key.size(), kMaxKeyBytes));
  if (key.size() + 1 + service.size() > kMaxTargetBytes)
    return core::AppError::config(fmt::format("the target name is longer than the platform limit of {}", kMaxTargetBytes));
  // Attributes travel as D-Bus strings: valid UTF-8 without NUL.
  if (key.find('\0') != std::string_view::npos) return core::AppError::config("the key contains a NUL character");
  if (!g_utf8_validate_len(key.data(), key.size(), nullptr)) return core::AppError::config("the key is not valid UTF-8");
  return Entry{std::string(service), std::string(key)};
}

// UTF-16 code units of a UTF-8 text, or nothing when the bytes are not UTF-8. NUL is a character like any other
// here (GLib's validator refuses it).
std::optional<std::size_t> utf16_units(std::string_view text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t units = 0;
  for (std::size_t i = 0; i < n;) {
    unsigned char c = b[i];
    int width = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (width == 0 || i + std::size_t(width) > n) return std::nullopt;
    if (width > 1) {
      unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range rules out overlong forms, surrogates, > U+10FFFF
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      if (b[i + 1] < lo || b[i + 1] > hi) return std::nullopt;
      for (int k = 2; k < width; ++k)
        if ((b[i + k] & 0xC0) != 0x80) return std::nullopt;
    }
    units += width == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
    i += std::size_t(width);
  }
  return units;
}

std::optional<std::string> secret_problem(std::string_view secret) {
  auto units = utf16_units(secret);
  if (!units) return "the secret is not valid UTF-8";
  if (*units > kMaxSecretUtf16Units)
    return fmt::format("the secret is {} bytes as UTF-16, longer than the platform limit of {}", *units * 2,
                       kMaxSecretUtf16Units * 2);
  return std::nullopt;
}

struct Found {
  std::optional<std::string> secret;
};

// Nothing found is a value, not an error.
core::Result<Found> lookup(const Entry& e) {
  GError* raw = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", e.service.c_str(), "key",
                                                          e.key.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return core::AppError::config(cause_of(err.get()));
  if (!value) return Found{};
  gsize len = 0;
  const gchar* data = secret_value_get(value, &len);
  std::string secret(data ? data : "", data ? len : 0);
  secret_value_unref(value);  // libsecret clears its secure copy
  if (!utf16_units(secret)) {
    wipe(secret);
    return core::AppError::config("the stored secret is not valid UTF-8");
  }
  return Found{std::move(secret)};
}

core::Status store(const Entry& e, std::string_view secret) {
  if (auto problem = secret_problem(secret)) return core::AppError::config(*problem);
  SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
  GError* raw = nullptr;
  std::string label = e.label();
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                  &raw, "service", e.service.c_str(), "key", e.key.c_str(), nullptr);
  secret_value_unref(value);
  ErrorPtr err(raw);
  if (err) return core::AppError::config(cause_of(err.get()));
  if (!ok) return core::AppError::config("the secret was not stored");
  return core::ok_status();
}

// Removes every item of the entry; none is no error.
core::Status remove(const Entry& e) {
  GError* raw = nullptr;
  secret_password_clear_sync(schema(), nullptr, &raw, "service", e.service.c_str(), "key", e.key.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return core::AppError::config(cause_of(err.get()));
  return core::ok_status();
}

core::AppError step_error(std::string_view step, const core::AppError& cause) {
  return core::AppError::config(fmt::format("{}: {}", step, cause.text()));
}

void drop_legacy(std::string_view key) {
  auto legacy = make_entry(kLegacyService, key);
  if (legacy.ok()) (void)remove(legacy.value());
}

}  // namespace

core::Result<std::optional<std::string>> credential_load(std::string_view key) {
  auto entry = make_entry(kService, key);
  if (!entry) return step_error("keyring new", entry.error());
  auto current = lookup(entry.value());
  if (!current) return step_error("keyring get", current.error());
  if (current->secret) return std::move(current->secret);

  auto legacy = make_entry(kLegacyService, key);
  if (!legacy) return step_error("keyring new (legacy)", legacy.error());
  auto old = lookup(legacy.value());
  if (!old) return step_error("keyring get (legacy)", old.error());
  if (!old->secret) return std::optional<std::string>{};

  // Move it to the current service; the legacy entry goes only once the copy is stored.
  if (store(entry.value(), *old->secret).ok()) (void)remove(legacy.value());
  return std::move(old->secret);
}

core::Status credential_save(std::string_view key, std::string_view secret) {
  auto entry = make_entry(kService, key);
  if (!entry) return step_error("keyring new", entry.error());
  if (auto st = store(entry.value(), secret); !st) return step_error("keyring set", st.error());
  drop_legacy(key);
  return core::ok_status();
}

core::Status credential_delete(std::string_view key) {
  // A key beyond the store's limits can have no entry; only the legacy side is left to clean.
  if (auto entry = make_entry(kService, key); entry.ok())
    if (auto st = remove(entry.value()); !st) return step_error("keyring delete", st.error());
  drop_legacy(key);
  return core::ok_status();
}

core::Status check_secret_key(std::string_view key) {
  if (key.starts_with("oauth.") || key == kCloudSessionKey)
    return core::AppError::config(fmt::format("{} is not readable here", key));
  return core::ok_status();
}

}  // namespace pelory::secrets
