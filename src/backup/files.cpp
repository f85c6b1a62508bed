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

#include "backup/utf8.h"

namespace pelory::backup {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

Failure write_failure(std::string_view path, int err) { return Failure{fmt::format("write {}: {}", path, errno_text(err))}; }
Failure read_failure(std::string_view path, std::string_view cause) { return Failure{fmt::format("read {}: {}", path, cause)}; }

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

std::string random_suffix() {
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    static unsigned counter = 0;
    auto v = unsigned(getpid()) * 2654435761u + ++counter;
    std::memcpy(bytes, &v, sizeof v);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(std::size_t(n));
  }
  return 0;
}

}  // namespace

Outcome<core::Unit> write_file(std::string_view path_text, std::string_view contents) {
  namespace fs = std::filesystem;
  fs::path target{std::string(path_text)};
  if (path_text.empty()) return write_failure(path_text, ENOENT);
  if (!target.has_filename()) return write_failure(path_text, EISDIR);

  // Writing through a link updates the file it points to, as an in-place write would.
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  struct stat lst {};
  if (exists && ::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    std::error_code ec;
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  if (exists && S_ISDIR(st.st_mode)) return write_failure(path_text, EISDIR);

  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  Fd fd;
  fs::path temp;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = dir / (".pelory-" + random_suffix() + ".tmp");
    // 0666 before the umask: the same mode as a file created in place.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return write_failure(path_text, errno);
  }
  if (!fd) return write_failure(path_text, EEXIST);

  auto abandon = [&](int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return write_failure(path_text, err);
  };
  if (exists && S_ISREG(st.st_mode)) (void)::fchmod(fd.get(), st.st_mode & 07777);
  if (int err = write_all(fd.get(), contents)) return abandon(err);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (int err = fd.close()) return abandon(err);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);

  // The rename itself survives a crash only once the folder is synced; a failure here changes nothing visible.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) (void)::fsync(dir_fd.get());
  return core::Unit{};
}

Outcome<std::string> read_file(std::string_view path_text) {
  const std::string too_large = fmt::format("file is larger than {} MiB", kMaxBackupFileBytes >> 20);
  Fd fd(::open(std::string(path_text).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return read_failure(path_text, errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return read_failure(path_text, errno_text(errno));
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
    if (out.size() + std::size_t(n) > kMaxBackupFileBytes) return read_failure(path_text, too_large);
    out.append(buf, std::size_t(n));
  }
  if (utf8_error(out)) return read_failure(path_text, "stream did not contain valid UTF-8");
  return out;
}

}  // namespace pelory::backup
