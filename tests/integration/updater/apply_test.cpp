// updater apply: the swap of a dummy executable in a temp program folder and its relaunch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "integration/updater/release_fixture.h"

namespace pelory::updater::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";

class Apply : public Release {
 protected:
  void SetUp() override {
    Release::SetUp();
    s_ = settings();
    test::write_file(s_.exe, kOldProgram);
    ::chmod(s_.exe.c_str(), 0750);
  }

  core::Result<fs::path> stage_new(Updater& u) {
    Recorder rec;
    return u.stage("0.6.0", url("/files/new-program"), url("/files/new-program.minisig"), rec.sink());
  }

  static bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(p)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  // What the relauncher waiting for `waited` holds open: the process of this executable with a pidfd of it.
  static std::optional<std::vector<std::string>> relauncher_fds(pid_t waited) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      const std::string pid = proc.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
      std::error_code e2;
      if (fs::read_symlink(proc.path() / "exe", e2) != self) continue;
      std::vector<std::string> targets;
      bool waits = false;
      for (const auto& fd : fs::directory_iterator(proc.path() / "fd", e2)) {
        std::string target = fs::read_symlink(fd.path(), e2).string();
        if (target == "anon_inode:[pidfd]" &&
            test::read_file(proc.path() / "fdinfo" / fd.path().filename()).find(
                "Pid:\t" + std::to_string(waited) + "\n") != std::string::npos)
          waits = true;
        targets.push_back(target);
      }
      if (waits) return targets;
    }
    return std::nullopt;
  }

  fs::path old_path() const { return s_.exe.string() + ".old"; }
  Settings s_;
};

TEST_F(Apply, SwapsInTheVerifiedFileAndRelaunchesItOnceTheOldProcessEnded) {
  // The "old process" is a child of the test: the relauncher must wait for it, not for a fixed delay.
  test::Child old_process({"/bin/sleep", "60"});
  s_.relaunch_after_pid = old_process.pid();
  s_.relaunch_wait = 30s;
  Updater u(s_);
  auto staged = stage_new(u);
  ASSERT_TRUE(staged.ok()) << staged.error().display();
  EXPECT_EQ(mode_of(*staged) & 0111, 0u);  // as downloaded: not executable

  // Something the old process holds open and does not close on exec, like its bus connection.
  const fs::path held = app_->path() / "held-open";
  int held_fd = ::open(held.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(held_fd, 0);

  std::vector<int> exits;
  auto st = u.apply(staged->string(), [&](int code) { exits.push_back(code); });
  ::close(held_fd);
  ASSERT_TRUE(st.ok()) << st.error().display();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(test::read_file(s_.exe), new_program_);
  EXPECT_EQ(mode_of(s_.exe), 0750u);  // the running executable's mode
  EXPECT_EQ(test::read_file(old_path()), kOldProgram);
  EXPECT_FALSE(fs::exists(*staged));

  // While it waits the relauncher holds stdin, stdout, stderr and its pidfd only: nothing of the old process.
  std::optional<std::vector<std::string>> fds;
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(20ms))
    if ((fds = relauncher_fds(old_process.pid())) && fds->size() <= 4) break;
  ASSERT_TRUE(fds) << "no relauncher waits for the old process";
  EXPECT_EQ(fds->size(), 4u);
  EXPECT_EQ(std::count(fds->begin(), fds->end(), held.string()), 0);

  const fs::path marker = app_->path() / "relaunched";
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(marker)) << "started while the old process still ran";
  old_process.stop(SIGTERM, 5s);
  ASSERT_TRUE(wait_for_file(marker, 15s));
  // Started as the executable's own path, in the program folder.
  EXPECT_EQ(test::read_file(marker), s_.exe.string() + "\n" + app_->path().string() + "\n");

  // The next start removes the old executable and what is left of the staging folder.
  cleanup_after_update(s_.exe, s_.data_dir);
  EXPECT_FALSE(fs::exists(old_path()));
  EXPECT_TRUE(fs::exists(s_.exe));
}

TEST_F(Apply, OnlyThePathStagedByThisUpdaterWithUnchangedBytes) {
  Updater u(s_);
  auto staged = stage_new(u);
  ASSERT_TRUE(staged.ok()) << staged.error().display();
  int exits = 0;
  auto exit = [&](int) { ++exits; };

  // Another process (here: another updater) never verified this file.
  Updater other(s_);
  EXPECT_EQ(other.apply(staged->string(), exit).error().display(), "config: staged update missing: " + staged->string());

  // The verified path, rewritten after the check: refused, nothing moved.
  const std::string verified = test::read_file(*staged);
  test::write_file(*staged, "#!/bin/sh\necho replaced\n");
  EXPECT_EQ(u.apply(staged->string(), exit).error().display(), "config: staged update missing: " + staged->string());
  // Gone altogether.
  fs::remove(*staged);
  EXPECT_EQ(u.apply(staged->string(), exit).error().display(), "config: staged update missing: " + staged->string());
  // A link in its place to the genuine bytes is no staged file either.
  test::write_file(app_->path() / "elsewhere", verified);
  fs::create_symlink(app_->path() / "elsewhere", *staged);
  EXPECT_EQ(u.apply(staged->string(), exit).error().display(), "config: staged update missing: " + staged->string());

  EXPECT_EQ(exits, 0);
  EXPECT_EQ(test::read_file(s_.exe), kOldProgram);
  EXPECT_FALSE(fs::exists(old_path()));
}

TEST_F(Apply, AFailedSwapPutsTheOldExecutableBack) {
  // A staging folder on another file system: the rename into the program folder fails with EXDEV.
  std::string shm = "/dev/shm/pelory-apply-XXXXXX";
  if (!fs::is_directory("/dev/shm") || !::mkdtemp(shm.data())) GTEST_SKIP() << "no /dev/shm";
  struct stat a {}, b {};
  ::stat(shm.c_str(), &a);
  ::stat(app_->path().c_str(), &b);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(shm);
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  s_.data_dir = shm;
  Updater u(s_);
  auto staged = stage_new(u);
  ASSERT_TRUE(staged.ok()) << staged.error().display();
  int exits = 0;
  auto st = u.apply(staged->string(), [&](int) { ++exits; });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "config: could not put the new executable in place: Invalid cross-device link");
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(test::read_file(s_.exe), kOldProgram);
  EXPECT_EQ(mode_of(s_.exe), 0750u);
  EXPECT_FALSE(fs::exists(old_path()));
  EXPECT_EQ(test::read_file(*staged), new_program_);  // the staged file stays where it was
  fs::remove_all(shm);
}

TEST_F(Apply, TheRelauncherGivesUpWaitingAfterItsLimit) {
  test::Child old_process({"/bin/sleep", "60"});
  s_.relaunch_after_pid = old_process.pid();
  s_.relaunch_wait = 1s;
  Updater u(s_);
  auto staged = stage_new(u);
  ASSERT_TRUE(staged.ok()) << staged.error().display();
  ASSERT_TRUE(u.apply(staged->string(), [](int) {}).ok());
  EXPECT_TRUE(wait_for_file(app_->path() / "relaunched", 15s));
  EXPECT_TRUE(old_process.running());
}

}  // namespace
}  // namespace pelory::updater::testing
