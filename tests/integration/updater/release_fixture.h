#pragma once
// A maker's web host on loopback: the HTTPS server serving releases signed with a test key made at run time,
// plus signatures that must be refused (another key, the legacy form, a changed file, a cut or huge .minisig).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/updater/server.h"
#include "unit/updater/fixtures.h"
#include "updater/updater.h"

namespace pelory::updater::testing {

namespace fs = std::filesystem;

inline constexpr std::size_t kReleaseSize = 300'000;

class Release : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>("pelory-release");
    const fs::path keys = dir_->path() / "keys";
    www_ = dir_->path() / "www";
    fs::create_directories(keys);
    fs::create_directories(www_);
    key_ = make_key(keys, "release");
    other_ = make_key(keys, "other");

    std::string exe(kReleaseSize, '\0');
    for (std::size_t i = 0; i < exe.size(); ++i) exe[i] = static_cast<char>((i * 2654435761u) >> 13);
    release_bytes_ = exe;
    test::write_file(www_ / "Pelory", exe);
    sign(key_, www_ / "Pelory", www_ / "Pelory.minisig");
    sign(key_, www_ / "Pelory", www_ / "Pelory.legacy.minisig", /*legacy=*/true);
    sign(other_, www_ / "Pelory", www_ / "Pelory.other.minisig");
    exe[kReleaseSize / 2] ^= 1;
    test::write_file(www_ / "Tampered", exe);
    fs::copy_file(www_ / "Pelory.minisig", www_ / "Tampered.minisig");
    std::string sig = test::read_file(www_ / "Pelory.minisig");
    test::write_file(www_ / "three-lines.minisig", sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1));
    test::write_file(www_ / "huge.minisig", sig + std::string(5000, '#'));

    // The program the apply tests swap in: it notes where and as what it was started.
    new_program_ =
        "#!/bin/sh\n"
        "printf '%s\\n%s\\n' \"$0\" \"$(pwd)\" > \"$(dirname \"$0\")/relaunched.tmp\"\n"
        "mv \"$(dirname \"$0\")/relaunched.tmp\" \"$(dirname \"$0\")/relaunched\"\n";
    test::write_file(www_ / "new-program", new_program_);
    sign(key_, www_ / "new-program", www_ / "new-program.minisig");

    server_ = std::make_unique<HttpsServer>(www_);
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }

  void SetUp() override { app_ = std::make_unique<test::TempDir>("pelory-app"); }

  // Settings for a program folder of this test, trusting the release key.
  Settings settings() const { return test_settings(app_->path(), key_.pub_line); }
  static std::string url(const std::string& path, const std::string& host = "localhost") {
    return server_->base(host) + path;
  }

  // Progress messages as the page would get them.
  struct Recorder {
    std::mutex mu;
    std::vector<nlohmann::json> seen;
    ProgressSink sink() {
      return [this](const StageProgress& p) {
        std::lock_guard lock(mu);
        seen.push_back(p.to_json());
      };
    }
  };

  static nlohmann::json msg(const char* phase, std::uint64_t received, std::optional<std::uint64_t> total) {
    return StageProgress{phase, received, total}.to_json();
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::unique_ptr<HttpsServer> server_;
  static inline fs::path www_;
  static inline MinisignKey key_, other_;
  static inline std::string release_bytes_, new_program_;
  std::unique_ptr<test::TempDir> app_;
};

}  // namespace pelory::updater::testing
