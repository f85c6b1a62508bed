/*
 * Filters records by target and level, then writes each accepted one as a UTC-stamped line to
 * standard output and to a size-limited file. start() opens the file and hands it to the one
 * shared Logger; until then write() drops what it gets. The Logger's mutex guards the file, since
 * RotatingFile does no locking. A line that would overfill the file first makes rotate() delete
 * surplus older files, rename the current one with a time stamp and begin afresh.
 */
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pelory::log {

namespace fs = std::filesystem;

namespace {

struct Utc {
  std::tm tm{};
};

Utc utc(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  Utc u;
  gmtime_r(&tt, &u.tm);
  return u;
}

// Goes straight to standard error: the file code runs while write() holds the mutex, so logging
// from here would lock it a second time.
void report(std::string_view what) {
  std::string line = "Pelory log: " + std::string(what) + "\n";
  (void)!::write(2, line.data(), line.size());
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

// An older file: "<stem>_<key>.log" or "<stem>_<key>.log.bak"; returns the key or nothing.
std::optional<std::string> older_key(const std::string& name, const std::string& stem) {
  // "Pelory_2026-12-19_15-53-07.log" gives the key "2026-12-19_15-53-07"; a name with nothing
  // between head and ending is no match.
  std::string head = stem + "_";
  if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0) return std::nullopt;
  std::string rest = name.substr(head.size());
  for (std::string_view end : {std::string_view(".log.bak"), std::string_view(".log")}) {
    if (rest.size() > end.size() && rest.compare(rest.size() - end.size(), end.size(), end) == 0)
      return rest.substr(0, rest.size() - end.size());
  }
  return std::nullopt;
}

struct Logger {
  std::mutex mu;
  std::unique_ptr<RotatingFile> file;
  bool started = false;
};

Logger& logger() {
  static Logger* l = new Logger();  // never destroyed: threads may log during exit
  return *l;
}

}  // namespace

RotatingFile::RotatingFile(FileSettings s) : s_(std::move(s)) {}
RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::chrono::system_clock::time_point RotatingFile::now() const {
  return s_.clock ? s_.clock() : std::chrono::system_clock::now();
}

// Does not close a descriptor already held; rotate() does that first.
bool RotatingFile::reopen() {
  fs::path p = s_.dir / (s_.stem + ".log");
  fd_ = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  // Opening for append leaves the offset at 0, so seek to the end to count the bytes already
  // there.
  off_t end = ::lseek(fd_, 0, SEEK_END);
  size_ = end < 0 ? 0 : std::uint64_t(end);
  return true;
}

core::Status RotatingFile::open() {
  std::error_code ec;
  fs::create_directories(s_.dir, ec);
  if (ec) return core::AppError::io("create " + s_.dir.string() + ": " + ec.message());
  if (!reopen()) return core::AppError::io("open " + (s_.dir / (s_.stem + ".log")).string() + ": " + std::strerror(errno));
  if (size_ >= s_.max_bytes) rotate();
  prune(s_.keep);
  return core::ok_status();
}

void RotatingFile::write_line(std::string_view line) {
  // An empty file takes a line of any length, since rotating would not make it fit. With a limit
  // of 2,000,000 and 1,999,950 bytes written, a 60-byte line goes to the next file.
  if (size_ != 0 && size_ + line.size() > s_.max_bytes) rotate();
  if (fd_ < 0) return;
  if (!write_all(fd_, line)) {
    report(std::string("write failed: ") + std::strerror(errno));
    return;
  }
  size_ += line.size();
}

void RotatingFile::prune(std::size_t keep) {
  std::vector<std::pair<std::string, fs::path>> older;
  std::error_code ec;
  for (fs::directory_iterator it(s_.dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == s_.stem + ".log") continue;
    if (auto key = older_key(name, s_.stem)) older.emplace_back(*key, it->path());
  }
  if (older.size() <= keep) return;
  // Stamps run from year to second, so text order puts the older ones first. With 7 older files
  // and keep 5, the first two go.
  std::sort(older.begin(), older.end());
  for (std::size_t i = 0; i + keep < older.size(); ++i) {
    std::error_code rm;
    fs::remove(older[i].second, rm);
    if (rm) report("delete " + older[i].second.string() + ": " + rm.message());
  }
}

void RotatingFile::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fs::path current = s_.dir / (s_.stem + ".log");
  std::error_code ec;
  if (fs::exists(current, ec)) {
    // Makes room for the file about to be renamed: with keep 5, at most four stay and the rename
    // adds the fifth.
    prune(s_.keep > 0 ? s_.keep - 1 : 0);
    Utc u = utc(now());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &u.tm);
    fs::path target = s_.dir / fmt::format("{}_{}.log", s_.stem, stamp);
    // Two rotations within one second get the same stamp; the counter avoids a rename over the
    // earlier file.
    for (int n = 1; fs::exists(target, ec); ++n) target = s_.dir / fmt::format("{}_{}_{}.log", s_.stem, stamp, n);
    fs::rename(current, target, ec);
    if (ec) report("rename " + current.string() + ": " + ec.message());
  }
  if (!reopen()) report("open " + current.string() + ": " + std::strerror(errno));
}

Level level_for(std::string_view target) {
  static constexpr std::array<std::string_view, 5> warn_targets = {kImapCodec, kImapSession, kTls, kOpenSsl, kSqlite};
  std::string_view t = target;
  while (true) {
    for (auto w : warn_targets)
      if (t == w) return Level::Warn;
    // "pelory_lib::imap::codec::x" loses its last part, then matches kImapCodec and gets Warn;
    // "frontend" has nothing to cut and falls to Info.
    auto cut = t.rfind("::");
    if (cut == std::string_view::npos) break;
    t = t.substr(0, cut);
  }
  return Level::Info;
}

// Lower numbers are more severe: Info (3) is above Warn (2), so a Warn target drops it.
bool enabled(std::string_view target, Level level) { return int(level) <= int(level_for(target)); }

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point t, std::string_view target, Level level,
                        std::string_view message) {
  Utc u = utc(t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &u.tm);
  return fmt::format("{}[{}][{}] {}", stamp, target, level_name(level), message);
}

core::Status start(FileSettings settings) {
  auto file = std::make_unique<RotatingFile>(std::move(settings));
  // Opened before the lock is taken, so a failure leaves the current logger as it was.
  if (auto st = file->open(); !st) return st;
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  l.file = std::move(file);
  l.started = true;
  return core::ok_status();
}

void write(std::string_view target, Level level, std::string_view message) {
  if (!enabled(target, level)) return;
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  if (!l.started) return;
  std::string line = format_line(std::chrono::system_clock::now(), target, level, message);
  line += '\n';
  (void)write_all(1, line);
  if (l.file) l.file->write_line(line);
}

}  // namespace pelory::log
