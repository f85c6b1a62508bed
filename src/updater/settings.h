#pragma once
// Everything the updater depends on, injected: the shipped program takes production_settings(), tests build
// their own (loopback hosts, a test key, a test CA), so no test value is ever compiled into the program.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelory::updater {

struct Settings {
  // The maker's two web hosts: a download URL must name one of them exactly.
  std::string host1;
  std::string host2;
  std::string public_key;  // the Base64 line of the Minisign public key; empty: nothing can be verified
  std::string product_name = "Pelory";

  std::filesystem::path exe;       // the running executable
  std::filesystem::path data_dir;  // pelory-files beside it; the staging folder is its "update"

  std::uint64_t max_download = 209'715'200;  // 200 MiB, for the executable
  std::uint64_t max_signature = 4096;        // a .minisig file is a few hundred bytes
  std::uint64_t progress_step = 131'072;     // a "downloading" message per 128 KiB
  std::chrono::milliseconds download_timeout = std::chrono::seconds(300);  // per download, body included
  long max_redirects = 10;

  // The relauncher waits this long at most for the old process to end before it starts the new file.
  std::chrono::milliseconds relaunch_wait = std::chrono::seconds(30);
  pid_t relaunch_after_pid = 0;  // the process it waits for; 0: this one

  // Transport seams for tests.
  std::string ca_file;                   // a PEM CA trusted besides the system's roots
  std::vector<std::string> connect_to;   // CURLOPT_CONNECT_TO entries
  bool system_proxy = true;
};

// The build's own values (core/build_settings.h) for the executable and data folder given.
Settings production_settings(std::filesystem::path exe, std::filesystem::path data_dir);

}  // namespace pelory::updater
