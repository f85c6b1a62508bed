/*
 * Checks how log lines are formatted, which targets are let through at which level, and how the
 * log file is rotated. The rotation tests fill a temp folder with files of chosen sizes, open a
 * RotatingFile on it with a clock that stands still, and then look at the names and sizes left
 * there. The fixed clock makes the dated names predictable and forces two rotations into the same
 * second.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/log.h"

namespace fs = std::filesystem;
using namespace pelory;
using std::chrono::seconds;
using std::chrono::system_clock;

namespace {

// Declared first in each rotation test, so it is destroyed last and the folder goes after the log
// file object.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/pelory-log-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// 2026-12-19 15:53:07 UTC
system_clock::time_point at(int extra_seconds = 0) { return system_clock::from_time_t(1797695587) + seconds(extra_seconds); }

void fill(const fs::path& p, std::size_t bytes) { std::ofstream(p) << std::string(bytes, 'x'); }

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The clock reads through the pointer on each call, so the variable behind it must outlive the
// settings and the file made from them.
log::FileSettings settings(const fs::path& dir, system_clock::time_point* now) {
  return {.dir = dir, .clock = [now] { return *now; }};
}

}  // namespace

TEST(LogLine, Format) {
  EXPECT_EQ(log::format_line(at(), "pelory_lib::commands", log::Level::Info, "window_set_unread_badge(count=3) invoked"),
            "[2026-12-19][15:53:07][pelory_lib::commands][INFO] window_set_unread_badge(count=3) invoked");
}

TEST(LogLevels, LibraryTargetsAreKeptAtWarn) {
  EXPECT_FALSE(log::enabled("sqlite", log::Level::Info));
  EXPECT_TRUE(log::enabled("sqlite", log::Level::Warn));
  EXPECT_FALSE(log::enabled("pelory_lib::imap::codec::framer", log::Level::Info));  // by ancestor
  EXPECT_TRUE(log::enabled("pelory_lib::imap::pool", log::Level::Info));
  EXPECT_FALSE(log::enabled("frontend", log::Level::Debug));
  EXPECT_TRUE(log::enabled("frontend", log::Level::Info));
}

TEST(LogRotation, LineThatWouldPassTheLimitGoesToANewFile) {
  TempDir t;
  auto now = at();
  // 1,999,990 bytes are there already; the 20-byte line would make 2,000,010 and pass the limit of
  // 2,000,000.
  fill(t.path / "Pelory.log", 2'000'000 - 10);
  log::RotatingFile f(settings(t.path, &now));
  ASSERT_TRUE(f.open().ok());
  std::string line(19, 'a');
  line += '\n';
  f.write_line(line);
  EXPECT_EQ(read(t.path / "Pelory.log"), line);
  EXPECT_EQ(names(t.path), (std::set<std::string>{"Pelory.log", "Pelory_2026-12-19_15-53-07.log"}));
}

TEST(LogRotation, FullFileAtStartRotatesBeforeTheFirstLine) {
  TempDir t;
  auto now = at();
  fill(t.path / "Pelory.log", 2'000'000);
  log::RotatingFile f(settings(t.path, &now));
  ASSERT_TRUE(f.open().ok());
  // The rotation happened in open() itself, before any line was written.
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(fs::file_size(t.path / "Pelory_2026-12-19_15-53-07.log"), 2'000'000u);
  // A single line longer than the limit is written whole into the empty file.
  f.write_line(std::string(2'000'001, 'b'));
  EXPECT_EQ(fs::file_size(t.path / "Pelory.log"), 2'000'001u);
}

TEST(LogRotation, KeepsFiveOlderFilesAndNumbersSameSecondNames) {
  TempDir t;
  auto now = at();
  // Six older files are one more than is kept, so opening alone must remove the oldest.
  for (int i = 1; i <= 6; ++i) fill(t.path / ("Pelory_2026-01-0" + std::to_string(i) + "_00-00-00.log"), 1);
  fill(t.path / "Pelory.log", 1);
  log::FileSettings s = settings(t.path, &now);
  s.max_bytes = 100;
  log::RotatingFile f(s);
  ASSERT_TRUE(f.open().ok());
  EXPECT_FALSE(fs::exists(t.path / "Pelory_2026-01-01_00-00-00.log"));
  EXPECT_EQ(names(t.path).size(), 6u);  // five older files and Pelory.log

  f.write_line(std::string(99, 'c') + "\n");  // rotates: 1 + 100 > 100
  f.write_line(std::string(99, 'd') + "\n");  // rotates again in the same second
  // Each rotation added a dated file and pushed out the oldest: first the one of January 2, then
  // that of January 3.
  auto n = names(t.path);
  EXPECT_EQ(n.size(), 6u);
  EXPECT_TRUE(n.count("Pelory_2026-12-19_15-53-07.log"));
  // The second file would have had the same name, so it gets a number instead of overwriting the
  // first.
  EXPECT_TRUE(n.count("Pelory_2026-12-19_15-53-07_1.log"));
  EXPECT_FALSE(n.count("Pelory_2026-01-02_00-00-00.log"));
  EXPECT_FALSE(n.count("Pelory_2026-01-03_00-00-00.log"));
  EXPECT_EQ(read(t.path / "Pelory.log"), std::string(99, 'd') + "\n");
}
