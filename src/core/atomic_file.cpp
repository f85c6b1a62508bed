/*
 * Saves bytes through a temp file that is renamed over the target. AtomicFile::open() settles the
 * real target and creates the temp file, write() and restart() work on its descriptor, and
 * commit() syncs, closes and renames. The descriptor is also the state: while fd_ is 0 or more the
 * object owns the temp file and discard() removes it. Once fd_ is -1, after a move or a commit,
 * write(), restart() and commit() answer EBADF.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include <fmt/format.h>

namespace pelory::core {

namespace {

namespace fs = std::filesystem;

AppError errno_error(int e) { return AppError::io(std::strerror(e)); }

// Beside the target and hidden; the target's name is shortened (at a UTF-8 boundary) so that the temp name fits
// where a long target name just fits.
std::string temp_name(std::string_view target_name) {
  // The counter is shared by all threads, so names made in one process differ even if the random
  // parts match, until it wraps.
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::size_t keep = std::min<std::size_t>(target_name.size(), 64);
  // A name of up to 64 bytes is kept whole. In a longer one, a 3-byte character at bytes 63 to 65
  // moves keep from 64 to 63, so the character is dropped entirely.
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

Result<AtomicFile> AtomicFile::open(const std::string& path) {
  if (path.empty()) return errno_error(ENOENT);
  std::string target = resolve_target(path);

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return errno_error(EISDIR);
  // errno still belongs to the stat above, so no call may come between. ENOENT just means a new
  // file.
  if (!exists && errno != ENOENT) return errno_error(errno);

  const fs::path target_path(target);
  std::string name = target_path.filename().string();
  // A path ending in a slash has no file name, even where no such folder exists.
  if (name.empty()) return errno_error(EISDIR);
  const fs::path dir = target_path.has_parent_path() ? target_path.parent_path() : fs::path(".");

  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name already in use instead of opening that file; only this case is worth
  // another name.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = (dir / temp_name(name)).string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM) return AppError::io(fmt::format("the folder {} is not writable", dir.string()));
    return errno_error(e);
  }
  // The umask may have narrowed the mode given to open, so the old file's bits are set explicitly.
  if (exists) (void)::fchmod(fd, existing.st_mode & 07777);
  return AtomicFile(fd, std::move(temp), std::move(target));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // The temp file held so far must go first, or its name would be lost and the file left behind.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  ::unlink(temp_.c_str());
}

Status AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return errno_error(EBADF);
  while (!bytes.empty()) {
    // A write may take only part of the bytes; the loop goes on with the rest.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Status AtomicFile::restart() {
  if (fd_ < 0) return errno_error(EBADF);
  // Truncating does not move the file offset; without the seek the next write would leave a gap of
  // zeros at the start.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return errno_error(errno);
  return ok_status();
}

Status AtomicFile::commit() {
  if (fd_ < 0) return errno_error(EBADF);
  auto fail = [&](int e) {
    discard();
    return errno_error(e);
  };
  // Data must reach the disk before the rename, or a crash could leave the new name on incomplete
  // content.
  if (::fsync(fd_) != 0) return fail(errno);
  // close(2) can report a failed write-back; that is a failed save.
  if (::close(std::exchange(fd_, -1)) != 0) {
    // Saved before unlink can change errno. fd_ is already -1, so discard() would no longer remove
    // the file.
    const int e = errno;
    ::unlink(temp_.c_str());
    return errno_error(e);
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp_.c_str());
    return errno_error(e);
  }
  // The rename itself survives a crash only once the folder is synced; a failure here changes nothing visible.
  const fs::path dir = fs::path(target_).has_parent_path() ? fs::path(target_).parent_path() : fs::path(".");
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return ok_status();
}

Status write_file_atomically(const std::string& path, std::string_view bytes) {
  auto file = AtomicFile::open(path);
  if (!file) return std::move(file).error();
  // Returning early destroys the AtomicFile, which removes the temp file and leaves the target
  // untouched.
  if (auto st = file->write(bytes); !st) return st;
  return file->commit();
}

}  // namespace pelory::core
