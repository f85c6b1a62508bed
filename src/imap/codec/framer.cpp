#include "imap/codec/framer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "imap/codec/ascii.h"
#include "imap/codec/errors.h"

namespace pelory::imap::codec {

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// "{N}", "{N+}" or "~{N}" ending the line content [b, e): the announced size, saturated when absurd.
std::optional<std::uint64_t> literal_marker(const char* b, const char* e) {
  if (e == b || e[-1] != '}') return std::nullopt;
  const char* p = e - 1;
  if (p > b && p[-1] == '+') --p;
  const char* digits_end = p;
  while (p > b && is_digit(p[-1])) --p;
  if (p == digits_end || p == b || p[-1] != '{') return std::nullopt;
  std::uint64_t n = 0;
  for (const char* q = p; q < digits_end; ++q) {
    if (n > (kSaturated - 9) / 10) return kSaturated;
    n = n * 10 + static_cast<std::uint64_t>(*q - '0');
  }
  return n;
}

// Status responses and continuation requests carry human-readable text to the end of their line, never a
// literal, so "A1 NO quota {5}" ends where its line ends.
bool is_text_line(std::string_view line) {
  return (!line.empty() && line[0] == '+') || is_status_word(word_after_tag(line));
}

}  // namespace

void Framer::feed(std::span<const std::byte> bytes) {
  feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Framer::feed(std::string_view bytes) {
  if (error_) return;
  compact();
  buf_.append(bytes.data(), bytes.size());
  if (!ready_) scan();
}

void Framer::compact() {
  if (start_ == 0) return;
  if (start_ == buf_.size()) {
    buf_.clear();
  } else if (start_ * 2 >= buf_.size()) {
    buf_.erase_front(start_);
  } else {
    return;
  }
  pos_ -= start_;
  seg_start_ -= start_;
  start_ = 0;
}

void Framer::fail(std::string_view what) {
  error_ = parse_error(what);
  buf_.release();
  start_ = pos_ = seg_start_ = 0;
}

void Framer::clear() {
  buf_.clear();
  start_ = pos_ = seg_start_ = text_bytes_ = literal_left_ = 0;
  skip_left_ = skipped_literal_ = 0;
  diverting_ = nullptr;
  in_literal_ = quoted_ = escaped_ = ready_ = false;
  first_segment_ = true;
  error_.reset();
}

void Framer::scan() {
  const char* d = buf_.data();
  std::size_t size = buf_.size();
  while (!ready_ && !error_ && pos_ < size) {
    if (skip_left_ > 0) {
      // A skipped or diverted literal: its bytes go as they arrive, so it never takes room.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size - pos_, skip_left_));
      if (diverting_) diverting_(std::string_view(d + pos_, take));
      buf_.erase(pos_, take);
      skip_left_ -= take;
      if (skip_left_ == 0) diverting_ = nullptr;
      d = buf_.data();
      size = buf_.size();
      continue;
    }
    if (in_literal_) {
      // Literal payload: the bytes are already in place, only count them.
      std::size_t take = std::min(size - pos_, literal_left_);
      pos_ += take;
      literal_left_ -= take;
      if (literal_left_ == 0) {
        in_literal_ = false;
        seg_start_ = pos_;
      }
      continue;
    }
    bool quoted = quoted_;
    bool escaped = escaped_;
    std::size_t i = pos_;
    for (; i < size; ++i) {
      char c = d[i];
      if (c == '\n') break;
      if (quoted) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          quoted = false;
        }
      } else if (c == '"') {
        quoted = true;
      }
    }
    quoted_ = quoted;
    escaped_ = escaped;
    if (i == size) {
      pos_ = size;
      if (text_bytes_ + (pos_ - seg_start_) > limits_.max_line) fail("response line too long");
      return;
    }
    finish_segment(i);
    // A skipped literal's announcement was shortened in place.
    d = buf_.data();
    size = buf_.size();
  }
}

// The line segment [seg_start_, lf] is complete: the response ends here, or a literal follows.
void Framer::finish_segment(std::size_t lf) {
  const char* d = buf_.data();
  pos_ = lf + 1;
  text_bytes_ += pos_ - seg_start_;
  if (text_bytes_ > limits_.max_line) return fail("response line too long");
  std::size_t content_end = lf;
  if (content_end > seg_start_ && d[content_end - 1] == '\r') --content_end;
  if (first_segment_ && content_end == seg_start_) {
    // A stray empty line between responses carries nothing; drop it.
    start_ = seg_start_ = pos_;
    text_bytes_ = 0;
    quoted_ = escaped_ = false;
    return;
  }
  // A line break inside a quoted string ends the line all the same; the parser reports the broken string.
  bool was_quoted = quoted_;
  quoted_ = escaped_ = false;
  std::optional<std::uint64_t> n;
  if (!was_quoted) n = literal_marker(d + seg_start_, d + content_end);
  if (n && first_segment_ && is_text_line(std::string_view(d + seg_start_, content_end - seg_start_)))
    n.reset();
  first_segment_ = false;
  if (!n) {
    ready_ = true;
    return;
  }
  if (*n > limits_.max_literal) return fail("literal too large");
  if (limits_.max_kept_literal > 0 && *n > limits_.max_kept_literal) return skip_literal(content_end, *n, false);
  if (sink_ && *n > 0) return skip_literal(content_end, *n, true);
  if (*n > limits_.max_response || (pos_ - start_) > limits_.max_response - *n)
    return fail("response too large");
  literal_left_ = static_cast<std::size_t>(*n);
  in_literal_ = literal_left_ > 0;
  seg_start_ = pos_;
}

// The literal announced by the "{N}" or "{N+}" that ends at content_end leaves the frame: the announcement
// becomes "{0}" (or "{0+}") and its N bytes are dropped as they come, or handed to the sink.
void Framer::skip_literal(std::size_t content_end, std::uint64_t n, bool divert) {
  diverting_ = nullptr;
  const char* d = buf_.data();
  std::size_t digits_end = content_end - 1;  // the "}"
  if (d[digits_end - 1] == '+') --digits_end;
  std::size_t digits = digits_end;
  while (is_digit(d[digits - 1])) --digits;
  const std::size_t removed = digits_end - digits - 1;
  buf_.erase(digits, removed);
  buf_.data_mut()[digits] = '0';
  pos_ -= removed;
  text_bytes_ -= removed;
  if (divert) {
    if (sink_->begin) sink_->begin(n);
    diverting_ = sink_->bytes ? sink_->bytes : [](std::string_view) {};
  } else if (skipped_literal_ == 0) {
    skipped_literal_ = n;
  }
  skip_left_ = n;
  seg_start_ = pos_;
}

core::Result<std::optional<Frame>> Framer::next() {
  if (error_) return *error_;
  if (!ready_) scan();
  if (error_) return *error_;
  if (!ready_) return std::optional<Frame>{};

  const std::size_t end = pos_;
  const std::size_t len = end - start_;
  const std::size_t rest = buf_.size() - end;
  Frame frame;
  if (len >= (std::size_t{256} << 10) && rest <= len / 8) {
    // A big response: hand the whole buffer over instead of copying it, and keep only the few bytes after it.
    ByteBuffer tail;
    tail.append(buf_.data() + end, rest);
    frame = Frame(std::move(buf_), start_, len);
    buf_ = std::move(tail);
    start_ = 0;
  } else {
    frame = Frame::copy_of(std::string_view(buf_.data() + start_, len));
    start_ = end;
    if (start_ == buf_.size()) start_ = 0, buf_.clear();
  }
  frame.skipped_literal_ = std::exchange(skipped_literal_, 0);
  pos_ = seg_start_ = start_;
  text_bytes_ = 0;
  first_segment_ = true;
  ready_ = false;
  return std::optional<Frame>(std::move(frame));
}

}  // namespace pelory::imap::codec
