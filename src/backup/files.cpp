/*
 * Writes backup text through the shared atomic writer and reads it back under a size limit.
 * Reading opens the file, checks the announced size, then counts the bytes that arrive and finally
 * checks the whole text as UTF-8. Failures carry the path and the cause.
 */
#include "backup/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/utf8.h"
#include "core/atomic_file.h"

namespace pelory::backup {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

core::AppError read_failure(std::string_view path, std::string_view cause) { return core::AppError::backup(fmt::format("read {}: {}", path, cause)); }

// Sole owner of a descriptor; copying is disabled because two owners would close the same number
// twice. A negative value means none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports close's own failure (a deferred write error on some file systems).
  int close() {
    int rc = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) rc = errno;
    fd_ = -1;
    return rc;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};



}  // namespace

core::Result<core::Unit> write_file(std::string_view path_text, std::string_view contents) {
  auto st = core::write_file_atomically(std::string(path_text), contents);
  if (!st) return core::AppError::backup(fmt::format("write {}: {}", path_text, st.error().text()));
  return core::Unit{};
}

core::Result<std::string> read_file(std::string_view path_text) {
  const std::string too_large = fmt::format("file is larger than {} MiB", kMaxBackupFileBytes >> 20);
  Fd fd(::open(std::string(path_text).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return read_failure(path_text, errno_text(errno));
  struct stat st {};
  // errno is turned into text before the destructor of `fd` calls close, which could change it.
  if (::fstat(fd.get(), &st) != 0) return read_failure(path_text, errno_text(errno));
  // Refuses an oversized regular file before reading; for pipes and devices st_size is no guide,
  // so the loop below enforces the limit.
  if (S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > kMaxBackupFileBytes) return read_failure(path_text, too_large);

  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(std::size_t(st.st_size));
  // Read by what arrives, not by the announced size: the file may grow, or announce nothing.
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failure(path_text, errno_text(errno));
    }
    if (n == 0) break;
    // Tested before appending, so `out` stays within the limit.
    if (out.size() + std::size_t(n) > kMaxBackupFileBytes) return read_failure(path_text, too_large);
    out.append(buf, std::size_t(n));
  }
  // Checked once at the end, since a multi-byte character may straddle two reads.
  if (core::utf8_error(out)) return read_failure(path_text, "stream did not contain valid UTF-8");
  return out;
}

}  // namespace pelory::backup
