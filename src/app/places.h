#pragma once
// Where the program keeps its data: the folder pelory-files beside the executable.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace pelory::app {

struct Places {
  std::filesystem::path exe;       // the running executable
  std::filesystem::path data_dir;  // <exe folder>/pelory-files
  std::filesystem::path db_file;   // <data>/pelory.db
  std::filesystem::path logs_dir;  // <data>/logs
  std::string db_url;              // "sqlite:" + db_file with forward slashes
};

// Derives the places from the executable's path and creates the data folder. A failure is fatal to start-up,
// which stops with the error's text.
core::Result<Places> prepare_places(const std::filesystem::path& exe);
core::Result<std::filesystem::path> current_exe();

// Moves dwen.db (and its -wal/-shm) to pelory.db when only the former exists; every error is ignored.
void move_earlier_database(const std::filesystem::path& data_dir);

// "sqlite:" followed by the path, every backslash turned into a slash, invalid UTF-8 as U+FFFD.
std::string database_url(const std::filesystem::path& db_file);

}  // namespace pelory::app
