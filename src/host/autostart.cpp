#include "host/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelory::host::autostart {

namespace fs = std::filesystem;

namespace {

// The key file's string escapes (applied after the Exec quoting).
std::string escape_string_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

core::AppError io_error(std::string_view what, const fs::path& p, int err) {
  return core::AppError::io(std::string(what) + " " + p.string() + ": " + std::strerror(err));
}

}  // namespace

fs::path entry_path(const fs::path& config_dir, std::string_view app_id) {
  return config_dir / "autostart" / (std::string(app_id) + ".desktop");
}

std::string quote_exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escape_string_value(quoted);
}

std::string entry_text(const fs::path& exe, std::string_view name, std::string_view app_id) {
  std::string t = "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Version=1.4\n";
  t += "Name=" + escape_string_value(name) + "\n";
  t += "Exec=" + quote_exec_argument(exe.string()) + "\n";
  t += "Icon=" + escape_string_value(app_id) + "\n";
  t += "Terminal=false\n";
  t += "X-GNOME-Autostart-enabled=true\n";
  return t;
}

bool is_enabled(const fs::path& config_dir, std::string_view app_id) {
  std::error_code ec;
  return fs::exists(entry_path(config_dir, app_id), ec);
}

core::Status enable(const fs::path& config_dir, std::string_view app_id, const fs::path& exe, std::string_view name) {
  const fs::path target = entry_path(config_dir, app_id);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return core::AppError::io("could not create " + target.parent_path().string() + ": " + ec.message());

  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  const std::string text = entry_text(exe, name, app_id);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return io_error("could not write", tmp, errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return io_error("could not write", tmp, err);
    }
    done += std::size_t(n);
  }
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return io_error("could not write", tmp, err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return io_error("could not write", target, err);
  }
  return core::ok_status();
}

core::Status disable(const fs::path& config_dir, std::string_view app_id) {
  const fs::path target = entry_path(config_dir, app_id);
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return io_error("could not remove", target, errno);
  return core::ok_status();
}

}  // namespace pelory::host::autostart
