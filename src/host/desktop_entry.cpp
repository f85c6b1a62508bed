#include "host/desktop_entry.h"

#include <cstdlib>
#include <cstring>

#include "host/key_file.h"

namespace pelory::host::desktop_entry {

namespace fs = std::filesystem;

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
  t += "Name=" + key_file::escape_value(name) + "\n";
  t += "Exec=" + key_file::quote_exec_argument(exe.string()) + "\n";
  if (exe.has_parent_path()) t += "Path=" + key_file::escape_value(exe.parent_path().string()) + "\n";
  t += "Icon=" + key_file::escape_value(app_id) + "\n";
  t += "Terminal=false\n";
  t += "StartupNotify=true\n";
  t += "StartupWMClass=" + key_file::escape_value(app_id) + "\n";
  t += "Categories=Network;Email;\n";
  return t;
}

core::Status ensure(const fs::path& data_dir, const fs::path& exe, std::string_view name, std::string_view app_id,
                    const Icons& icons) {
  for (const auto& [size, png] : icons)
    if (auto st = key_file::write_atomically(icon_path(data_dir, app_id, size), png); !st) return st;
  return key_file::write_atomically(entry_path(data_dir, app_id), entry_text(exe, name, app_id));
}

}  // namespace pelory::host::desktop_entry
