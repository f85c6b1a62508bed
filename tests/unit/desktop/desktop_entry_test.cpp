#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "host/desktop_entry.h"
#include "host/setup.h"

namespace pelory::host {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class DesktopDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelory-desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Files left in a folder other than the named ones (a temp file that was not renamed, say).
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir;
};

// The Exec value as a launcher reads it: the key file's string unescaping, then the shell-like quoting rules
// of the Desktop Entry format, then %% as a literal %.
std::string launched_program(const fs::path& entry) {
  GKeyFile* kf = g_key_file_new();
  GError* error = nullptr;
  std::string program;
  if (g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", &error);
    gint argc = 0;
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, &argc, &argv, &error) && argc == 1) {
      program = argv[0];
      for (std::size_t at = 0; (at = program.find("%%", at)) != std::string::npos; ++at) program.erase(at, 1);
    }
    g_strfreev(argv);
    g_free(exec);
  }
  if (error) g_error_free(error);
  g_key_file_free(kf);
  return program;
}

std::string key_value(const fs::path& entry, const char* key) {
  GKeyFile* kf = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr))
    if (gchar* v = g_key_file_get_string(kf, "Desktop Entry", key, nullptr)) {
      value = v;
      g_free(v);
    }
  g_key_file_free(kf);
  return value;
}

// desktop-file-validate's verdict: empty when the entry is valid and draws no warning.
std::optional<std::string> validator_complaints(const fs::path& entry) {
#ifdef PELORY_DESKTOP_FILE_VALIDATE
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  const gchar* argv[] = {PELORY_DESKTOP_FILE_VALIDATE, entry.c_str(), nullptr};
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status,
                    nullptr))
    return std::string("desktop-file-validate could not be run");
  std::string text = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  if (!g_spawn_check_wait_status(status, nullptr) && text.empty()) text = "failed without a message";
  return text;
#else
  (void)entry;
  return std::nullopt;
#endif
}

TEST(DesktopEntry, NamesTheExecutableItsFolderIconAndWindowClass) {
  EXPECT_EQ(desktop_entry::entry_text("/opt/My Apps/pelory", "Pelory", "com.example.Pelory"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.4\n"
            "Name=Pelory\n"
            "Exec=\"/opt/My Apps/pelory\"\n"
            "Path=/opt/My Apps\n"
            "Icon=com.example.Pelory\n"
            "Terminal=false\n"
            "StartupNotify=true\n"
            "StartupWMClass=com.example.Pelory\n"
            "Categories=Network;Email;\n");
  EXPECT_EQ(desktop_entry::entry_path("/home/u/.local/share", "com.example.Pelory"),
            "/home/u/.local/share/applications/com.example.Pelory.desktop");
  EXPECT_EQ(desktop_entry::icon_path("/home/u/.local/share", "com.example.Pelory", 256),
            "/home/u/.local/share/icons/hicolor/256x256/apps/com.example.Pelory.png");
}

TEST_F(DesktopDir, AwkwardExecutablePathsLaunchTheSameFileAndValidate) {
  const char* folders[] = {"plain", "My Apps", "Grüße", "quote\"d", "dollar$HOME", "back`tick`", "back\\slash",
                           "100%", "semi;colon", "tab\there", "equals=sign"};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    const fs::path data = dir / "data";
    const fs::path exe = dir / folder / "pelory";
    ASSERT_TRUE(desktop_entry::ensure(data, exe, "Pelory", "com.example.Pelory", {}));
    const fs::path entry = desktop_entry::entry_path(data, "com.example.Pelory");
    EXPECT_EQ(launched_program(entry), exe.string());
    EXPECT_EQ(key_value(entry, "Path"), (dir / folder).string());
    if (auto complaints = validator_complaints(entry)) {
      EXPECT_EQ(*complaints, "");
    }
  }
#ifndef PELORY_DESKTOP_FILE_VALIDATE
  GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils): entries were only parsed";
#endif
}

TEST_F(DesktopDir, EnsureInstallsIconsAndEntryAndReplacesAStaleEntry) {
  const fs::path data = dir / "share";
  const fs::path entry = desktop_entry::entry_path(data, "com.example.Pelory");
  spit(entry, "[Desktop Entry]\nType=Application\nName=Old\nExec=/old/place/pelory\n");
  const desktop_entry::Icons icons{{32, std::string("png-32")}, {256, std::string("png-256")}};

  ASSERT_TRUE(desktop_entry::ensure(data, "/new/place/pelory", "Pelory", "com.example.Pelory", icons));
  EXPECT_EQ(launched_program(entry), "/new/place/pelory");
  EXPECT_EQ(slurp(desktop_entry::icon_path(data, "com.example.Pelory", 32)), "png-32");
  EXPECT_EQ(slurp(desktop_entry::icon_path(data, "com.example.Pelory", 256)), "png-256");
  EXPECT_EQ(names_in(entry.parent_path()), std::vector<std::string>{"com.example.Pelory.desktop"});
  EXPECT_EQ(names_in(desktop_entry::icon_path(data, "com.example.Pelory", 32).parent_path()),
            std::vector<std::string>{"com.example.Pelory.png"});

  // Written anew on every start, also when nothing changed.
  fs::last_write_time(entry, fs::file_time_type::clock::now() - std::chrono::hours(24));
  const auto before = fs::last_write_time(entry);
  ASSERT_TRUE(desktop_entry::ensure(data, "/new/place/pelory", "Pelory", "com.example.Pelory", icons));
  EXPECT_GT(fs::last_write_time(entry), before);
}

TEST_F(DesktopDir, AFailureLeavesWhatWasThere) {
  // The applications folder is a file: the entry cannot be written, the icons before it were.
  const fs::path data = dir / "share";
  spit(data / "applications", "not a folder");
  auto st = desktop_entry::ensure(data, "/opt/pelory", "Pelory", "com.example.Pelory", {{32, "png"}});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().display().find("applications"), std::string::npos) << st.error().display();
  EXPECT_EQ(slurp(data / "applications"), "not a folder");

  // The target itself is a folder: the rename fails, the temp file is gone, the folder stays.
  const fs::path data2 = dir / "share2";
  fs::create_directories(desktop_entry::entry_path(data2, "com.example.Pelory") / "inside");
  EXPECT_FALSE(desktop_entry::ensure(data2, "/opt/pelory", "Pelory", "com.example.Pelory", {}));
  EXPECT_TRUE(fs::is_directory(desktop_entry::entry_path(data2, "com.example.Pelory") / "inside"));
  EXPECT_EQ(names_in(data2 / "applications"), std::vector<std::string>{"com.example.Pelory.desktop"});
}

TEST(DesktopEntry, UserDataDirFollowsTheBaseDirectoryRules) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(desktop_entry::user_data_dir(), fs::path("/x/data"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/data");  // invalid: ignored
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(desktop_entry::user_data_dir(), fs::path("/home/u/.local/share"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(desktop_entry::user_data_dir(), fs::path("/home/u/.local/share"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(desktop_entry::user_data_dir(), std::nullopt);
  }
}

TEST_F(DesktopDir, StartUpWritesTheProgramsIconsAndEntry) {
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").c_str());
  write_desktop_identity("/opt/Pelory/pelory", "Pelory", "com.example.Pelory");
  const fs::path entry = desktop_entry::entry_path(dir / "data", "com.example.Pelory");
  EXPECT_EQ(launched_program(entry), "/opt/Pelory/pelory");
  for (int size : {32, 128, 256}) {
    const std::string png = slurp(desktop_entry::icon_path(dir / "data", "com.example.Pelory", size));
    ASSERT_GE(png.size(), 24u) << size;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << size;
    // IHDR width and height, big-endian.
    auto be32 = [&](std::size_t at) {
      return (unsigned(std::uint8_t(png[at])) << 24) | (unsigned(std::uint8_t(png[at + 1])) << 16) |
             (unsigned(std::uint8_t(png[at + 2])) << 8) | unsigned(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), unsigned(size));
    EXPECT_EQ(be32(20), unsigned(size));
  }
}

TEST_F(DesktopDir, StartUpGoesOnWhenNothingCanBeWritten) {
  spit(dir / "file", "x");
  {
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "file").c_str());
    write_desktop_identity("/opt/Pelory/pelory", "Pelory", "com.example.Pelory");  // no throw, no crash
  }
  EXPECT_EQ(slurp(dir / "file"), "x");
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    write_desktop_identity("/opt/Pelory/pelory", "Pelory", "com.example.Pelory");
  }
}

}  // namespace
}  // namespace pelory::host
