#pragma once
// The MIME writer: an OutgoingMessage becomes header fields, a body tree and the SMTP envelope. Date, Message-ID
// and boundaries are fixed when building, so formatting the same built message twice gives the same bytes.
//
// Attachment contents are held once (read from the file, decoded, or the given Base64 text itself when it can go
// out re-wrapped) and encoded while the bytes are produced, so a sender can stream a large message in chunks
// without a second copy; the size is known before the first byte.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "smtp/message/mime_type.h"
#include "smtp/message/records.h"

namespace pelory::smtp {

struct Envelope {
  std::string from;             // reverse path: the From address
  std::vector<std::string> to;  // To, then Cc, then Bcc addresses, in order, duplicates kept
};

namespace detail {
struct Layout;
}

// Produces a built message's bytes front to back. Keeps the message's contents alive on its own.
class MessageReader {
 public:
  explicit MessageReader(std::shared_ptr<const detail::Layout> layout);

  // Fills up to `capacity` bytes; 0 only at the end.
  std::size_t read(char* out, std::size_t capacity);
  std::uint64_t remaining() const { return remaining_; }

 private:
  std::shared_ptr<const detail::Layout> layout_;
  std::size_t segment_ = 0;
  std::size_t offset_ = 0;  // within the segment: bytes for copies, lines for base64
  char line_[80];           // one base64 line that did not fit the caller's buffer
  std::size_t line_len_ = 0, line_pos_ = 0;
  std::uint64_t remaining_ = 0;
};

class BuiltMessage {
 public:
  const Envelope& envelope() const { return envelope_; }
  const std::string& message_id() const { return message_id_; }  // "<…@…>", as in the header
  const std::string& date() const { return date_; }              // the Date header's value

  std::uint64_t size() const;
  MessageReader reader() const { return MessageReader(layout_); }
  // Hands the bytes to `sink` in chunks of at most `chunk` bytes.
  void write(const std::function<void(std::string_view)>& sink, std::size_t chunk = 64 * 1024) const;
  // The whole message in one buffer.
  std::string bytes() const;

 private:
  friend core::Result<BuiltMessage> build_message(OutgoingMessage message);
  Envelope envelope_;
  std::string message_id_;
  std::string date_;
  std::shared_ptr<const detail::Layout> layout_;
};

// Errors are Smtp ("parse to: Invalid email domain", "message must have html or text body",
// "build message: missing destination address, invalid envelope", …) except an unreadable attachment file (Io).
// Take the message by value: Base64 data moved in is used without a copy.
core::Result<BuiltMessage> build_message(OutgoingMessage message);

// An attachment's content: its Base64 data decoded, or the whole file at its path.
core::Result<std::string> attachment_bytes(const OutgoingAttachment& a);

// Its parsed content type; application/octet-stream when none is given.
core::Result<MimeType> attachment_content_type(const OutgoingAttachment& a);

}  // namespace pelory::smtp
