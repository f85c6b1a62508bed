#include "app/places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace pelory::app {

namespace fs = std::filesystem;

namespace {

// Existence by reading the file's metadata; a file that cannot be examined counts as missing.
bool file_exists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string lossy_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool good = len > 0 && i + len <= n;
    for (std::size_t k = 1; good && k < len; ++k) good = (s[i + k] & 0xC0) == 0x80;
    if (good && len == 2) good = c >= 0xC2;
    if (good && len == 3) {
      unsigned cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      good = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (good && len == 4) {
      unsigned cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      good = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (good) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string path_text(const fs::path& p) { return lossy_utf8(p.string()); }

std::variant<fs::path, Fatal> current_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Fatal{"current_exe: " + ec.message()};
  return p;
}

std::variant<Places, Fatal> prepare_places(const fs::path& exe) {
  if (!exe.has_parent_path() || exe.parent_path().empty()) return Fatal{"exe parent"};
  Places p;
  p.exe = exe;
  p.data_dir = exe.parent_path() / "pelory-files";
  std::error_code ec;
  fs::create_directories(p.data_dir, ec);
  if (ec || !fs::is_directory(p.data_dir)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return Fatal{"create pelory-files: " + ec.message()};
  }
  p.db_file = p.data_dir / "pelory.db";
  p.logs_dir = p.data_dir / "logs";
  p.db_url = database_url(p.db_file);
  return p;
}

void move_earlier_database(const fs::path& data_dir) {
  const fs::path old_db = data_dir / "dwen.db";
  const fs::path new_db = data_dir / "pelory.db";
  if (!file_exists(old_db) || file_exists(new_db)) return;
  // A -wal/-shm left without its pelory.db belongs to some other database: SQLite would replay that log into
  // the moved file. Put them aside (never deleted) before the move; when one cannot be put aside, nothing moves.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path orphan = data_dir / (std::string("pelory.db") + suffix);
    if (!file_exists(orphan)) continue;
    fs::path aside = orphan;
    aside += ".orphan";
    for (int n = 1; file_exists(aside); ++n) {
      aside = orphan;
      aside += ".orphan" + std::to_string(n);
    }
    std::error_code ec;
    fs::rename(orphan, aside, ec);
    if (ec) {
      // The log is not started yet: standard error is the only place this can go.
      std::fprintf(stderr, "pelory: dwen.db left as it is: %s cannot be put aside (%s)\n", path_text(orphan).c_str(),
                   ec.message().c_str());
      return;
    }
  }
  std::error_code ec;
  fs::rename(old_db, new_db, ec);
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path from = data_dir / (std::string("dwen.db") + suffix);
    fs::path to = data_dir / (std::string("pelory.db") + suffix);
    if (file_exists(from) && !file_exists(to)) fs::rename(from, to, ec);
  }
}

std::string database_url(const fs::path& db_file) {
  std::string text = path_text(db_file);
  for (char& c : text)
    if (c == '\\') c = '/';
  return "sqlite:" + text;
}

}  // namespace pelory::app
