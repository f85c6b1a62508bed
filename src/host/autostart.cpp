#include "host/autostart.h"

#include "host/key_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelory::host::autostart {

namespace fs = std::filesystem;

namespace {

core::AppError io_error(std::string_view what, const fs::path& p, int err) {
  return core::AppError::io(std::string(what) + " " + p.string() + ": " + std::strerror(err));
}

}  // namespace

fs::path entry_path(const fs::path& config_dir, std::string_view app_id) {
  return config_dir / "autostart" / (std::string(app_id) + ".desktop");
}

std::string entry_text(const fs::path& exe, std::string_view name, std::string_view app_id) {
  std::string t = "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Version=1.4\n";
  t += "Name=" + key_file::escape_value(name) + "\n";
  t += "Exec=" + key_file::quote_exec_argument(exe.string()) + "\n";
  t += "Icon=" + key_file::escape_value(app_id) + "\n";
  t += "Terminal=false\n";
  t += "X-GNOME-Autostart-enabled=true\n";
  return t;
}

bool is_enabled(const fs::path& config_dir, std::string_view app_id) {
  std::error_code ec;
  return fs::exists(entry_path(config_dir, app_id), ec);
}

core::Status enable(const fs::path& config_dir, std::string_view app_id, const fs::path& exe, std::string_view name) {
  return key_file::write_atomically(entry_path(config_dir, app_id), entry_text(exe, name, app_id));
}

core::Status disable(const fs::path& config_dir, std::string_view app_id) {
  const fs::path target = entry_path(config_dir, app_id);
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return io_error("could not remove", target, errno);
  return core::ok_status();
}

}  // namespace pelory::host::autostart
