#pragma once
// Test keys made with the minisign CLI at run time (nothing secret is committed), and updater settings for a
// program folder under a temp folder, trusting the test CA for loopback hosts.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "servers/common/process.h"
#include "updater/settings.h"

namespace pelory::updater::testing {

namespace fs = std::filesystem;

struct MinisignKey {
  fs::path pub;
  fs::path sec;
  std::string pub_line;  // the Base64 line, as a build setting holds it
};

inline std::string read_text(const fs::path& p) { return test::read_file(p); }

inline MinisignKey make_key(const fs::path& dir, const std::string& name) {
  MinisignKey k{dir / (name + ".pub"), dir / (name + ".key"), {}};
  test::run_capture({"/usr/bin/minisign", "-G", "-W", "-p", k.pub.string(), "-s", k.sec.string()});
  std::string text = read_text(k.pub);
  auto nl = text.find('\n');
  k.pub_line = text.substr(nl + 1);
  while (!k.pub_line.empty() && (k.pub_line.back() == '\n' || k.pub_line.back() == '\r')) k.pub_line.pop_back();
  return k;
}

// Signs file into sig: prehashed ("ED") unless legacy ("Ed").
inline void sign(const MinisignKey& k, const fs::path& file, const fs::path& sig, bool legacy = false,
                 const std::string& trusted_comment = "timestamp:1 file:test") {
  std::vector<std::string> argv{"/usr/bin/minisign", "-S", "-s", k.sec.string(), "-m", file.string(),
                                "-x", sig.string(), "-t", trusted_comment};
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  test::run_capture(argv);
}

inline std::string test_ca() { return std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/tls/ca.crt"; }

// A program folder app/ with its executable "pelory" and data folder "pelory-files".
inline Settings test_settings(const fs::path& app_dir, const std::string& public_key = {}) {
  Settings s;
  s.host1 = "localhost";
  s.host2 = "127.0.0.1";
  s.public_key = public_key;
  s.exe = app_dir / "pelory";
  s.data_dir = app_dir / "pelory-files";
  s.ca_file = test_ca();
  s.system_proxy = false;
  return s;
}

}  // namespace pelory::updater::testing
