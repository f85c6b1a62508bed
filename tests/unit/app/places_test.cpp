/*
 * Exercises the choice of data folder, the building of the database URL and the renaming of an
 * earlier database, on real files in throwaway folders under /tmp. The move tests write each
 * file's own name into it as content. After a move, the directory listing shows which names exist,
 * and the content shows which file each one used to be.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/places.h"

namespace fs = std::filesystem;
using namespace pelory::app;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pelory-places-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

void touch(const fs::path& p, const std::string& content) { std::ofstream(p) << content; }

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(Places, DataFolderBesideTheExecutable) {
  TempDir t;
  fs::create_directories(t.path / "Mein Ordner ü");
  // No file named pelory is created here: prepare_places gets only the path, and the data folder
  // is expected in its parent.
  auto r = prepare_places(t.path / "Mein Ordner ü" / "pelory");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& p = r.value();
  EXPECT_TRUE(fs::is_directory(t.path / "Mein Ordner ü" / "pelory-files"));
  EXPECT_EQ(p.db_url, "sqlite:" + (t.path / "Mein Ordner ü/pelory-files/pelory.db").string());
  EXPECT_EQ(p.logs_dir, t.path / "Mein Ordner ü" / "pelory-files" / "logs");
  // An existing folder is fine.
  EXPECT_TRUE(prepare_places(t.path / "Mein Ordner ü" / "pelory").ok());
}

TEST(Places, FileWhereTheDataFolderShouldBeIsFatal) {
  TempDir t;
  // A plain file takes the name the folder needs.
  touch(t.path / "pelory-files", "x");
  auto r = prepare_places(t.path / "pelory");
  ASSERT_FALSE(r.ok());
  // rfind from position 0 matches only at the start, so this tests the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(r.error().text().rfind("create pelory-files", 0), 0u) << r.error().text();
}

TEST(Places, UrlKeepsBackslashesOutAndReplacesInvalidUtf8) {
  EXPECT_EQ(database_url("/a\\b/pelory.db"), "sqlite:/a/b/pelory.db");
  // The lone byte FF is not valid UTF-8 and becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(database_url(std::string("/x\xff/pelory.db")), "sqlite:/x\xEF\xBF\xBD/pelory.db");
}

TEST(Places, EarlierDatabaseMoves) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::set<std::string> after;
  } cases[] = {
      {"all three move", {"dwen.db", "dwen.db-wal", "dwen.db-shm"}, {"pelory.db", "pelory.db-wal", "pelory.db-shm"}},
      {"both databases: nothing moves",
       {"dwen.db", "dwen.db-wal", "pelory.db"},
       {"dwen.db", "dwen.db-wal", "pelory.db"}},
      {"no earlier database", {"dwen.db-wal"}, {"dwen.db-wal"}},
      // A -wal without its pelory.db belongs to no database here: it is put aside, never replayed into the
      // moved file, and the earlier database's own log follows it.
      {"orphan log put aside",
       {"dwen.db", "dwen.db-wal", "dwen.db-shm", "pelory.db-wal"},
       {"pelory.db", "pelory.db-wal", "pelory.db-shm", "pelory.db-wal.orphan"}},
  };
  for (const auto& c : cases) {
    TempDir t;
    for (const auto& n : c.before) touch(t.path / n, n);
    move_earlier_database(t.path);
    // The whole set is compared, so a leftover or extra file fails as well as a missing one.
    EXPECT_EQ(names(t.path), c.after) << c.name;
  }
  TempDir t;
  // Names alone cannot tell the two logs apart. Here pelory.db-wal must end up with the text
  // "dwen.db-wal", while its former text "pelory.db-wal" sits in the .orphan file.
  for (std::string n : {"dwen.db", "dwen.db-wal", "pelory.db-wal"}) touch(t.path / n, n);
  move_earlier_database(t.path);
  EXPECT_EQ(read(t.path / "pelory.db"), "dwen.db");
  EXPECT_EQ(read(t.path / "pelory.db-wal"), "dwen.db-wal");
  EXPECT_EQ(read(t.path / "pelory.db-wal.orphan"), "pelory.db-wal");
}

TEST(Places, OrphanLogThatCannotBePutAsideStopsTheMove) {
  // A sticky folder lets nobody move its own dwen.db but not root's pelory.db-wal; root ignores the bit, so the
  // move runs as nobody in a child.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  TempDir t;
  for (std::string n : {"dwen.db", "dwen.db-wal", "pelory.db-wal"}) touch(t.path / n, n);
  // The pelory.db-wal file is left out on purpose and stays root's, which is what blocks its
  // renaming in the sticky folder.
  for (std::string n : {"dwen.db", "dwen.db-wal"}) ASSERT_EQ(::chown((t.path / n).c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(t.path.c_str(), 01777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused. _exit skips
    // destructors, so the child does not delete the folder the parent still checks, and code 2
    // tells a failed switch from a finished move.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    move_earlier_database(t.path);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Nothing may have moved, not even dwen.db, which the child could have renamed.
  EXPECT_EQ(names(t.path), (std::set<std::string>{"dwen.db", "dwen.db-wal", "pelory.db-wal"}));
  EXPECT_EQ(read(t.path / "pelory.db-wal"), "pelory.db-wal");
}
