/*
 * Decodes the mail records from JSON and writes the send result as JSON. Each decoder pairs a
 * kFields table with a callback: read_record() hands over a field's index in that table with its
 * JSON value, and the callback decodes the value into the matching member. The order of a table
 * and the branches of its callback must therefore change together. A field for which the callback
 * is not called keeps the default of its struct.
 */
#include "smtp/message/records.h"

#include "core/record_reader.h"

namespace pelory::smtp {

// messageId is written even without an id, as null, so a reader finds the key in both cases. A
// missing imapAppended means no copy was asked for, which is not the same as false.
nlohmann::ordered_json send_result_json(const SendResult& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Both branches are wrapped because a string and nullptr have no common type for the conditional
  // operator.
  j["messageId"] = r.message_id ? nlohmann::ordered_json(*r.message_id) : nlohmann::ordered_json(nullptr);
  if (r.imap_appended) j["imapAppended"] = *r.imap_appended;
  return j;
}

std::string send_result_text(const SendResult& r) {
  // The -1 puts everything on one line and false leaves non-ASCII text as UTF-8. The id can be
  // text from a server, with broken UTF-8 in it; the replace handler writes U+FFFD there, where
  // the default one would throw.
  return send_result_json(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pelory::smtp

namespace pelory::core {

using core::detail::FieldRule;

// A path left out becomes "", while the three optional members stay unset. That difference counts:
// an empty contentId still makes an inline part.
smtp::OutgoingAttachment Decoder<smtp::OutgoingAttachment>::decode(const nlohmann::json& v) {
  static constexpr std::array<FieldRule, 5> kFields{{
      {"filename", true, true},
      {"path", false, false},
      {"contentType", false, false},
      {"dataBase64", false, false},
      {"contentId", false, false},
  }};
  smtp::OutgoingAttachment a;
  core::detail::read_record(v, "OutgoingAttachment", kFields, [&](std::size_t i, const nlohmann::json& value) {
    // Swapping the first two rows of the table without renumbering the cases would still compile,
    // as both are strings, and would exchange the file name and the path.
    switch (i) {
      case 0: a.filename = core::decode<std::string>(value); break;
      case 1: a.path = core::decode<std::string>(value); break;
      case 2: a.content_type = core::decode<std::optional<std::string>>(value); break;
      case 3: a.data_base64 = core::decode<std::optional<std::string>>(value); break;
      case 4: a.content_id = core::decode<std::optional<std::string>>(value); break;
    }
  });
  return a;
}

// In the array form cc and bcc may be left out before subject (they have defaults), html and text may not.
smtp::OutgoingMessage Decoder<smtp::OutgoingMessage>::decode(const nlohmann::json& v) {
  static constexpr std::array<FieldRule, 9> kFields{{
      {"from", true, true},
      {"to", true, true},
      {"cc", false, false},
      {"bcc", false, false},
      {"subject", true, true},
      {"html", false, true},
      {"text", false, true},
      {"replyTo", false, false},
      {"attachments", false, false},
  }};
  smtp::OutgoingMessage m;
  core::detail::read_record(v, "OutgoingMessage", kFields, [&](std::size_t i, const nlohmann::json& value) {
    switch (i) {
      case 0: m.from = core::decode<std::string>(value); break;
      case 1: m.to = core::decode<std::vector<std::string>>(value); break;
      // An absent cc or bcc ends as an empty list, so it cannot be told from one given as [].
      case 2: m.cc = core::decode<std::vector<std::string>>(value); break;
      case 3: m.bcc = core::decode<std::vector<std::string>>(value); break;
      case 4: m.subject = core::decode<std::string>(value); break;
      // html and text stay optional, so an empty body can be told from no body.
      case 5: m.html = core::decode<std::optional<std::string>>(value); break;
      case 6: m.text = core::decode<std::optional<std::string>>(value); break;
      case 7: m.reply_to = core::decode<std::optional<std::string>>(value); break;
      case 8: m.attachments = core::decode<std::vector<smtp::OutgoingAttachment>>(value); break;
    }
  });
  return m;
}

smtp::SaveToSent Decoder<smtp::SaveToSent>::decode(const nlohmann::json& v) {
  static constexpr std::array<FieldRule, 2> kFields{{{"imap", true, true}, {"folder", true, true}}};
  smtp::SaveToSent s;
  core::detail::read_record(v, "SaveToSent", kFields, [&](std::size_t i, const nlohmann::json& value) {
    // Every index other than 0 goes to the folder, so a third row in the table needs its own
    // branch.
    if (i == 0)
      s.imap = core::decode<smtp::ImapConfig>(value);
    else
      s.folder = core::decode<std::string>(value);
  });
  return s;
}

// Takes the form that send_result_json() writes: {"messageId":null} leaves both members unset.
smtp::SendResult Decoder<smtp::SendResult>::decode(const nlohmann::json& v) {
  static constexpr std::array<FieldRule, 2> kFields{{{"messageId", false, true}, {"imapAppended", false, false}}};
  smtp::SendResult r;
  core::detail::read_record(v, "SendResult", kFields, [&](std::size_t i, const nlohmann::json& value) {
    if (i == 0)
      r.message_id = core::decode<std::optional<std::string>>(value);
    else
      r.imap_appended = core::decode<std::optional<bool>>(value);
  });
  return r;
}

}  // namespace pelory::core
