#pragma once
// One whole server response exactly as it came off the wire (its lines, CRLFs and literal payloads), in a buffer
// of its own so that views into it live as long as the frame, wherever it is moved.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace pelory::imap::codec {

// A growable byte buffer. Small buffers live on the heap; from 1 MiB on, the buffer is its own mapping that grows
// by remapping pages (no copy) and asks for huge pages, so framing a 25 MB literal costs little more than the one
// copy out of the socket buffer. Growth follows the bytes that arrived; capacity is at most twice the size.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { release(); }
  ByteBuffer(ByteBuffer&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)),
        mapped_(std::exchange(o.mapped_, false)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      release();
      p_ = std::exchange(o.p_, nullptr);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
      mapped_ = std::exchange(o.mapped_, false);
    }
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const char* data() const { return p_; }
  char* data_mut() { return p_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }

  void append(const void* src, std::size_t n) {
    if (n == 0) return;
    if (cap_ - size_ < n) grow(size_ + n);
    std::memcpy(p_ + size_, src, n);
    size_ += n;
  }
  // Drops the n bytes from at on, keeping the capacity.
  void erase(std::size_t at, std::size_t n) {
    if (at >= size_) return;
    n = std::min(n, size_ - at);
    std::memmove(p_ + at, p_ + at + n, size_ - at - n);
    size_ -= n;
  }
  // Drops the first n bytes, keeping the capacity.
  void erase_front(std::size_t n) {
    if (n >= size_) {
      size_ = 0;
      return;
    }
    std::memmove(p_, p_ + n, size_ - n);
    size_ -= n;
  }
  void clear() { size_ = 0; }
  // Capacity for exactly n more bytes, for copies whose size is known (never for announced sizes).
  void reserve_exact(std::size_t n) {
    if (cap_ - size_ < n) set_capacity(size_ + n);
  }
  void release();

 private:
  void grow(std::size_t need);
  void set_capacity(std::size_t cap);

  char* p_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
  bool mapped_ = false;
};

class Frame {
 public:
  Frame() = default;
  // A frame holding a copy of the bytes (tests, fuzzing, the parser's string entry point).
  static Frame copy_of(std::string_view bytes);

  std::string_view bytes() const { return {buf_.data() + off_, len_}; }
  std::size_t size() const { return len_; }
  // The announced size of a literal the framer skipped in this response (its place holds "{0}"), 0 when none.
  std::uint64_t skipped_literal() const { return skipped_literal_; }

 private:
  friend class Framer;
  Frame(ByteBuffer buf, std::size_t off, std::size_t len) : buf_(std::move(buf)), off_(off), len_(len) {}

  ByteBuffer buf_;
  std::size_t off_ = 0;
  std::size_t len_ = 0;
  std::uint64_t skipped_literal_ = 0;
};

}  // namespace pelory::imap::codec
