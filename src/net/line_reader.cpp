/*
 * Buffers what the stream delivers and cuts lines or counted runs from it. pos_ marks the first
 * unread byte of buf_; fill() appends new bytes at the end, and the read methods move pos_ past
 * data only when they succeed, so a failed read leaves the unread bytes buffered.
 */
#include "net/line_reader.h"

#include <algorithm>
#include <array>

#include "net/stream.h"

namespace pelory::net {

LineReader::LineReader(Stream& stream, std::size_t max_line) : stream_(stream), max_line_(max_line) {}

asio::awaitable<Status> LineReader::fill() {
  // Dropping the used front only once it is at least half of the buffer limits the copying: with
  // 100 bytes and pos_ at 60, 40 bytes move.
  if (pos_ > 0 && pos_ * 2 >= buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  std::array<char, 16 * 1024> chunk;
  auto r = co_await stream_.read_some(chunk);
  if (!r) co_return std::move(r).error();
  buf_.append(chunk.data(), *r);
  co_return Done{};
}

asio::awaitable<Result<std::string>> LineReader::read_line() {
  std::size_t scanned = pos_;
  for (;;) {
    auto lf = buf_.find('\n', scanned);
    if (lf != std::string::npos) {
      if (lf + 1 - pos_ > max_line_) co_return Error(Step::read, errc::line_too_long);
      std::size_t end = (lf > pos_ && buf_[lf - 1] == '\r') ? lf - 1 : lf;
      std::string line = buf_.substr(pos_, end - pos_);
      pos_ = lf + 1;
      co_return line;
    }
    // This many unread bytes without a LF cannot become a line that fits, since the terminator
    // counts too.
    if (buf_.size() - pos_ >= max_line_) co_return Error(Step::read, errc::line_too_long);
    std::size_t before = buf_.size() - pos_;
    Status st = co_await fill();
    if (!st) co_return std::move(st).error();
    // With pos_ at 60 of 100 bytes, before is 40; after the move pos_ is 0 and the search goes on
    // at 40.
    scanned = pos_ + before;  // fill() may have moved the unread bytes to the front
  }
}

// max_line_ does not apply here, so the caller must bound n. Zero gives an empty text without
// reading.
asio::awaitable<Result<std::string>> LineReader::read_exact(std::size_t n) {
  while (buf_.size() - pos_ < n) {
    Status st = co_await fill();
    if (!st) co_return std::move(st).error();
  }
  std::string out = buf_.substr(pos_, n);
  pos_ += n;
  co_return out;
}

std::string LineReader::take_buffered() {
  std::string out = buf_.substr(pos_);
  discard();
  return out;
}

}  // namespace pelory::net
