#pragma once
// The self-updater: may the program install in place, download and verify a release into the staging folder,
// swap it in for the running executable and arm the relaunch, and clean up at the next start.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/result.h"
#include "updater/minisign.h"
#include "updater/settings.h"

namespace pelory::updater {

inline constexpr std::string_view kLogTarget = log::kUpdater;

struct UpdaterStatus {
  bool can_install = false;
  std::string executable;
  std::optional<std::string> blocked_reason;
  nlohmann::ordered_json to_json() const;  // {canInstall, executable, blockedReason}
};

struct StageProgress {
  std::string_view phase;  // "downloading", "verifying", "staging"
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  nlohmann::ordered_json to_json() const;  // {phase, received, total}
};
using ProgressSink = std::function<void(const StageProgress&)>;

// False when the exe path has no folder; otherwise whether an empty probe file could be written there (the
// probe is removed again).
bool folder_is_writable(const std::filesystem::path& exe);
// The exe path with ".old" appended.
std::filesystem::path old_exe_path(const std::filesystem::path& exe);
// https only, no userinfo, and a host equal to one of the two, byte for byte.
core::Status check_update_url(std::string_view url, const Settings& settings);
// <data folder>/update, created with its parents.
core::Result<std::filesystem::path> update_staging_dir(const Settings& settings);

// One download under the size limit, with the 300-second limit and progress when a sink is given. Blocks.
core::Result<std::string> download_limited(const std::string& url, const Settings& settings, std::uint64_t limit,
                                           const ProgressSink* progress);

class Updater {
 public:
  explicit Updater(Settings settings) : s_(std::move(settings)) {}
  const Settings& settings() const { return s_; }

  core::Result<UpdaterStatus> status() const;

  // Downloads the executable and its signature, verifies them and writes the staged file; answers its path.
  // Blocks for the downloads: run it on the blocking pool.
  core::Result<std::filesystem::path> stage(const std::string& version, const std::string& exe_url,
                                            const std::string& sig_url, const ProgressSink& progress);

  // Swaps in the file that stage() verified in this process (its digest checked again), arms the relauncher
  // and calls request_exit(0). Any other path is "staged update missing".
  core::Status apply(const std::string& staged_path, const std::function<void(int)>& request_exit);

 private:
  core::Result<std::filesystem::path> write_staged(const std::string& version, std::string_view bytes);

  Settings s_;
  std::mutex mu_;
  std::map<std::filesystem::path, Digest> staged_;  // verified in this process: path → digest of its bytes
};

// Start-up clean-up: removes the previous executable (a failure is a warning) and every file of the staging
// folder (silently).
void cleanup_after_update(const std::filesystem::path& exe, const std::filesystem::path& data_dir);

}  // namespace pelory::updater
