#pragma once
// The process's one logger: a level filter by target, standard output and a rotating Pelory.log.
// Records written before start() go nowhere.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/result.h"

namespace pelory::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct FileSettings {
  std::filesystem::path dir;
  std::string stem = "Pelory";
  std::uint64_t max_bytes = 2'000'000;
  std::size_t keep = 5;
  Clock clock;  // empty = the system clock
};

// The current log file with its rotation. Not thread-safe by itself; the logger serialises it.
class RotatingFile {
 public:
  explicit RotatingFile(FileSettings s);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  core::Status open();
  void write_line(std::string_view line_with_newline);
  std::uint64_t size() const { return size_; }

 private:
  void rotate();
  void prune(std::size_t keep);
  std::chrono::system_clock::time_point now() const;
  bool reopen();

  FileSettings s_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Level given to a target: exact match, then each ancestor ("a::b::c", "a::b", "a"), else the default.
Level level_for(std::string_view target);
bool enabled(std::string_view target, Level level);

core::Status start(FileSettings settings);
void write(std::string_view target, Level level, std::string_view message);
// "[2026-12-19][15:53:07][target][INFO] message" (no newline).
std::string format_line(std::chrono::system_clock::time_point t, std::string_view target, Level level,
                        std::string_view message);
std::string_view level_name(Level level);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(target, Level::Error)) write(target, Level::Error, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(target, Level::Warn)) write(target, Level::Warn, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(target, Level::Info)) write(target, Level::Info, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(target, Level::Debug)) write(target, Level::Debug, fmt::format(f, std::forward<A>(a)...));
}

// Common targets.
inline constexpr std::string_view kCommands = "pelory_lib::commands";
inline constexpr std::string_view kApp = "pelory_lib";
inline constexpr std::string_view kFrontend = "frontend";
// Library layers kept at warn: the IMAP protocol layers, TLS and the database.
inline constexpr std::string_view kImapCodec = "pelory_lib::imap::codec";
inline constexpr std::string_view kImapSession = "pelory_lib::imap::session";
inline constexpr std::string_view kTls = "pelory_lib::net::tls";
inline constexpr std::string_view kOpenSsl = "openssl";
inline constexpr std::string_view kSqlite = "sqlite";
// One constant per subsystem target, used wherever that subsystem logs.
inline constexpr std::string_view kImapClient = "pelory_lib::imap::client";
inline constexpr std::string_view kImapIdle = "pelory_lib::imap::idle";
inline constexpr std::string_view kImapPool = "pelory_lib::imap::pool";
inline constexpr std::string_view kSmtpTransport = "pelory_lib::smtp::transport";
inline constexpr std::string_view kSmtpResend = "pelory_lib::smtp::resend";
inline constexpr std::string_view kOauth = "pelory_lib::oauth";
inline constexpr std::string_view kCloud = "pelory_lib::cloud";
inline constexpr std::string_view kUpdater = "pelory_lib::updater";
inline constexpr std::string_view kHost = "pelory_lib::host";
inline constexpr std::string_view kNotifySetup = "pelory_lib::notify_setup";

}  // namespace pelory::log
