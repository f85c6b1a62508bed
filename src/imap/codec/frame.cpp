/*
 * Gives a ByteBuffer its storage in one of two forms, heap memory for small capacities and an
 * anonymous mapping for large ones. Growth runs from grow(), which picks a size, to
 * set_capacity(), which picks the form; a mapped buffer stays mapped until release(). mapped_ must
 * match how p_ was obtained, because it decides between munmap and free.
 */
#include "imap/codec/frame.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace pelory::imap::codec {

namespace {

constexpr std::size_t kMapFrom = std::size_t{1} << 20;

std::size_t page_rounded(std::size_t n) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

void want_huge_pages(void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
  (void)madvise(p, n, MADV_HUGEPAGE);  // advice only: without it the pages are merely smaller
#else
  (void)p, (void)n;
#endif
}

}  // namespace

void ByteBuffer::release() {
  if (p_ != nullptr) {
    if (mapped_) {
      munmap(p_, cap_);
    } else {
      std::free(p_);
    }
  }
  p_ = nullptr;
  size_ = cap_ = 0;
  mapped_ = false;
}

void ByteBuffer::grow(std::size_t need) {
  // Doubling starts at 4096, so an empty buffer needing 10000 bytes gets 16384. Near the top of
  // the range need itself is taken, because doubling would wrap.
  std::size_t cap = cap_ < 4096 ? 4096 : cap_;
  while (cap < need) cap = cap > (static_cast<std::size_t>(-1) >> 1) ? need : cap * 2;
  set_capacity(cap);
}

// Each failure throws before a member changes, so the old bytes stay valid and owned.
void ByteBuffer::set_capacity(std::size_t cap) {
  if (cap < kMapFrom && !mapped_) {
    void* p = std::realloc(p_, cap);
    if (p == nullptr) throw std::bad_alloc();
    p_ = static_cast<char*>(p);
    cap_ = cap;
    return;
  }
  cap = page_rounded(cap);
  void* p;
  if (mapped_) {
    p = mremap(p_, cap_, cap, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
  } else {
    p = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(p, p_, size_);
    std::free(p_);
    mapped_ = true;
  }
  want_huge_pages(p, cap);
  p_ = static_cast<char*>(p);
  cap_ = cap;
}

Frame Frame::copy_of(std::string_view bytes) {
  ByteBuffer b;
  b.reserve_exact(bytes.size());
  b.append(bytes.data(), bytes.size());
  return Frame(std::move(b), 0, bytes.size());
}

}  // namespace pelory::imap::codec
