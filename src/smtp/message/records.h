#pragma once
// The records that cross the IPC boundary when mail is sent. The page's send-later queue stores OutgoingMessage
// as JSON with these keys, so the key names are a stored format as well.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_decode.h"
#include "net/server_config.h"

namespace pelory::smtp {

// The server records are the net layer's, shared with IMAP.
using net::ImapConfig;
using net::Security;
using net::SmtpConfig;

struct OutgoingAttachment {
  std::string filename;                     // shown to the recipient; named in error texts
  std::string path;                         // read only when data_base64 is absent
  std::optional<std::string> content_type;  // absent: application/octet-stream
  std::optional<std::string> data_base64;   // standard Base64 with padding
  std::optional<std::string> content_id;    // present (even empty): an inline part

  bool is_inline() const { return content_id.has_value(); }
};

struct OutgoingMessage {
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;  // envelope only, never a header
  std::string subject;
  std::optional<std::string> html;  // present even when empty
  std::optional<std::string> text;
  std::optional<std::string> reply_to;
  std::vector<OutgoingAttachment> attachments;
};

struct SaveToSent {
  ImapConfig imap;
  std::string folder;
};

struct SendResult {
  std::optional<std::string> message_id;  // the server's acceptance text or the API's id, never a Message-ID
  std::optional<bool> imap_appended;      // set only when a sent copy was asked for
};

// {"messageId": …, "imapAppended": …} with the keys in that order; imapAppended only when set.
nlohmann::ordered_json send_result_json(const SendResult& r);
// The same as compact text, for logs and tests.
std::string send_result_text(const SendResult& r);

}  // namespace pelory::smtp

namespace pelory::core {

template <>
struct Decoder<smtp::OutgoingAttachment> {
  static smtp::OutgoingAttachment decode(const nlohmann::json& v);
};

template <>
struct Decoder<smtp::OutgoingMessage> {
  static smtp::OutgoingMessage decode(const nlohmann::json& v);
};

// The saveToSent argument is read as std::optional<SaveToSent>: null and absence both mean no copy.
template <>
struct Decoder<smtp::SaveToSent> {
  static smtp::SaveToSent decode(const nlohmann::json& v);
};

template <>
struct Decoder<smtp::SendResult> {
  static smtp::SendResult decode(const nlohmann::json& v);
};

}  // namespace pelory::core
