#pragma once
// The settings of one IMAP server as the page sends them with every IMAP command. Nothing is normalised when the
// record is read: host, port, username and password reach the connection unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_decode.h"
#include "core/result.h"

namespace pelory::imap {

enum class Security : std::uint8_t { Ssl, StartTls, None };

// "Ssl", "StartTls", "None": the form written into pool keys.
std::string_view security_display_name(Security s);
// "ssl", "starttls", "none": the JSON form.
std::string_view security_json_text(Security s);

struct ImapConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;  // a password, or the OAuth password marker
  Security security = Security::Ssl;
};

// The object form (unknown members skipped, "security" defaulting to ssl) or the array form (4 or 5 elements).
// Throws core::DecodeError with the reader's text.
ImapConfig decode_imap_config(const nlohmann::json& v);
// The same, with the reader's text as a Json error instead of an exception.
core::Result<ImapConfig> read_imap_config(const nlohmann::json& v);

// "ssl" / "starttls" / "none", or {"starttls": null}. Throws core::DecodeError.
Security decode_security(const nlohmann::json& v);

}  // namespace pelory::imap

namespace pelory::core {

template <>
struct Decoder<imap::Security> {
  static imap::Security decode(const nlohmann::json& v) { return imap::decode_security(v); }
};

template <>
struct Decoder<imap::ImapConfig> {
  static imap::ImapConfig decode(const nlohmann::json& v) { return imap::decode_imap_config(v); }
};

}  // namespace pelory::core
