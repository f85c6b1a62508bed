#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/log.h"
#include "unit/updater/fixtures.h"
#include "updater/updater.h"

namespace pelory::updater {
namespace {

namespace fs = std::filesystem;
using testing::test_settings;

bool start_log(const fs::path& dir) {
  log::FileSettings f;
  f.dir = dir;
  return log::start(std::move(f)).ok();
}

Settings maker_hosts() {
  Settings s;
  s.host1 = "pelory.app";
  s.host2 = "vantrellabs.com";
  return s;
}

struct UrlCase {
  const char* url;
  const char* refusal;  // nullptr: accepted
};

TEST(CheckUpdateUrl, AcceptsOnlyHttpsToOneOfTheTwoHostsExactly) {
  const UrlCase cases[] = {
      {"https://pelory.app/releases/0.6.0/Pelory", nullptr},
      {"https://vantrellabs.com/p/Pelory.minisig", nullptr},
      {"https://pelory.app:8443/x", nullptr},
      {"https://pelory.app", nullptr},
      {"https://pelory.app/a@b/c", nullptr},  // an "@" after the first "/" is no userinfo
      {"http://pelory.app/x", "refusing non-https URL: http://pelory.app/x"},
      {"HTTPS://pelory.app/x", "refusing non-https URL: HTTPS://pelory.app/x"},
      {"ftp://pelory.app/x", "refusing non-https URL: ftp://pelory.app/x"},
      {" https://pelory.app/x", "refusing non-https URL:  https://pelory.app/x"},
      {"https://user@pelory.app/x", "refusing URL with userinfo: https://user@pelory.app/x"},
      {"https://pelory.app:443@evil.test/x", "refusing URL with userinfo: https://pelory.app:443@evil.test/x"},
      {"https://pelory.app#@evil.test/", "refusing URL with userinfo: https://pelory.app#@evil.test/"},
      {"https://evil.test/x", "refusing download from evil.test"},
      {"https://Pelory.app/x", "refusing download from Pelory.app"},
      {"https://PELORY.APP/x", "refusing download from PELORY.APP"},
      {"https://pelory.app./x", "refusing download from pelory.app."},
      {"https://cdn.pelory.app/x", "refusing download from cdn.pelory.app"},
      {"https://pelory.app.evil.test/x", "refusing download from pelory.app.evil.test"},
      {"https://pelory.app?x/", "refusing download from pelory.app?x"},
      {"https:///x", "refusing download from "},
  };
  const Settings s = maker_hosts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto st = check_update_url(c.url, s);
    if (!c.refusal) {
      EXPECT_TRUE(st.ok()) << st.error().display();
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), core::ErrorKind::Config);
    EXPECT_EQ(st.error().display(), std::string("config: ") + c.refusal);
  }
}

TEST(UpdaterStatus, WritableFolderCanInstallAndLeavesNoProbe) {
  test::TempDir tmp;
  Updater u(test_settings(tmp.path()));
  auto st = u.status();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->can_install);
  EXPECT_EQ(st->executable, (tmp.path() / "pelory").string());
  EXPECT_FALSE(st->blocked_reason);
  EXPECT_FALSE(fs::exists(tmp.path() / ".pelory-write-probe"));
  // The members in their fixed order, not sorted.
  EXPECT_EQ(st->to_json().dump(), R"({"canInstall":true,"executable":)" +
                                      nlohmann::json((tmp.path() / "pelory").string()).dump() +
                                      R"(,"blockedReason":null})");
}

TEST(UpdaterStatus, FolderWhereTheProbeCannotBeCreatedIsBlocked) {
  // Root ignores permissions, so the program "folder" is a file: nothing can be created inside it.
  test::TempDir tmp;
  const fs::path not_a_folder = tmp.path() / "plain-file";
  test::write_file(not_a_folder, "x");
  Settings s = test_settings(not_a_folder);
  Updater u(s);
  auto st = u.status();
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->can_install);
  ASSERT_TRUE(st->blocked_reason);
  EXPECT_EQ(*st->blocked_reason, not_a_folder.string() + " is not writable — download the new version manually");
  EXPECT_FALSE(folder_is_writable("pelory"));  // a bare file name has no folder
}

TEST(UpdaterStatus, UnknownExecutableIsAConfigError) {
  Updater u(Settings{});
  auto st = u.status();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), core::ErrorKind::Config);
  EXPECT_EQ(st.error().display().rfind("config: current_exe: ", 0), 0u);
}

TEST(UpdaterApply, RefusesAPathThatWasNotStagedInThisProcess) {
  test::TempDir tmp;
  Settings s = test_settings(tmp.path());
  test::write_file(s.exe, "old program");
  fs::create_directories(s.data_dir / "update");
  const fs::path planted = s.data_dir / "update" / "0.6.0-pelory";
  test::write_file(planted, "never verified");
  Updater u(s);
  int exits = 0;
  for (const fs::path& p : {planted, tmp.path() / "missing", fs::path(s.exe), tmp.path()}) {
    SCOPED_TRACE(p.string());
    auto st = u.apply(p.string(), [&](int) { ++exits; });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), "config: staged update missing: " + p.string());
  }
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(test::read_file(s.exe), "old program");
  EXPECT_EQ(test::read_file(planted), "never verified");
  EXPECT_FALSE(fs::exists(fs::path(s.exe.string() + ".old")));
}

TEST(UpdaterApply, UnwritableProgramFolderComesFirst) {
  test::TempDir tmp;
  test::write_file(tmp.path() / "plain-file", "x");
  Updater u(test_settings(tmp.path() / "plain-file"));
  auto st = u.apply((tmp.path() / "whatever").string(), [](int) {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "config: the folder holding Pelory is not writable");
}

TEST(UpdaterStage, RefusesUrlsAndMissingKeyBeforeAnyDownload) {
  test::TempDir tmp;
  Settings s = test_settings(tmp.path());
  s.host1 = "pelory.app";
  s.host2 = "vantrellabs.com";
  std::vector<StageProgress> seen;
  ProgressSink sink = [&](const StageProgress& p) { seen.push_back(p); };

  Updater no_key(s);
  auto r = no_key.stage("0.6.0", "http://pelory.app/x", "https://pelory.app/x.minisig", sink);
  EXPECT_EQ(r.error().display(), "config: refusing non-https URL: http://pelory.app/x");
  r = no_key.stage("0.6.0", "https://pelory.app/x", "https://evil.test/x.minisig", sink);
  EXPECT_EQ(r.error().display(), "config: refusing download from evil.test");
  r = no_key.stage("0.6.0", "https://pelory.app/x", "https://pelory.app/x.minisig", sink);
  EXPECT_EQ(r.error().display(),
            "config: bad compiled-in public key: no update public key is built into this program, so no update "
            "can be verified");
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(fs::exists(s.data_dir));
}

TEST(StageProgress, JsonMembers) {
  EXPECT_EQ(StageProgress({"downloading", 0, std::nullopt}).to_json().dump(),
            R"({"phase":"downloading","received":0,"total":null})");
  EXPECT_EQ(StageProgress({"staging", 300000, 300000}).to_json().dump(),
            R"({"phase":"staging","received":300000,"total":300000})");
}

TEST(CleanupAfterUpdate, RemovesTheOldExecutableAndTheStagedFiles) {
  test::TempDir tmp;
  ASSERT_TRUE(start_log(tmp.path() / "logs"));
  Settings s = test_settings(tmp.path());
  test::write_file(s.exe, "new");
  const fs::path old = s.exe.string() + ".old";
  test::write_file(old, "previous");
  const fs::path update = s.data_dir / "update";
  fs::create_directories(update / "sub");
  test::write_file(update / "0.6.0-pelory", "staged");
  test::write_file(update / ".0.6.0-pelory.AbC123", "half written");

  cleanup_after_update(s.exe, s.data_dir);
  EXPECT_TRUE(fs::exists(s.exe));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(update / "0.6.0-pelory"));
  EXPECT_FALSE(fs::exists(update / ".0.6.0-pelory.AbC123"));
  EXPECT_TRUE(fs::is_directory(update / "sub"));  // sub-folders are left alone

  const std::string log_text = test::read_file(tmp.path() / "logs" / "Pelory.log");
  EXPECT_NE(log_text.find("[pelory_lib::updater][INFO] updater: removed " + old.string()), std::string::npos)
      << log_text;
}

TEST(CleanupAfterUpdate, CreatesTheStagingFolderAndWarnsWhenTheOldFileStays) {
  test::TempDir tmp;
  ASSERT_TRUE(start_log(tmp.path() / "logs"));
  Settings s = test_settings(tmp.path());
  // A non-empty folder under the side name cannot be removed as a file.
  const fs::path old = s.exe.string() + ".old";
  fs::create_directories(old / "inside");

  cleanup_after_update(s.exe, s.data_dir);
  EXPECT_TRUE(fs::is_directory(s.data_dir / "update"));
  EXPECT_TRUE(fs::exists(old));
  const std::string log_text = test::read_file(tmp.path() / "logs" / "Pelory.log");
  EXPECT_NE(log_text.find("[pelory_lib::updater][WARN] updater: could not remove " + old.string() + ": "),
            std::string::npos)
      << log_text;
}

}  // namespace
}  // namespace pelory::updater
