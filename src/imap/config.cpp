#include "imap/config.h"

#include <array>

#include <fmt/format.h>

namespace pelory::imap {

namespace {

constexpr std::array<std::string_view, 3> kSecurityTexts{"ssl", "starttls", "none"};
constexpr std::array<std::string_view, 5> kFields{"host", "port", "username", "password", "security"};
constexpr std::size_t kRequired = 4;  // host, port, username, password

Security security_from_text(const std::string& text) {
  for (std::size_t i = 0; i < kSecurityTexts.size(); ++i)
    if (text == kSecurityTexts[i]) return static_cast<Security>(i);
  throw core::DecodeError(fmt::format("unknown variant `{}`, expected one of `ssl`, `starttls`, `none`", text));
}

void take(ImapConfig& c, std::size_t field, const nlohmann::json& v) {
  switch (field) {
    case 0: c.host = core::decode<std::string>(v); break;
    case 1: c.port = core::decode<std::uint16_t>(v); break;
    case 2: c.username = core::decode<std::string>(v); break;
    case 3: c.password = core::decode<std::string>(v); break;
    case 4: c.security = decode_security(v); break;
  }
}

}  // namespace

std::string_view security_display_name(Security s) {
  switch (s) {
    case Security::Ssl: return "Ssl";
    case Security::StartTls: return "StartTls";
    case Security::None: return "None";
  }
  return "None";
}

std::string_view security_json_text(Security s) { return kSecurityTexts[static_cast<std::size_t>(s)]; }

Security decode_security(const nlohmann::json& v) {
  if (v.is_string()) return security_from_text(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) throw core::DecodeError("invalid value: map, expected map with a single key");
    auto it = v.begin();
    Security s = security_from_text(it.key());
    if (!it.value().is_null()) core::throw_invalid_type(it.value(), "unit variant");
    return s;
  }
  core::throw_invalid_type(v, "string or map");
}

ImapConfig decode_imap_config(const nlohmann::json& v) {
  ImapConfig c;
  if (v.is_object()) {
    // A parsed object cannot hold a key twice; duplicates are the JSON reader's to refuse.
    std::array<bool, kFields.size()> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (it.key() == kFields[i]) {
          take(c, i, it.value());
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < kRequired; ++i)
      if (!seen[i]) throw core::DecodeError(fmt::format("missing field `{}`", kFields[i]));
    return c;
  }
  if (v.is_array()) {
    // Elements are read in order, so a bad element shows before a wrong length.
    for (std::size_t i = 0; i < v.size() && i < kFields.size(); ++i) take(c, i, v[i]);
    if (v.size() < kRequired)
      throw core::DecodeError(
          fmt::format("invalid length {}, expected struct ImapConfig with {} elements", v.size(), kFields.size()));
    if (v.size() > kFields.size())
      throw core::DecodeError(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    return c;
  }
  core::throw_invalid_type(v, "struct ImapConfig");
}

core::Result<ImapConfig> read_imap_config(const nlohmann::json& v) {
  try {
    return decode_imap_config(v);
  } catch (const core::DecodeError& e) {
    return core::AppError::json(e.what());
  }
}

}  // namespace pelory::imap
