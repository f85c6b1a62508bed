/*
 * Tests starting the program at login through a desktop entry in the autostart folder. Quoting of
 * the Exec line and the entry text are checked as exact strings; enabling, disabling and querying
 * then run against a real temporary directory. The failure tests put a file or a folder in the way
 * and check that errors are reported, existing content stays and no temporary file remains.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/autostart.h"
#include "host/key_file.h"

namespace pelory::host::autostart {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so comparing with the expected entry text
// also shows that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test an empty configuration directory of its own and removes it with everything
// inside afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to be a writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/pelory-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST(ExecQuoting, DesktopEntryRules) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"/usr/bin/pelory", R"("/usr/bin/pelory")"},
      {"/opt/My Apps/pelory", R"("/opt/My Apps/pelory")"},
      {R"(/opt/a"b/pelory)", R"("/opt/a\\"b/pelory")"},     // \" then the string escape of the backslash
      {"/opt/$HOME/pelory", R"("/opt/\\$HOME/pelory")"},
      {"/opt/`x`/pelory", R"("/opt/\\`x\\`/pelory")"},
      {R"(/opt/a\b/pelory)", R"("/opt/a\\\\b/pelory")"},    // a literal backslash is four
      {"/opt/100%/pelory", R"("/opt/100%%/pelory")"},        // not a field code
      {"/opt/\xc3\xa4/pelory", "\"/opt/\xc3\xa4/pelory\""},
  };
  // Two escapings are stacked. For $HOME, quoting the argument gives \$HOME, and writing it as a
  // desktop entry string doubles the backslash to \\$HOME. A literal backslash is doubled by both
  // steps, which makes four, while a percent sign is doubled just once.
  for (const auto& c : cases) EXPECT_EQ(key_file::quote_exec_argument(c.arg), c.quoted) << c.arg;
}

TEST(Entry, NamesTheExecutableAndTheApplication) {
  EXPECT_EQ(entry_text("/opt/My Apps/pelory", "Pelory", "com.example.Pelory"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.4\n"
            "Name=Pelory\n"
            "Exec=\"/opt/My Apps/pelory\"\n"
            "Icon=com.example.Pelory\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(entry_path("/home/u/.config", "com.example.Pelory"), "/home/u/.config/autostart/com.example.Pelory.desktop");
}

TEST_F(TempDir, EnableDisableRoundTrip) {
  const char* id = "com.example.Pelory";
  // The autostart folder doesn't exist yet; that counts as disabled, not as an error.
  EXPECT_FALSE(is_enabled(dir, id));
  ASSERT_TRUE(enable(dir, id, "/opt/pelory", "Pelory").ok());  // creates autostart/
  EXPECT_TRUE(is_enabled(dir, id));
  EXPECT_EQ(slurp(entry_path(dir, id)), entry_text("/opt/pelory", "Pelory", id));

  // Enabling again writes the entry anew for the current executable, leaving no temp file behind.
  ASSERT_TRUE(enable(dir, id, "/new place/pelory", "Pelory").ok());
  EXPECT_EQ(slurp(entry_path(dir, id)), entry_text("/new place/pelory", "Pelory", id));
  // Counts every entry in the folder, so a leftover under any name would show up.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "autostart"), fs::directory_iterator()), 1);

  ASSERT_TRUE(disable(dir, id).ok());
  EXPECT_FALSE(is_enabled(dir, id));
  EXPECT_TRUE(disable(dir, id).ok());  // already gone is fine
}

TEST_F(TempDir, AFileWhereTheFolderShouldBeFails) {
  // The temporary stream closes at the end of this statement, so the file is in place before
  // enable tries to create a folder with that name.
  std::ofstream(dir / "autostart") << "not a folder";
  auto st = enable(dir, "com.example.Pelory", "/opt/pelory", "Pelory");
  ASSERT_FALSE(st.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message is left open.
  EXPECT_EQ(st.error().display().rfind("io: could not create " + (dir / "autostart").string(), 0), 0u)
      << st.error().display();
  EXPECT_FALSE(is_enabled(dir, "com.example.Pelory"));
}

TEST_F(TempDir, AFolderWhereTheEntryShouldBeFailsAndStays) {
  const char* id = "com.example.Pelory";
  // The child makes the folder non-empty, so the entry can't be renamed over it and a plain
  // removal fails as well.
  fs::create_directories(entry_path(dir, id) / "inside");
  auto st = enable(dir, id, "/opt/pelory", "Pelory");
  EXPECT_FALSE(st.ok());
  // Failing must not clear the obstacle away: the folder and its content are still there.
  EXPECT_TRUE(fs::is_directory(entry_path(dir, id) / "inside"));
  EXPECT_FALSE(disable(dir, id).ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "autostart"), fs::directory_iterator()), 1);  // no temp left
}

}  // namespace
}  // namespace pelory::host::autostart
