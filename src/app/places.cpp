#include "app/places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "core/path_text.h"

namespace pelory::app {

namespace fs = std::filesystem;

namespace {

// Existence by reading the file's metadata; a file that cannot be examined counts as missing.
bool file_exists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

core::Result<fs::path> current_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return core::AppError::config("current_exe: " + ec.message());
  return p;
}

core::Result<Places> prepare_places(const fs::path& exe) {
  if (!exe.has_parent_path() || exe.parent_path().empty()) return core::AppError::config("exe parent");
  Places p;
  p.exe = exe;
  p.data_dir = exe.parent_path() / "pelory-files";
  std::error_code ec;
  fs::create_directories(p.data_dir, ec);
  if (ec || !fs::is_directory(p.data_dir)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return core::AppError::config("create pelory-files: " + ec.message());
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
      std::fprintf(stderr, "pelory: dwen.db left as it is: %s cannot be put aside (%s)\n",
                   core::path_text(orphan).c_str(), ec.message().c_str());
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
  std::string text = core::path_text(db_file);
  for (char& c : text)
    if (c == '\\') c = '/';
  return "sqlite:" + text;
}

}  // namespace pelory::app
