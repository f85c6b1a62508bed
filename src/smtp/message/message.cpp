/*
 * Builds a MIME message as a list of segments and streams it in pieces, so the encoded whole need
 * not sit in memory. build_message parses the addresses, assembles a tree of Nodes, and has
 * LayoutWriter flatten it into a Layout whose total size is known up front. MessageReader then
 * walks that Layout, producing base64 lines as they are asked for. The Layout is constant once
 * finished and is held by shared pointer, while the reading position lives in the reader.
 */
#include "smtp/message/message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "core/base64.h"
#include "smtp/message/header_text.h"
#include "smtp/message/mailbox.h"
#include "smtp/message/transfer_encoding.h"

namespace pelory::smtp {

namespace detail {

// A run of output: bytes copied from a buffer, or that buffer as base64 lines (encoded from bytes, or given
// Base64 text cut into lines).
struct Segment {
  enum class Kind : std::uint8_t { Copy, Encode, Rewrap };
  Kind kind = Kind::Copy;
  std::shared_ptr<const std::string> data;
  std::size_t lines = 0;  // base64 kinds
  // Bytes as written, not data->size(): the base64 kinds count the line breaks too. It must match
  // what MessageReader::read yields, because remaining_ and the buffer in bytes() are taken from
  // the sum.
  std::uint64_t size = 0;
};

struct Layout {
  std::vector<Segment> segments;
  std::uint64_t size = 0;
};

}  // namespace detail

namespace {

using core::AppError;
using detail::Segment;
using Shared = std::shared_ptr<const std::string>;

Shared share(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Rounds up: one symbol more than a full line starts another line, and zero symbols give zero
// lines.
std::size_t base64_lines(std::size_t symbols) {
  return (symbols + core::base64::kLineSymbols - 1) / core::base64::kLineSymbols;
}

// A leaf's content as it will be written.
struct Content {
  Segment::Kind kind = Segment::Kind::Copy;
  Shared data;
  TransferEncoding encoding = TransferEncoding::SevenBit;  // what the bytes of `data` are, as written
};

// Either a leaf or a multipart, told apart by the boundary alone: write_body treats a node with an
// empty boundary as a leaf and ignores its parts.
struct Node {
  std::vector<std::pair<std::string, std::string>> headers;
  Content content;         // leaf parts
  std::string boundary;    // multiparts
  std::vector<Node> parts;
};

// Gathers headers and delimiters in pending_ and gives each content a segment of its own that
// shares the data instead of copying it. finish() moves the layout out, so it has to be the last
// call.
class LayoutWriter {
 public:
  void text(std::string_view s) { pending_ += s; }

  void content(const Content& c) {
    // Text gathered so far belongs before this content; without the flush it would land after it.
    flush();
    Segment s;
    s.kind = c.kind;
    s.data = c.data;
    const std::size_t n = c.data->size();
    switch (c.kind) {
      case Segment::Kind::Copy: s.size = n; break;
      case Segment::Kind::Encode: {
        const std::size_t symbols = core::base64::encoded_size(n);
        s.lines = base64_lines(symbols);
        s.size = core::base64::wrapped_size(symbols);
        break;
      }
      case Segment::Kind::Rewrap:
        s.lines = base64_lines(n);
        s.size = core::base64::wrapped_size(n);
        break;
    }
    push(std::move(s));
  }

  std::shared_ptr<const detail::Layout> finish() {
    flush();
    return std::make_shared<const detail::Layout>(std::move(layout_));
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    Segment s;
    s.size = pending_.size();
    s.data = share(std::move(pending_));
    // A moved-from string has no specified value, so it is emptied before more text is appended.
    pending_.clear();
    push(std::move(s));
  }
  void push(Segment s) {
    if (s.size == 0) return;
    layout_.size += s.size;
    layout_.segments.push_back(std::move(s));
  }

  detail::Layout layout_;
  std::string pending_;
};

void write_headers(LayoutWriter& w, const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    w.text(name);
    w.text(": ");
    w.text(value);
    w.text("\r\n");
  }
}

void write_body(LayoutWriter& w, const Node& n);

void write_part(LayoutWriter& w, const Node& n) {
  write_headers(w, n.headers);
  w.text("\r\n");
  write_body(w, n);
}

// A body ends without a line end; the delimiter or the message's end adds it.
void write_body(LayoutWriter& w, const Node& n) {
  if (n.boundary.empty()) {
    if (n.content.data) w.content(n.content);
    return;
  }
  // The CRLF after a part belongs to the delimiter that follows, not to the part's content. A
  // nested multipart ends in a bare "--" and gets its line end here from the enclosing one.
  for (const auto& part : n.parts) {
    w.text("--");
    w.text(n.boundary);
    w.text("\r\n");
    write_part(w, part);
    w.text("\r\n");
  }
  w.text("--");
  w.text(n.boundary);
  w.text("--");
}

std::string random_alnum(std::size_t n) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  // Both ends are included: 0 to 61 covers the 62 characters and leaves out the array's
  // terminating zero.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string out(n, '\0');
  for (char& c : out) c = kChars[pick(rd)];
  return out;
}

// RFC 5322 date-time in UTC, with English names whatever the process locale.
std::string date_now() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm t{};
  gmtime_r(&now, &t);
  // Time zero, for instance, gives "Thu, 01 Jan 1970 00:00:00 +0000": tm_wday is 4 and tm_year is
  // 70.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", kDays[t.tm_wday], t.tm_mday, kMonths[t.tm_mon],
                     t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

core::Result<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AppError::io(std::error_code(errno, std::system_category()));
  // Closes the descriptor on every return below. The error value is built from errno before the
  // destructor runs, so close() cannot overwrite the reason.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The size is only a hint for one allocation; the end is where read() says.
  std::size_t hint = 64 * 1024;
  struct stat st {};
  // The extra byte leaves room for the read that reports the end. A 1000-byte file gets 1001
  // bytes: the first read may fill 1000, the next finds one free and returns 0, with no doubling.
  // The cap keeps a huge reported size from causing one huge allocation.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    hint = std::size_t(std::min<std::uint64_t>(std::uint64_t(st.st_size), 1ull << 30)) + 1;
  std::string out(hint, '\0');
  std::size_t have = 0;
  for (;;) {
    // Growing first keeps the requested length above zero; a zero-length read would return 0 and
    // pass for the end of the file.
    if (have == out.size()) out.resize(out.size() * 2);
    const ssize_t r = ::read(fd, out.data() + have, out.size() - have);
    if (r < 0) {
      if (errno == EINTR) continue;
      return AppError::io(std::error_code(errno, std::system_category()));
    }
    if (r == 0) break;
    have += std::size_t(r);
  }
  out.resize(have);
  return out;
}

// The content of an attachment as it will be written. Base64 data that goes out as base64 anyway is only
// checked, then cut into lines as given: canonical Base64 of the same bytes is the same text.
core::Result<Content> attachment_content(OutgoingAttachment& a) {
  // Inline data takes precedence over the path. On success with 8-bit content the Base64 text is
  // moved out of the attachment, so it cannot be read from there again.
  if (a.data_base64) {
    SevenBitScan scan;
    const auto feed = [&](std::string_view chunk) {
      scan.feed(chunk);
      return scan.seven_bit_so_far();
    };
    // The scan sees the decoded bytes, not the Base64 text, which would always look like ASCII.
    if (auto why = core::base64::decode_into(*a.data_base64, feed))
      return AppError::smtp(fmt::format("decode attachment {}: {}", a.filename, *why));
    if (!scan.seven_bit())
      return Content{Segment::Kind::Rewrap, share(std::move(*a.data_base64)), TransferEncoding::Base64};
    // The same text has just been decoded without an error, so the result is used without another
    // check.
    auto bytes = core::base64::decode(*a.data_base64);
    return Content{Segment::Kind::Copy, share(std::move(bytes).value()), TransferEncoding::SevenBit};
  }
  auto bytes = read_whole_file(a.path);
  if (!bytes) return std::move(bytes).error();
  SevenBitScan scan;
  scan.feed(*bytes);
  if (scan.seven_bit()) return Content{Segment::Kind::Copy, share(std::move(bytes).value()), TransferEncoding::SevenBit};
  return Content{Segment::Kind::Encode, share(std::move(bytes).value()), TransferEncoding::Base64};
}

Node text_part(std::string_view subtype, std::string_view text) {
  std::string canonical = canonical_text(text);
  // The choice is made on the canonical text, because those are the bytes that get written or
  // encoded; judging the raw input could pick an encoding that does not fit them.
  const TransferEncoding enc = choose_text_encoding(canonical);
  Node n;
  n.headers = {{"Content-Type", fmt::format("text/{}; charset=utf-8", subtype)},
               {"Content-Transfer-Encoding", std::string(transfer_encoding_name(enc))}};
  switch (enc) {
    case TransferEncoding::SevenBit: n.content = {Segment::Kind::Copy, share(std::move(canonical)), enc}; break;
    case TransferEncoding::QuotedPrintable:
      n.content = {Segment::Kind::Copy, share(quoted_printable(canonical)), enc};
      break;
    case TransferEncoding::Base64: n.content = {Segment::Kind::Encode, share(std::move(canonical)), enc}; break;
  }
  return n;
}

Node multipart(std::string_view kind, std::vector<Node> parts) {
  Node n;
  // The header and write_body must use the same boundary. It is letters and digits only, so it
  // needs no escaping inside the quotes. It is not compared with the parts' content; 40 random
  // characters make a clash negligible.
  n.boundary = random_alnum(40);
  n.headers = {{"Content-Type", header::parameter_list_value("Content-Type", fmt::format("multipart/{}", kind),
                                                             {fmt::format("boundary=\"{}\"", n.boundary)})}};
  n.parts = std::move(parts);
  return n;
}

std::string content_type_value(const MimeType& t) {
  return header::parameter_list_value("Content-Type", t.essence(), t.param_texts());
}

// A content id goes between angle brackets into a header of its own: nothing may end the line or the id.
std::optional<AppError> check_content_id(const OutgoingAttachment& a) {
  const std::string& id = *a.content_id;
  if (id.find_first_of("\r\n") != std::string::npos)
    return AppError::smtp(fmt::format("content id of {}: must not contain CR or LF", a.filename));
  // Bytes from 0x80 up fail whether char is signed or not: as negative values they miss the lower
  // bound, as positive ones the upper.
  const bool visible = std::all_of(id.begin(), id.end(), [](char c) { return c > 0x20 && c < 0x7f; });
  if (!visible || id.find_first_of("<>") != std::string::npos)
    return AppError::smtp(
        fmt::format("content id of {}: only visible ASCII characters other than < and > are allowed", a.filename));
  // An id has no blank to fold at. With "Content-ID: <" and ">" around it, 900 characters make a
  // line of 914, within the 998 that RFC 5322 allows.
  if (id.size() > 900) return AppError::smtp(fmt::format("content id of {}: longer than 900 characters", a.filename));
  return std::nullopt;
}

// Stops at the first entry that fails; `step` names the field in the error text. Order and
// duplicates are kept.
core::Result<std::vector<Mailbox>> parse_list(const std::vector<std::string>& entries, std::string_view step) {
  std::vector<Mailbox> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    auto m = parse_mailbox(e);
    if (!m) return AppError::smtp(fmt::format("parse {}: {}", step, m.error().text()));
    out.push_back(std::move(m).value());
  }
  return out;
}

}  // namespace

// remaining_ reads the member, since the parameter has been moved from by then. This needs layout_
// to be declared before remaining_ in the class.
MessageReader::MessageReader(std::shared_ptr<const detail::Layout> layout)
    : layout_(std::move(layout)), remaining_(layout_->size) {}

// Fills the buffer completely unless the message ends first, so 0 means the end, or a capacity of
// 0. Between calls, segment_ and offset_ hold the position, and line_ holds a base64 line that was
// only partly handed out. offset_ counts bytes in a Copy segment but lines in the base64 kinds.
std::size_t MessageReader::read(char* out, std::size_t capacity) {
  const auto& segments = layout_->segments;
  std::size_t n = 0;
  while (n < capacity) {
    // The rest of a held line goes out before anything else; offset_ has already moved past it.
    if (line_pos_ < line_len_) {
      const std::size_t k = std::min(capacity - n, line_len_ - line_pos_);
      std::memcpy(out + n, line_ + line_pos_, k);
      n += k;
      line_pos_ += k;
      continue;
    }
    if (segment_ == segments.size()) break;
    const Segment& s = segments[segment_];
    const std::string& data = *s.data;
    if (s.kind == Segment::Kind::Copy) {
      const std::size_t k = std::min(capacity - n, data.size() - offset_);
      std::memcpy(out + n, data.data() + offset_, k);
      n += k;
      offset_ += k;
      if (offset_ == data.size()) {
        ++segment_;
        offset_ = 0;
      }
      continue;
    }
    if (offset_ == s.lines) {
      ++segment_;
      offset_ = 0;
      continue;
    }
    // One base64 line, with its CRLF unless it is the last: straight into the caller's buffer when it fits.
    const bool last = offset_ + 1 == s.lines;
    std::size_t symbols;
    const char* source = nullptr;
    std::size_t bytes = 0;
    if (s.kind == Segment::Kind::Encode) {
      // Each line's source follows from its index alone, so no encoder state has to survive
      // between calls. Only the last line can be short.
      const std::size_t start = offset_ * core::base64::kLineBytes;
      bytes = std::min(core::base64::kLineBytes, data.size() - start);
      source = data.data() + start;
      symbols = core::base64::encoded_size(bytes);
    } else {
      const std::size_t start = offset_ * core::base64::kLineSymbols;
      symbols = std::min(core::base64::kLineSymbols, data.size() - start);
      source = data.data() + start;
    }
    const std::size_t len = symbols + (last ? 0 : 2);
    // With 10 bytes of room and a line of 78, the line goes to line_; the next pass copies 10 of
    // it and the other 68 wait for the next call.
    char* dst = capacity - n >= len ? out + n : line_;
    if (s.kind == Segment::Kind::Encode)
      core::base64::encode(reinterpret_cast<const unsigned char*>(source), bytes, dst);
    else
      std::memcpy(dst, source, symbols);
    // The last line gets no CRLF, in keeping with write_body: the following delimiter or the end
    // of the message supplies it.
    if (!last) {
      dst[symbols] = '\r';
      dst[symbols + 1] = '\n';
    }
    ++offset_;
    if (dst == line_) {
      line_len_ = len;
      line_pos_ = 0;
    } else {
      n += len;
    }
  }
  remaining_ -= n;
  return n;
}

std::uint64_t BuiltMessage::size() const { return layout_->size; }

void BuiltMessage::write(const std::function<void(std::string_view)>& sink, std::size_t chunk) const {
  // The minimum keeps a chunk of 0 from ending the loop at once, as read() returns 0 for an empty
  // buffer. The buffer is reused, so the view given to the sink holds only during that call.
  std::string buf(std::max<std::size_t>(chunk, 128), '\0');
  MessageReader r = reader();
  while (std::size_t n = r.read(buf.data(), buf.size())) sink(std::string_view(buf.data(), n));
}

std::string BuiltMessage::bytes() const {
  std::string out(std::size_t(size()), '\0');
  MessageReader r = reader();
  // Once the buffer is full the capacity passed is 0 and read() returns 0, which ends the loop.
  // This depends on size() being exact.
  std::size_t have = 0;
  while (std::size_t n = r.read(out.data() + have, out.size() - have)) have += n;
  return out;
}

core::Result<MimeType> attachment_content_type(const OutgoingAttachment& a) {
  const std::string text = a.content_type.value_or("application/octet-stream");
  auto t = parse_mime_type(text);
  if (!t) return AppError::smtp(fmt::format("parse content-type {}: {}", text, t.error().text()));
  return t;
}

// Leaves the attachment untouched, unlike attachment_content, which may move its Base64 text away.
core::Result<std::string> attachment_bytes(const OutgoingAttachment& a) {
  if (a.data_base64) {
    auto bytes = core::base64::decode(*a.data_base64);
    if (!bytes) return AppError::smtp(fmt::format("decode attachment {}: {}", a.filename, bytes.error().text()));
    return bytes;
  }
  return read_whole_file(a.path);
}

// Takes the message by value because it consumes it. Addresses are parsed first, so a bad one
// fails before any attachment is opened. With every kind of part present the tree is
// mixed(related(alternative(plain, html), inline parts), attachments); a level with nothing to add
// is left out.
core::Result<BuiltMessage> build_message(OutgoingMessage m) {
  auto from = parse_mailbox(m.from);
  if (!from) return AppError::smtp(fmt::format("parse from: {}", from.error().text()));
  auto to = parse_list(m.to, "to");
  if (!to) return std::move(to).error();
  auto cc = parse_list(m.cc, "cc");
  if (!cc) return std::move(cc).error();
  auto bcc = parse_list(m.bcc, "bcc");
  if (!bcc) return std::move(bcc).error();
  std::optional<Mailbox> reply_to;
  if (m.reply_to) {
    auto r = parse_mailbox(*m.reply_to);
    if (!r) return AppError::smtp(fmt::format("parse reply-to: {}", r.error().text()));
    reply_to = std::move(r).value();
  }

  Node body;
  // Plain text comes first: in multipart/alternative the later part is the preferred one, so
  // swapping them would make clients favour the plain version.
  if (m.html && m.text)
    body = multipart("alternative", {text_part("plain", *m.text), text_part("html", *m.html)});
  else if (m.html)
    body = text_part("html", *m.html);
  else if (m.text)
    body = text_part("plain", *m.text);
  else
    return AppError::smtp("message must have html or text body");
  // The parts hold their own canonical or encoded copies, so the source texts can be released
  // before the attachments are loaded.
  m.html.reset();
  m.text.reset();

  std::vector<Node> inline_parts, attachment_parts;
  for (auto& a : m.attachments) {
    if (!a.is_inline()) continue;
    auto content = attachment_content(a);
    if (!content) return std::move(content).error();
    auto type = attachment_content_type(a);
    if (!type) return std::move(type).error();
    // Must pass before the id is placed in the Content-ID header below, which is written without
    // further checks.
    if (auto bad = check_content_id(a)) return std::move(*bad);
    Node n;
    n.content = std::move(content).value();
    n.headers = {{"Content-ID", fmt::format("<{}>", *a.content_id)},
                 {"Content-Disposition", "inline"},
                 {"Content-Type", content_type_value(*type)},
                 {"Content-Transfer-Encoding", std::string(transfer_encoding_name(n.content.encoding))}};
    inline_parts.push_back(std::move(n));
  }
  if (!inline_parts.empty()) {
    // The body goes first because a multipart/related without a start parameter takes its first
    // part as the root.
    inline_parts.insert(inline_parts.begin(), std::move(body));
    body = multipart("related", std::move(inline_parts));
  }
  // A second pass over the same list, so inline parts end up beside the body and the others
  // outside it, however the caller mixed them.
  for (auto& a : m.attachments) {
    if (a.is_inline()) continue;
    auto content = attachment_content(a);
    if (!content) return std::move(content).error();
    auto type = attachment_content_type(a);
    if (!type) return std::move(type).error();
    Node n;
    n.content = std::move(content).value();
    n.headers = {{"Content-Disposition", header::attachment_disposition_value(a.filename)},
                 {"Content-Type", content_type_value(*type)},
                 {"Content-Transfer-Encoding", std::string(transfer_encoding_name(n.content.encoding))}};
    attachment_parts.push_back(std::move(n));
  }
  if (!attachment_parts.empty()) {
    attachment_parts.insert(attachment_parts.begin(), std::move(body));
    body = multipart("mixed", std::move(attachment_parts));
  }

  // A Cc or Bcc recipient alone is enough. The test comes after the parts are built, so an error
  // in the body or an attachment is reported ahead of this one.
  if (to->empty() && cc->empty() && bcc->empty())
    return AppError::smtp("build message: missing destination address, invalid envelope");

  BuiltMessage built;
  built.envelope_.from = from->address;
  // Bcc addresses appear here and in no header, which keeps them hidden from the other recipients.
  // An address given in both To and Cc is listed twice.
  for (const auto* list : {&*to, &*cc, &*bcc})
    for (const auto& mb : *list) built.envelope_.to.push_back(mb.address);
  built.date_ = date_now();
  // Ties the Sent copy to the delivered message.
  built.message_id_ = fmt::format("<{}@{}>", random_alnum(32), from->domain());

  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("From", header::mailbox_list_value("From", {*from}));
  headers.emplace_back("Subject", header::subject_value(m.subject));
  if (!to->empty()) headers.emplace_back("To", header::mailbox_list_value("To", *to));
  if (!cc->empty()) headers.emplace_back("Cc", header::mailbox_list_value("Cc", *cc));
  if (reply_to) headers.emplace_back("Reply-To", header::mailbox_list_value("Reply-To", {*reply_to}));
  headers.emplace_back("MIME-Version", "1.0");
  headers.emplace_back("Date", built.date_);
  headers.emplace_back("Message-ID", built.message_id_);

  LayoutWriter w;
  write_headers(w, headers);
  write_part(w, body);
  // The message ends with a line end. A single part has no delimiter to supply it, so it is added only when the
  // content lacks it; quoted-printable takes a soft break, which adds nothing to the content.
  const std::string* tail = body.boundary.empty() && body.content.data && body.content.kind == Segment::Kind::Copy
                                ? body.content.data.get()
                                : nullptr;
  // A null tail stands for a multipart or base64 body, neither of which ends in a line break. For
  // plain content, "Hi" gains a CRLF and "Hi\r\n" gains nothing. An empty body needs nothing
  // either, since the blank line after the headers already ends the message.
  if (!tail)
    w.text("\r\n");
  else if (!tail->empty() && !tail->ends_with("\r\n"))
    w.text(body.content.encoding == TransferEncoding::QuotedPrintable ? "=\r\n" : "\r\n");
  built.layout_ = w.finish();
  return built;
}

}  // namespace pelory::smtp
