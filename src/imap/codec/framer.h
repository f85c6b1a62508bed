#pragma once
// The framer: byte chunks of any size in, whole responses out. It knows where a response ends (its line, each
// literal announced at a line's end, the line after it) and nothing of what the response means.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/app_error.h"
#include "core/result.h"
#include "imap/codec/frame.h"

namespace pelory::imap::codec {

struct FramerLimits {
  // Bytes of one response outside its literals. Large, because a SEARCH answer of a big folder is a single line.
  std::size_t max_line = std::size_t{4} << 20;
  // Bytes of one literal (a whole message fetched with BODY[]).
  std::size_t max_literal = std::size_t{64} << 20;
  // Bytes of one response, lines and literals together.
  std::size_t max_response = std::size_t{80} << 20;
  // Literals over this size (and within max_literal) are skipped instead of held: their bytes are dropped as they
  // arrive, the frame carries an empty literal in their place and names the size (Frame::skipped_literal), and
  // framing goes on, so the connection stays usable. 0: every literal within max_literal is held.
  std::size_t max_kept_literal = 0;
};

// Where the literals of the responses go while a Framer diverts them: begin(size) as one starts, then its bytes in
// pieces as they arrive.
struct LiteralSink {
  std::function<void(std::uint64_t size)> begin;
  std::function<void(std::string_view bytes)> bytes;
};

class Framer {
 public:
  explicit Framer(FramerLimits limits = {}) : limits_(limits) {}

  // Appends bytes as they arrived. Buffering only ever follows arrived bytes, never an announced literal size.
  void feed(std::span<const std::byte> bytes);
  void feed(std::string_view bytes);

  // The next whole response, or nothing while more bytes are needed. An exceeded limit is an error that stays:
  // the stream cannot be resynchronised, so every later call answers the same error.
  core::Result<std::optional<Frame>> next();

  // While a sink is set, every non-empty literal within max_kept_literal goes to it as it arrives instead of into
  // its frame, whose place for it holds "{0}": a whole message streams through without ever being held. A larger
  // one is still skipped. None: literals are held again (one in progress goes on to the sink it began with).
  void divert_literals(std::optional<LiteralSink> sink) { sink_ = std::move(sink); }

  bool failed() const { return error_.has_value(); }
  // Bytes received and not yet handed out as a frame.
  std::size_t buffered() const { return buf_.size() - start_; }
  // Bytes the framer holds allocated (for tests and diagnostics).
  std::size_t buffer_capacity() const { return buf_.capacity(); }
  // Forgets everything buffered and any error (for instance before the stream changes to TLS).
  void clear();

 private:
  void scan();
  void fail(std::string_view what);
  void finish_segment(std::size_t lf);
  void skip_literal(std::size_t content_end, std::uint64_t n, bool divert);
  void compact();

  FramerLimits limits_;
  ByteBuffer buf_;
  std::size_t start_ = 0;      // first byte of the response being framed
  std::size_t pos_ = 0;        // next byte to look at
  std::size_t seg_start_ = 0;  // first byte of the current line segment
  std::size_t text_bytes_ = 0; // line bytes of the finished segments of this response
  std::size_t literal_left_ = 0;
  std::uint64_t skip_left_ = 0;      // bytes of a skipped literal still to drop
  std::uint64_t skipped_literal_ = 0;  // size of the first literal skipped in the response being framed
  std::optional<LiteralSink> sink_;
  std::function<void(std::string_view)> diverting_;  // where the bytes of the literal being skipped go
  bool in_literal_ = false;
  bool quoted_ = false;
  bool escaped_ = false;
  bool first_segment_ = true;
  bool ready_ = false;
  std::optional<core::AppError> error_;
};

}  // namespace pelory::imap::codec
