#pragma once
// Server settings as the page sends them: the five fields shared by SMTP and IMAP, read with the same rules and
// differing only in the security taken when the member is absent (SMTP: STARTTLS, IMAP: TLS from the first byte).
// Shared by the two protocol clients, so it sits below both.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_decode.h"

namespace pelory::net {

enum class Security : std::uint8_t { Ssl, StartTls, None };

// "Ssl", "StartTls", "None": the form written into pool keys.
std::string_view security_display_name(Security s);
// "ssl", "starttls", "none": the JSON form.
std::string_view security_json_text(Security s);

// The five fields; IMAP and SMTP differ only in the security taken when the member is absent.
template <Security WhenAbsent>
struct ServerConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;  // a password, or the OAuth password marker
  Security security = WhenAbsent;
};
using SmtpConfig = ServerConfig<Security::StartTls>;
using ImapConfig = ServerConfig<Security::Ssl>;

// The five-field reader; `record` names the record in type and length errors ("SmtpConfig").
// Throws core::DecodeError with the reader's text.
template <Security WhenAbsent>
ServerConfig<WhenAbsent> read_server_fields(const nlohmann::json& v, std::string_view record);

}  // namespace pelory::net

namespace pelory::core {

template <>
struct Decoder<net::Security> {
  static net::Security decode(const nlohmann::json& v);
};

template <>
struct Decoder<net::SmtpConfig> {
  static net::SmtpConfig decode(const nlohmann::json& v);
};

template <>
struct Decoder<net::ImapConfig> {
  static net::ImapConfig decode(const nlohmann::json& v);
};

}  // namespace pelory::core
