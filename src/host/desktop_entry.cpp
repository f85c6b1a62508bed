#include "host/desktop_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/autostart.h"

namespace pelory::host::desktop_entry {

namespace fs = std::filesystem;

namespace {

// The key file's string escapes, for values that are not Exec.
std::string escape_value(std::string_view s) {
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

std::optional<fs::path> user_data_dir() {
  // The base directory rules: a relative XDG_DATA_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

fs::path entry_path(const fs::path& data_dir, std::string_view app_id) {
  return data_dir / "applications" / (std::string(app_id) + ".desktop");
}

fs::path icon_path(const fs::path& data_dir, std::string_view app_id, int size) {
  const std::string dim = std::to_string(size) + "x" + std::to_string(size);
  return data_dir / "icons" / "hicolor" / dim / "apps" / (std::string(app_id) + ".png");
}

std::string entry_text(const fs::path& exe, std::string_view name, std::string_view app_id) {
  std::string t = "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Version=1.4\n";  // the newest desktop-file-validate 0.26 knows; nothing newer is used
  t += "Name=" + escape_value(name) + "\n";
  t += "Exec=" + autostart::quote_exec_argument(exe.string()) + "\n";
  if (exe.has_parent_path()) t += "Path=" + escape_value(exe.parent_path().string()) + "\n";
  t += "Icon=" + escape_value(app_id) + "\n";
  t += "Terminal=false\n";
  t += "StartupNotify=true\n";
  t += "StartupWMClass=" + escape_value(app_id) + "\n";
  t += "Categories=Network;Email;\n";
  return t;
}

core::Status write_atomically(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return core::AppError::io("could not create " + target.parent_path().string() + ": " + ec.message());

  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return io_error("could not write", tmp, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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
    err = errno;
    ::unlink(tmp.c_str());
    return io_error("could not write", target, err);
  }
  return core::ok_status();
}

core::Status ensure(const fs::path& data_dir, const fs::path& exe, std::string_view name, std::string_view app_id,
                    const Icons& icons) {
  for (const auto& [size, png] : icons)
    if (auto st = write_atomically(icon_path(data_dir, app_id, size), png); !st) return st;
  return write_atomically(entry_path(data_dir, app_id), entry_text(exe, name, app_id));
}

}  // namespace pelory::host::desktop_entry
