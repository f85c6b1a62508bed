/*
 * Decodes the JSON settings of SMTP and IMAP servers and converts the security mode to and from
 * text. Both config decoders run the same field reader and differ in the record name and in the
 * mode given as the template argument. The reader hands each value to the decoder of its type, and
 * the security field comes back to the Security decoder at the end.
 */
#include "net/server_config.h"

#include <fmt/format.h>

#include "core/record_reader.h"

namespace pelory::net {

namespace {

// A text's position is the numeric value of its enumerator: reading casts the index to Security
// and writing casts back, so reordering one side alone would swap modes.
constexpr std::array<std::string_view, 3> kSecurityTexts{"ssl", "starttls", "none"};

Security security_from_text(const std::string& text) {
  // The comparison is exact, so "SSL" is refused.
  for (std::size_t i = 0; i < kSecurityTexts.size(); ++i)
    if (text == kSecurityTexts[i]) return Security(i);
  // The expected texts are written out here and must be changed together with kSecurityTexts.
  throw core::DecodeError(fmt::format("unknown variant `{}`, expected one of `ssl`, `starttls`, `none`", text));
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

// Indexes without a range test, so s must be a declared enumerator.
std::string_view security_json_text(Security s) { return kSecurityTexts[std::size_t(s)]; }

template <Security WhenAbsent>
ServerConfig<WhenAbsent> read_server_fields(const nlohmann::json& v, std::string_view record) {
  static constexpr std::array<core::detail::FieldRule, 5> kFields{{
      {"host", true, true},
      {"port", true, true},
      {"username", true, true},
      {"password", true, true},
      {"security", false, false},
  }};
  ServerConfig<WhenAbsent> out;
  // i is the row in kFields, so the case numbers must follow the order of that table. If security
  // is not delivered, out keeps the mode that ServerConfig<WhenAbsent> starts with.
  core::detail::read_record(v, record, kFields, [&](std::size_t i, const nlohmann::json& value) {
    switch (i) {
      case 0: out.host = core::decode<std::string>(value); break;
      case 1: out.port = core::decode<std::uint16_t>(value); break;
      case 2: out.username = core::decode<std::string>(value); break;
      case 3: out.password = core::decode<std::string>(value); break;
      case 4: out.security = core::decode<Security>(value); break;
    }
  });
  return out;
}

// The template's body is in this source file, so other files can link only against the
// instantiations listed here.
template SmtpConfig read_server_fields<Security::StartTls>(const nlohmann::json&, std::string_view);
template ImapConfig read_server_fields<Security::Ssl>(const nlohmann::json&, std::string_view);

}  // namespace pelory::net

namespace pelory::core {

// A text, or a map of exactly one member whose key is the text and whose value is null.
net::Security Decoder<net::Security>::decode(const nlohmann::json& v) {
  if (v.is_string()) return net::security_from_text(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) throw DecodeError("invalid value: map, expected map with a single key");
    // The key is checked before the value: {"ssl": null} is accepted, {"ssl": 1} fails on its
    // value, and an unknown key fails as an unknown variant whatever its value is.
    auto it = v.begin();
    net::Security s = net::security_from_text(it.key());
    if (!it.value().is_null()) throw_invalid_type(it.value(), "unit variant");
    return s;
  }
  throw_invalid_type(v, "string or map");
}

net::SmtpConfig Decoder<net::SmtpConfig>::decode(const nlohmann::json& v) {
  return net::read_server_fields<net::Security::StartTls>(v, "SmtpConfig");
}

net::ImapConfig Decoder<net::ImapConfig>::decode(const nlohmann::json& v) {
  return net::read_server_fields<net::Security::Ssl>(v, "ImapConfig");
}

}  // namespace pelory::core
