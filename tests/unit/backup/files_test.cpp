/*
 * Exercises write_file and read_file on a real file system, each test in a fresh temporary folder
 * that the fixture creates and deletes. Setup and inspection go through plain streams and system
 * calls, so a fault in one of the two functions can't hide behind the other. Outcomes are
 * flattened to a single string by the failure overloads, which lets a test compare success or the
 * full error text in one expectation. One test lowers a process-wide limit and a signal handler
 * and must put both back before it checks anything.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "backup/files.h"

using namespace pelory::backup;
namespace core = pelory::core;
namespace fs = std::filesystem;

namespace {

class BackupFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/pelory-backup-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Runs after a failed assertion in the test body as well, so a failing test leaves no folder
  // behind.
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static void put(const std::string& p, const std::string& contents) {
    std::ofstream out(p, std::ios::binary);
    out << contents;
  }
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Sorted because directory iteration has no defined order. Comparing the full list also reveals
  // a leftover file whatever its name.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

// A success maps to a fixed marker in parentheses, so an unexpected success shows up in the
// comparison as clearly as a wrong error.
std::string failure(const pelory::core::Result<pelory::core::Unit>& o) {
  return !o.ok() ? o.error().text() : "(written)";
}
std::string failure(const pelory::core::Result<std::string>& o) {
  return !o.ok() ? o.error().text() : "(read)";
}

}  // namespace

TEST_F(BackupFiles, WritesReplacesAndReadsBack) {
  std::string p = path("accounts.pelory-backup");
  const std::string text = "{\"version\":1,\"kdf\":\"argon2id\"} \xe2\x9c\x93";
  ASSERT_EQ(failure(write_file(p, "first")), "(written)");
  // The second write goes over an existing file, which is the replacing path; the first one
  // covered creation.
  ASSERT_EQ(failure(write_file(p, text)), "(written)");
  EXPECT_EQ(get(p), text);
  auto back = read_file(p);
  ASSERT_FALSE(!back.ok()) << failure(back);
  EXPECT_EQ(back.value(), text);
  EXPECT_EQ(entries(), std::vector<std::string>{"accounts.pelory-backup"});  // no temp file left
}

TEST_F(BackupFiles, KeepsTheModeOfTheFileItReplaces) {
  std::string p = path("b.json");
  put(p, "old");
  // Set with chmod because the mode given at creation would be narrowed by the umask. 0640 differs
  // from the usual default, so a replacement made with default permissions would be noticed.
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  ASSERT_EQ(failure(write_file(p, "new")), "(written)");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(BackupFiles, WritingThroughALinkUpdatesItsTarget) {
  std::string real = path("real.json"), link = path("link.json");
  put(real, "old");
  fs::create_symlink(real, link);
  ASSERT_EQ(failure(write_file(link, "new")), "(written)");
  // Renaming a new file over the link's own path would turn the link into a regular file and leave
  // the target old. These two checks catch both effects.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(get(real), "new");
}

TEST_F(BackupFiles, WriteFailuresNameThePathAndTheCause) {
  put(path("plain-file"), "x");
  fs::create_directory(path("folder"));
  // The message is built from the path exactly as passed, so the empty path gives "write : No such
  // file or directory" with nothing before the colon.
  struct Case {
    std::string path;
    std::string cause;
  } cases[] = {
      {path("plain-file/backup.json"), "Not a directory"},    // a file where the folder should be (fails for root too)
      {path("missing/backup.json"), "No such file or directory"},  // no folder is created
      {path("folder"), "Is a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(write_file(c.path, "data")), "write " + c.path + ": " + c.cause);
  EXPECT_FALSE(fs::exists(path("missing")));
}

// A write that fails half-way (here: the file-size limit, which binds root as well) leaves the earlier backup
// exactly as it was, and no temp file behind.
TEST_F(BackupFiles, FailedWriteKeepsTheExistingBackup) {
  std::string p = path("backup.json");
  put(p, "the earlier backup");
  // The default action of SIGXFSZ ends the process. With the signal ignored, the write past the
  // limit returns EFBIG instead, which is the failure wanted here.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise the
  // soft one again.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // 64 KiB against a limit of 4096 bytes, so the write can start but can't finish.
  auto out = write_file(p, std::string(64 * 1024, 'x'));
  // Restored before the expectations, so that neither their output nor later tests run under the
  // small limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(failure(out), "write " + p + ": File too large");
  EXPECT_EQ(get(p), "the earlier backup");
  EXPECT_EQ(entries(), std::vector<std::string>{"backup.json"});
}

TEST_F(BackupFiles, ReadFailuresNameThePathAndTheCause) {
  std::string bad = path("latin1.json"), dir = path("folder");
  // In UTF-8 the byte 0xe9 opens a three-byte sequence, and here the text ends right after it.
  put(bad, "caf\xe9");
  fs::create_directory(dir);
  struct Case {
    std::string path;
    std::string cause;
  } cases[] = {
      {path("absent.json"), "No such file or directory"},
      {bad, "stream did not contain valid UTF-8"},
      {dir, "Is a directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(read_file(c.path)), "read " + c.path + ": " + c.cause);
}

TEST_F(BackupFiles, ReadsAtMost64MiB) {
  std::string at_limit = path("limit.json"), over = path("over.json");
  {
    // truncate needs an existing file, so both are created empty first and then extended without
    // writing 64 MiB of data.
    std::ofstream(at_limit).close();
    std::ofstream(over).close();
  }
  // Sparse files: all zero bytes, which are valid UTF-8.
  ASSERT_EQ(truncate(at_limit.c_str(), off_t(kMaxBackupFileBytes)), 0);
  // One byte over, while the other file is exactly at the limit: the limit itself is still
  // allowed.
  ASSERT_EQ(truncate(over.c_str(), off_t(kMaxBackupFileBytes + 1)), 0);

  EXPECT_EQ(failure(read_file(over)), "read " + over + ": file is larger than 64 MiB");
  auto ok = read_file(at_limit);
  ASSERT_FALSE(!ok.ok()) << failure(ok);
  EXPECT_EQ(ok.value().size(), kMaxBackupFileBytes);
}
