#pragma once
// Lines (and counted byte runs) from a Stream, for line-based protocol layers such as SMTP.
#include <cstddef>
#include <string>

#include <asio/awaitable.hpp>

#include "net/error.h"

namespace pelory::net {

class Stream;

class LineReader {
 public:
  // max_line bounds one line, terminator included.
  explicit LineReader(Stream& stream, std::size_t max_line = 64 * 1024);

  // The next line without its CRLF (a bare LF also ends a line). The peer's close before a line ends is
  // errc::closed; a line longer than max_line is errc::line_too_long (the stream is then out of step).
  asio::awaitable<Result<std::string>> read_line();
  // Exactly n bytes.
  asio::awaitable<Result<std::string>> read_exact(std::size_t n);

  // Bytes already read from the stream and not yet handed out. Before STARTTLS they must be dropped
  // (or the protocol refuses them); see Stream::upgrade_to_tls.
  std::size_t buffered() const { return buf_.size() - pos_; }
  std::string take_buffered();
  void discard() {
    buf_.clear();
    pos_ = 0;
  }

 private:
  asio::awaitable<Status> fill();

  Stream& stream_;
  std::size_t max_line_;
  std::string buf_;
  std::size_t pos_ = 0;
};

}  // namespace pelory::net
