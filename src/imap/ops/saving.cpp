#include "imap/ops/saving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "imap/session/strand_call.h"

namespace pelory::imap {

namespace {

namespace fs = std::filesystem;

core::AppError errno_error(int e) { return core::AppError::io(std::strerror(e)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // close(2) can report a failed write-back; that is a failed save.
  int release_close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

core::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return core::ok_status();
}

// Beside the target and hidden; the target's name is shortened (at a UTF-8 boundary) so that the temp name fits
// where a long target name just fits.
std::string temp_name(std::string_view target_name) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::size_t keep = std::min<std::size_t>(target_name.size(), 64);
  while (keep > 0 && keep < target_name.size() && (static_cast<unsigned char>(target_name[keep]) & 0xC0) == 0x80)
    --keep;
  return fmt::format(".{}.{:012x}{:x}.part", target_name.substr(0, keep), rng() & 0xffffffffffffULL,
                     counter.fetch_add(1));
}

// A link is replaced by what it points to (several levels, relative targets included); a dangling link is
// written through, creating its target, as open(2) would.
std::string resolve_target(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
  return ec ? path : resolved.string();
}

}  // namespace

core::Status write_file_replacing(const std::string& path, std::string_view bytes) {
  if (path.empty()) return errno_error(ENOENT);
  const std::string target = resolve_target(path);

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return errno_error(EISDIR);
  if (!exists && errno != ENOENT) return errno_error(errno);

  const fs::path target_path(target);
  std::string name = target_path.filename().string();
  if (name.empty()) return errno_error(EISDIR);
  const fs::path dir = target_path.has_parent_path() ? target_path.parent_path() : fs::path(".");

  std::string temp;
  int fd_value = -1;
  for (int attempt = 0; attempt < 16 && fd_value < 0; ++attempt) {
    temp = (dir / temp_name(name)).string();
    fd_value = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_value < 0 && errno != EEXIST) break;
  }
  if (fd_value < 0) {
    const int e = errno;
    // Writing the file in place instead would destroy it when the write fails part-way.
    if (e == EACCES || e == EPERM)
      return core::AppError::io(fmt::format("the folder {} is not writable", dir.string()));
    return errno_error(e);
  }
  Fd fd(fd_value);
  auto fail = [&](int e) {
    ::unlink(temp.c_str());
    return errno_error(e);
  };
  if (exists) (void)::fchmod(fd.get(), existing.st_mode & 07777);
  if (auto st = write_all(fd.get(), bytes); !st) {
    ::unlink(temp.c_str());
    return st;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.release_close() != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return core::ok_status();
}

namespace {
core::Task<core::Status> write_task(std::string path, std::string bytes) {
  co_return write_file_replacing(path, bytes);
}
}  // namespace

core::Task<core::Status> write_file_off_thread(std::string path, std::string bytes) {
  auto work = write_task(std::move(path), std::move(bytes));
  auto st = co_await run_on(core::blocking_pool().get_executor(), std::move(work));
  co_return st;
}

}  // namespace pelory::imap
