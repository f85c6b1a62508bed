// Writing a file the user chose: whole or not at all, an existing file replaced only by a complete new one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/atomic_file.h"

namespace pelory::core {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF and NUL bytes as they are. A missing file reads as "" just like an empty
// one, so a check for emptiness needs file_size as well.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unnamed stream is closed at the end of the statement, so the bytes are in the file before
// the next line runs.
void write_plain(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Gives each test a fresh folder of its own, so that names() shows any temp file a write left
// behind.
class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "atomic_file_XXXXXX").string();
    // mkdtemp overwrites the six X's in place, hence the writable string rather than a literal.
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    // With an error code, remove_all reports a failure instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Sorted because a directory is listed in no fixed order. Hidden names are listed too; just "."
  // and ".." are skipped.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(AtomicWrite, CreatesAndReplacesWithTheExactBytes) {
  const fs::path dest = dir_ / "Rechnung M\xc3\xa4rz.pdf";
  // The length is given because the text holds a NUL: four bytes of "%PDF" and five more make 9,
  // while a plain C string would end after the F.
  const std::string bytes("%PDF\0\r\n\xff\n", 9);
  auto st = write_file_atomically(dest.string(), bytes);
  ASSERT_TRUE(st.ok()) << st.error().display();
  EXPECT_EQ(read_file(dest), bytes);
  // Replacing: a shorter file leaves nothing of the longer one; the old permission bits stay.
  ::chmod(dest.c_str(), 0640);
  st = write_file_atomically(dest.string(), "ab");
  ASSERT_TRUE(st.ok()) << st.error().display();
  EXPECT_EQ(read_file(dest), "ab");
  struct stat s {};
  ASSERT_EQ(::stat(dest.c_str(), &s), 0);
  // The mask drops the file type bits that st_mode also carries and keeps the permission bits.
  EXPECT_EQ(s.st_mode & 07777, 0640u);
  // Empty content is a valid write: the file stays and shrinks to zero bytes.
  st = write_file_atomically(dest.string(), "");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(fs::file_size(dest), 0u);
  EXPECT_EQ(names(), std::vector<std::string>{dest.filename().string()});
}

TEST_F(AtomicWrite, PiecesAppearOnlyOnCommitAndNothingIsLeftWithoutOne) {
  const fs::path dest = dir_ / "m.eml";
  write_plain(dest, "old");
  {
    auto file = AtomicFile::open(dest.string());
    ASSERT_TRUE(file.ok()) << file.error().display();
    ASSERT_TRUE(file->write("dropped").ok());
    ASSERT_TRUE(file->restart().ok());  // a second start forgets the first
    for (const char* piece : {"Subject: a\r\n", "\r\n", "body\r\n"}) ASSERT_TRUE(file->write(piece).ok());
    // Until commit, a reader of the destination still sees the old file, though all the pieces
    // have been written.
    EXPECT_EQ(read_file(dest), "old");
    ASSERT_TRUE(file->commit().ok());
  }
  EXPECT_EQ(read_file(dest), "Subject: a\r\n\r\nbody\r\n");
  {
    // This one goes out of scope without a commit, so its destructor has to drop "half" and leave
    // the destination alone.
    auto abandoned = AtomicFile::open(dest.string());
    ASSERT_TRUE(abandoned.ok());
    ASSERT_TRUE(abandoned->write("half").ok());
  }
  EXPECT_EQ(read_file(dest), "Subject: a\r\n\r\nbody\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{"m.eml"});
}

TEST_F(AtomicWrite, NameAtTheLengthLimit) {
  // 255 bytes, the most a name may have: the temp name beside it must still fit.
  std::string name(249, 'n');
  // The limit counts bytes, not characters: 249 n's, two bytes for the a-umlaut and four for
  // ".eml" make 255.
  name += "\xc3\xa4.eml";
  ASSERT_EQ(name.size(), 255u);
  auto st = write_file_atomically((dir_ / name).string(), "x");
  ASSERT_TRUE(st.ok()) << st.error().display();
  EXPECT_EQ(names(), std::vector<std::string>{name});
}

TEST_F(AtomicWrite, RefusalsAreIoErrorsWithTheSystemsText) {
  write_plain(dir_ / "a-file", "x");
  fs::create_directory(dir_ / "a-folder");
  struct Row {
    fs::path path;
    std::string error;
  };
  // A folder as the destination gives the same refusal with and without a trailing slash, and an
  // empty path counts as a missing file.
  const std::vector<Row> rows = {
      {dir_ / "no-such-folder" / "m.eml", "io: No such file or directory"},
      {dir_ / "a-file" / "m.eml", "io: Not a directory"},
      {dir_ / "a-folder", "io: Is a directory"},
      {fs::path(dir_.string() + "/a-folder/"), "io: Is a directory"},
      {fs::path(), "io: No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string());
    auto st = write_file_atomically(row.path.string(), "bytes");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), row.error);
  }
  // Refused writes must leave no temp file either, beside the target or inside the folder that was
  // named as one.
  EXPECT_EQ(names(), (std::vector<std::string>{"a-file", "a-folder"}));
  EXPECT_EQ(read_file(dir_ / "a-file"), "x");
  EXPECT_TRUE(fs::is_empty(dir_ / "a-folder"));
}

TEST_F(AtomicWrite, LinkIsWrittenThroughNotReplaced) {
  fs::create_directory(dir_ / "real");
  write_plain(dir_ / "real" / "target.eml", "old");
  // A relative link target is resolved from the folder of the link, not from the working directory
  // of the test.
  fs::create_symlink("real/target.eml", dir_ / "link.eml");
  auto st = write_file_atomically((dir_ / "link.eml").string(), "new");
  ASSERT_TRUE(st.ok()) << st.error().display();
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.eml"));
  EXPECT_EQ(read_file(dir_ / "real" / "target.eml"), "new");
  // No temp file may stay beside the link, and the link itself must still be there under its own
  // name.
  EXPECT_EQ(names(), (std::vector<std::string>{"link.eml", "real"}));
}

TEST_F(AtomicWrite, FailedWriteLeavesTheOldFileWholeAndNoTempFile) {
  // A file-size limit makes write(2) fail part-way (EFBIG); in a child, so the limit binds nothing else.
  const fs::path dest = dir_ / "keep.bin";
  write_plain(dest, "the old contents");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, passing the limit makes write fail with EFBIG instead of killing the
    // child. 4096 bytes fit, so the 100,000 asked for break off after a part is written.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto st = write_file_atomically(dest.string(), std::string(100'000, 'x'));
    // A failed EXPECT in the child would be lost to the parent, so the result travels as the exit
    // code.
    const bool right = !st.ok() && st.error().display() == "io: File too large";
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dest), "the old contents");
  EXPECT_EQ(names(), std::vector<std::string>{"keep.bin"});
}

TEST_F(AtomicWrite, ReadOnlyFolderIsRefusedAndTheFileThereKeptWhole) {
  // Root ignores folder permissions, so the case is run as nobody in a child.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  const fs::path sub = dir_ / "ro";
  fs::create_directory(sub);
  const fs::path dest = sub / "m.eml";
  write_plain(dest, "old");
  // The file belongs to nobody and could be written in place; the folder stays root's with 0755,
  // so nobody can't create a temp file or rename in it.
  ASSERT_EQ(::chown(dest.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
  // mkdtemp makes the folder 0700, which would stop nobody from even reaching "ro" and give a
  // different error.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once setuid has given up root, setgid would no longer be permitted.
    // Exit code 2 tells a failed switch from a wrong answer, which is 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // Even a file nobody may write is refused: writing it in place could leave it half written.
    const std::string refusal = "io: the folder " + sub.string() + " is not writable";
    bool right = true;
    // Both an existing file and a new name are tried, since each needs a temp file in the folder.
    for (const fs::path& target : {dest, sub / "other.eml"}) {
      auto st = write_file_atomically(target.string(), "new");
      right = right && !st.ok() && st.error().display() == refusal;
    }
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dest), "old");
  EXPECT_EQ(fs::directory_iterator(sub)->path().filename(), "m.eml");
}

}  // namespace
}  // namespace pelory::core
