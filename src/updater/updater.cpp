/*
 * Downloads a new executable, verifies its signature and swaps it in for the running one. stage()
 * keeps the digest of what it verified under the normalized path of the staged file; apply()
 * accepts only a path with such a record, hashes the file again, moves the running executable
 * aside, renames the new one into its place, arms the relauncher and asks for the exit. That
 * digest map is the state the two share, and mu_ guards it. cleanup_after_update() empties the
 * staging folder, so it must not run between stage() and apply().
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/path_text.h"
#include "core/log.h"
#include "http/client.h"
#include "updater/relaunch.h"

namespace pelory::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProbeName = ".pelory-write-probe";

std::string errno_text(int e) { return std::strerror(e); }

// Owns a descriptor, so every early return in apply() closes it. Copying is deleted because two
// owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads the whole file behind fd, refusing more than limit bytes.
core::Result<std::string> read_all(int fd, std::uint64_t limit) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::AppError::io(errno_text(errno));
    }
    if (n == 0) return out;
    // Checked before appending, so out never grows past limit; a file of exactly limit bytes still
    // passes.
    if (out.size() + static_cast<std::size_t>(n) > limit) return core::AppError::io("larger than the size limit");
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// A version goes into a file name: nothing that could name another folder or a stream.
bool plain_file_name_part(std::string_view v) {
  // The explicit length 4 keeps the NUL in the set, where a plain literal would end before it.
  // "1.2.3" passes, "../x" fails on the slash.
  return !v.empty() && v.find_first_of(std::string_view("\\/:\0", 4)) == v.npos && v != "." && v != "..";
}

// Works on the text alone, without touching the disk, so that stage() and apply() form the same
// map key: "/a/./b" and "/a/b" become equal, while symbolic links are not resolved.
fs::path normal(const fs::path& p) { return p.lexically_normal(); }

}  // namespace

nlohmann::ordered_json UpdaterStatus::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["canInstall"] = can_install;
  j["executable"] = executable;
  // Without a reason the key is still sent, with null as its value.
  j["blockedReason"] = blocked_reason ? nlohmann::ordered_json(*blocked_reason) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json StageProgress::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["phase"] = std::string(phase);
  j["received"] = received;
  j["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  return j;
}

// Creates a real file instead of reading permission bits, so a read-only mount is noticed too. The
// folder is what matters, because the swap in apply() consists of renames inside it and never
// writes into the running executable.
bool folder_is_writable(const fs::path& exe) {
  if (!exe.has_parent_path()) return false;
  const fs::path probe = exe.parent_path() / kProbeName;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());  // a failed removal changes nothing about the answer
  return true;
}

fs::path old_exe_path(const fs::path& exe) {
  fs::path p = exe;
  // Appends to the file name instead of replacing an extension: "pelory.bin" becomes
  // "pelory.bin.old". The result stays in the same folder, so moving the executable there is a
  // plain rename.
  p += ".old";
  return p;
}

core::Status check_update_url(std::string_view url, const Settings& s) {
  constexpr std::string_view kScheme = "https://";
  if (url.substr(0, kScheme.size()) != kScheme)
    return core::AppError::config(fmt::format("refusing non-https URL: {}", url));
  std::string_view rest = url.substr(kScheme.size());
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != authority.npos)
    return core::AppError::config(fmt::format("refusing URL with userinfo: {}", url));
  std::string_view host = authority.substr(0, authority.find(':'));
  // The comparison is exact, letter case included, after a port has been cut off. The test for
  // empty is needed because a Settings with unset hosts would otherwise match an empty host.
  if (host.empty() || (host != s.host1 && host != s.host2))
    return core::AppError::config(fmt::format("refusing download from {}", host));
  return core::ok_status();
}

core::Result<fs::path> update_staging_dir(const Settings& s) {
  if (!s.exe.has_parent_path()) return core::AppError::config("executable has no parent directory");
  fs::path dir = s.data_dir / "update";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::AppError::config(fmt::format("create {}: {}", core::path_text(dir), ec.message()));
  return dir;
}

// Returns the body in memory, at most limit bytes of it. A null progress makes the download
// silent; otherwise the sink gets 0 at the head, then each whole step, then the total if it is
// known.
core::Result<std::string> download_limited(const std::string& url, const Settings& s, std::uint64_t limit,
                                           const ProgressSink* progress) {
  if (auto st = check_update_url(url, s); !st) return std::move(st).error();

  http::Request req;
  req.url = url;
  req.user_agent = s.product_name;
  req.total_timeout = s.download_timeout;
  req.max_body = limit;
  req.max_redirects = s.max_redirects;
  req.https_only = true;
  req.ca_file = s.ca_file;
  req.connect_to = s.connect_to;
  req.system_proxy = s.system_proxy;

  std::optional<std::uint64_t> total;
  std::uint64_t last = 0;  // received count of the last "downloading" message
  auto send = [&](std::uint64_t received) { (*progress)({"downloading", received, total}); };

  req.on_head = [&](const http::Head& head) -> core::Status {
    if (head.status >= 400 && head.status <= 599) return http::status_error(head.status, url);
    // A declared length over the limit is refused at the head. The length may be absent, so
    // on_chunk also checks the bytes actually received.
    if (head.content_length && *head.content_length > limit)
      return core::AppError::config(fmt::format("{} is {} bytes — refusing", url, *head.content_length));
    total = head.content_length;
    if (progress) send(0);
    return core::ok_status();
  };
  req.on_chunk = [&](std::string_view, std::uint64_t received) -> core::Status {
    if (received > limit) return core::AppError::config("download exceeded the size limit");
    if (!progress) return core::ok_status();
    // A chunk that crosses several steps counts as the bytes up to each step arriving on their own, so the
    // messages fall on whole steps whatever sizes the transport reads in.
    while (received - last >= s.progress_step) {
      // With steps of 131072, a count that jumps from 100000 to 300000 sends 131072 and 262144.
      // progress_step must be above zero, or this loop would never end.
      last += s.progress_step;
      send(last);
    }
    // Sends the remainder that fills no whole step, such as 300000 after 262144. When the total is
    // itself a multiple of the step, the loop has already sent it and last equals received, so it
    // is not sent twice.
    if (total && received == *total && last != received) {
      last = received;
      send(received);
    }
    return core::ok_status();
  };

  auto r = http::perform(req);
  if (!r) return std::move(r).error();
  return std::move(r->body);
}

core::Result<UpdaterStatus> Updater::status() const {
  if (s_.exe.empty()) return core::AppError::config("current_exe: the path of the running executable is unknown");
  UpdaterStatus st;
  // A folder that cannot be written is not an error here: the answer then carries can_install
  // false and a reason to show.
  st.can_install = folder_is_writable(s_.exe);
  st.executable = core::path_text(s_.exe);
  if (!st.can_install)
    st.blocked_reason = fmt::format("{} is not writable — download the new version manually",
                                    core::path_text(s_.exe.parent_path()));
  return st;
}

core::Result<fs::path> Updater::stage(const std::string& version, const std::string& exe_url,
                                      const std::string& sig_url, const ProgressSink& progress) {
  // Both addresses are checked before the first download, so a bad signature URL does not cost the
  // whole executable.
  if (auto st = check_update_url(exe_url, s_); !st) return std::move(st).error();
  if (auto st = check_update_url(sig_url, s_); !st) return std::move(st).error();
  // The key is fixed per build; a build without one learns it before downloading anything.
  auto key = decode_public_key(s_.public_key);
  if (!key) return core::AppError::config(fmt::format("bad compiled-in public key: {}", key.error().text()));

  log::info(kLogTarget, "updater: downloading {} from {}", version, exe_url);
  auto exe = download_limited(exe_url, s_, s_.max_download, &progress);
  if (!exe) return std::move(exe).error();
  const std::uint64_t n = exe->size();
  progress({"verifying", n, n});

  // No sink is passed, so the signature's few bytes do not show up among the executable's counts.
  auto sig_text = download_limited(sig_url, s_, s_.max_signature, nullptr);
  if (!sig_text) return std::move(sig_text).error();
  auto sig = parse_signature_file(*sig_text);
  if (!sig) return core::AppError::config(fmt::format("could not read the signature file: {}", sig.error().text()));
  // The digest comes from the bytes in memory, the same ones write_staged() puts on disk, and is
  // what apply() later compares the file with.
  const Digest digest = blake2b512(*exe);
  if (auto st = verify(*key, *sig, digest); !st)
    return core::AppError::config(fmt::format("signature does not match: {}", st.error().text()));
  log::info(kLogTarget, "updater: signature verified ({} bytes)", n);
  progress({"staging", n, n});

  auto path = write_staged(version, *exe);
  if (!path) return std::move(path).error();
  // The lock covers only the map, not the download, so apply() never waits for the network.
  // Staging the same path again replaces its digest.
  std::lock_guard lock(mu_);
  staged_[normal(*path)] = digest;
  return path;
}

core::Result<fs::path> Updater::write_staged(const std::string& version, std::string_view bytes) {
  if (s_.exe.empty()) return core::AppError::config("current_exe: the path of the running executable is unknown");
  auto dir = update_staging_dir(s_);
  if (!dir) return std::move(dir).error();
  if (!plain_file_name_part(version))
    return core::AppError::config(fmt::format("refusing version {}: it must be a plain file-name part", version));
  std::string file_name = s_.exe.filename().string();
  if (file_name.empty()) file_name = s_.product_name;
  // Version 1.4.0 of an executable named pelory becomes "1.4.0-pelory", so different versions do
  // not overwrite each other.
  const fs::path target = *dir / (version + "-" + file_name);

  // A temp file in the same folder renamed over the target: a failure never leaves a half-written update.
  if (auto st = core::write_file_atomically(target.string(), bytes); !st)
    return core::AppError::config(fmt::format("write {}: {}", core::path_text(target), st.error().text()));
  return target;
}

// The checks all come before the first rename, so a failure up to there leaves the running
// executable where it was. After that, each failing step puts the old file back under its name
// before returning.
core::Status Updater::apply(const std::string& staged_text, const std::function<void(int)>& request_exit) {
  const fs::path& exe = s_.exe;
  if (exe.empty()) return core::AppError::config("current_exe: the path of the running executable is unknown");
  if (!folder_is_writable(exe)) return core::AppError::config("the folder holding Pelory is not writable");

  const fs::path staged(staged_text);
  auto missing = [&] { return core::AppError::config(fmt::format("staged update missing: {}", staged_text)); };
  Digest expected{};
  {
    std::lock_guard lock(mu_);
    auto it = staged_.find(normal(staged));
    if (it == staged_.end()) return missing();
    expected = it->second;
  }

  // The file must still be the bytes that were verified. The descriptor pins that file through the swap.
  Fd fd(::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat staged_st {};
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and the
  // S_ISREG test turns away folders, pipes and devices.
  if (fd.fd < 0 || ::fstat(fd.fd, &staged_st) != 0 || !S_ISREG(staged_st.st_mode)) return missing();
  auto bytes = read_all(fd.fd, s_.max_download);
  if (!bytes || blake2b512(*bytes) != expected) {
    log::warn(kLogTarget, "updater: {} changed after it was verified", core::path_text(staged));
    return missing();
  }
  bytes = std::string();

  // Downloaded files carry no execute bit: the new executable takes the running one's permissions.
  struct stat exe_st {};
  // fchmod acts on the descriptor, so the mode reaches the file that was hashed, whatever its name
  // now points to. The mask keeps the nine permission bits, such as 0755, and drops set-user-id,
  // set-group-id and sticky.
  if (::stat(exe.c_str(), &exe_st) != 0 || ::fchmod(fd.fd, exe_st.st_mode & 0777) != 0)
    return core::AppError::config(fmt::format("could not put the new executable in place: {}", errno_text(errno)));

  const fs::path side = old_exe_path(exe);
  ::unlink(side.c_str());  // usually there is none
  // Renaming works while the program runs, since the process holds the file and not its name. The
  // .old file is also what the rollbacks below restore.
  if (::rename(exe.c_str(), side.c_str()) != 0)
    return core::AppError::config(fmt::format("could not move the current executable: {}", errno_text(errno)));
  if (::rename(staged.c_str(), exe.c_str()) != 0) {
    // Saved first, because the rename that rolls back may overwrite errno.
    int e = errno;
    ::rename(side.c_str(), exe.c_str());
    return core::AppError::config(fmt::format("could not put the new executable in place: {}", errno_text(e)));
  }
  // Between the check and the rename another file could have taken the staged name; only the checked one stays.
  struct stat now_st {};
  // A rename keeps device and inode, so an equal pair shows that the executable's name now leads
  // to the hashed file. The open descriptor keeps that inode from being reused meanwhile.
  if (::stat(exe.c_str(), &now_st) != 0 || now_st.st_dev != staged_st.st_dev || now_st.st_ino != staged_st.st_ino) {
    ::rename(side.c_str(), exe.c_str());
    return missing();
  }
  {
    std::lock_guard lock(mu_);
    // The staged name is gone after the swap, so its record goes too, and a second apply of the
    // same path reports it missing.
    staged_.erase(normal(staged));
  }
  log::info(kLogTarget, "updater: swapped in {}", core::path_text(exe));

  const pid_t old_pid = s_.relaunch_after_pid > 0 ? s_.relaunch_after_pid : ::getpid();
  // The relauncher waits for old_pid to end, so it is armed before the exit is requested. A
  // failure is only logged, because the new executable is already in place.
  if (auto st = arm_relauncher(exe, old_pid, s_.relaunch_wait); st)
    log::info(kLogTarget, "updater: relauncher armed");
  else
    log::warn(kLogTarget, "updater: could not arm the relauncher ({}) — manual restart needed", st.error().text());

  log::info(log::kCommands, "updater_apply: exiting for relaunch");
  if (request_exit) request_exit(0);
  return core::ok_status();
}

void cleanup_after_update(const fs::path& exe, const fs::path& data_dir) {
  if (exe.empty()) return;
  const fs::path side = old_exe_path(exe);
  struct stat st {};
  // lstat does not follow links, so a dangling link of this name is found and removed too. When
  // nothing is there, no warning is logged.
  if (::lstat(side.c_str(), &st) == 0) {
    if (::unlink(side.c_str()) == 0)
      log::info(kLogTarget, "updater: removed {}", core::path_text(side));
    else
      log::warn(kLogTarget, "updater: could not remove {}: {}", core::path_text(side), errno_text(errno));
  }

  // Only the two fields that update_staging_dir() reads are filled in. That call also creates the
  // folder if it is absent.
  Settings s;
  s.exe = exe;
  s.data_dir = data_dir;
  auto dir = update_staging_dir(s);
  if (!dir) return;
  std::error_code ec;
  // increment(ec) reports a failed read through ec where ++ would throw; the loop then ends and
  // leaves the remaining entries.
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec))
    ::unlink(it->path().c_str());  // a sub-folder or a failed removal stays, unreported
}

}  // namespace pelory::updater
