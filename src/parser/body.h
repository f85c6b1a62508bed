#pragma once
// A whole message parsed for the reading pane: the HTML to show, a plain-text version, a few headers, the
// attachment list and the unsubscribe targets. Pure functions over the raw RFC 5322 bytes (GMime underneath).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace pelory::parser {

struct AttachmentInfo {
  std::uint32_t index = 0;              // position in the attachment list; imap_save_attachment takes the same
  std::optional<std::string> filename;  // Content-Disposition filename, else Content-Type name
  std::string content_type;             // "type/subtype", "type", or "application/octet-stream" without the field
  std::uint64_t size = 0;               // bytes of the part's contents (see attachment_content)

  friend bool operator==(const AttachmentInfo&, const AttachmentInfo&) = default;
};

struct UnsubscribeInfo {
  std::optional<std::string> mailto;  // first mailto: target of List-Unsubscribe
  std::optional<std::string> http;    // first http:// or https:// target
  bool one_click = false;             // http set and List-Unsubscribe-Post says List-Unsubscribe=One-Click

  friend bool operator==(const UnsubscribeInfo&, const UnsubscribeInfo&) = default;
};

struct MessageBody {
  std::uint32_t uid = 0;
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::vector<std::pair<std::string, std::string>> headers;  // [name, value], at most ten, fixed order
  std::vector<AttachmentInfo> attachments;
  std::optional<UnsubscribeInfo> unsubscribe;
};

// Bounds on hostile input. Past them the message degrades (deeper or further parts are not listed, references are
// left uninlined), it never fails.
struct BodyLimits {
  static constexpr int max_depth = 32;                                    // multipart nesting
  static constexpr std::size_t max_parts = 4'000;                         // parts walked
  static constexpr std::size_t max_message_bytes = 256 * 1024 * 1024;     // raw bytes parsed
  static constexpr std::size_t max_html_bytes = 128 * 1024 * 1024;        // html after inlining images
  // Inlining images grows the html at most to the raw message's size plus this: many references to one large
  // image would otherwise multiply it. References past the bound stay as they are.
  static constexpr std::size_t inline_margin_bytes = 16 * 1024 * 1024;
};

// The one failure: bytes that hold no message. Text "the MIME parser returned no message".
core::Result<MessageBody> parse_message_body(std::uint32_t uid, std::string_view raw);

// Contents of attachment number index of parse_message_body's list: the decoded bytes of a binary part, the
// decoded text as UTF-8 of a text part, the raw bytes of an attached message. Parse "attachment index {} out of
// range" when index is not below the number of attachments.
core::Result<std::string> attachment_content(std::string_view raw, std::uint32_t index);

// The JSON object as compact text, written directly, with the keys in the order the page reads: uid, html, text,
// headers, attachments, unsubscribe. Bytes that are not UTF-8 come out as U+FFFD.
std::string message_body_json_text(const MessageBody& body);

// parse_message_body and message_body_json_text in one, the HTML with its images written straight into the
// answer text: what imap_fetch_message_body answers.
core::Result<std::string> message_body_json_text(std::uint32_t uid, std::string_view raw);
// The same as a value, read back from that text.
nlohmann::ordered_json message_body_json(const MessageBody& body);

// Building blocks, public for their tests.

// A plain-text body as HTML: "<html><body>", the text with '<' as "&lt;", LF as "<br/>", CR dropped,
// "</body></html>".
std::string text_to_html(std::string_view text);

// Targets of the raw List-Unsubscribe and List-Unsubscribe-Post values; nothing when neither target is found.
std::optional<UnsubscribeInfo> unsubscribe_targets(std::string_view list_unsubscribe, std::string_view post);

// An RFC 5322 date as RFC 3339 in its own zone ("2025-07-01T10:05:03+02:00", "…Z" for +0000 and -0000); nothing
// when it does not parse.
std::optional<std::string> rfc3339_date(const std::string& header_value);

}  // namespace pelory::parser
