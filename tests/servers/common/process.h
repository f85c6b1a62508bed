#pragma once
// Small POSIX helpers shared by the server fixtures: temp folders, free ports, child processes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelory::test {

// A fresh folder under the system temp dir, removed with everything in it on destruction. It records the
// creating process in owner.pid; folders of the same prefix whose owner has died (a crashed test run) are
// removed when the next one is made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "pelory-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A TCP port that was free on address a moment ago (bound to port 0, then released). The caller must cope
// with losing the race (start again with other ports).
std::uint16_t free_port(const std::string& address = "127.0.0.1");

// True once address:port accepts a TCP connection, false after timeout.
bool wait_for_port(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout);

// Connects to address:port and reads lines until one begins with prefix; false on a close, an error or timeout.
bool wait_for_line(const std::string& address, std::uint16_t port, const std::string& prefix,
                   std::chrono::milliseconds timeout);

// A child process, killed (SIGTERM, then SIGKILL) and reaped on destruction. The child also gets SIGTERM when
// the thread that started it ends, so a crashed test leaves nothing running.
class Child {
 public:
  Child() = default;
  // argv[0] is the program's path. stdout and stderr go to output (appended), or to /dev/null when empty.
  Child(std::vector<std::string> argv, const std::filesystem::path& output = {});
  ~Child();
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends sig, waits up to grace for the exit, then SIGKILL. Returns the wait status (or -1 if none ran).
  int stop(int sig, std::chrono::milliseconds grace);
  void signal(int sig);
  // True when the child has ended (and was reaped) within timeout.
  bool wait_exit(std::chrono::milliseconds timeout);
  // SIGKILL to the child's whole process group, then reaps the child.
  void kill_group();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A server started on a free port of 127.0.0.1.
struct StartedServer {
  std::uint16_t port = 0;
  Child child;
};
// Starts argv_for(port) on free ports until one listens there (five tries, ten seconds each), its output going to
// output. Throws std::runtime_error "{what} did not start" when none does.
StartedServer start_on_free_port(const std::function<std::vector<std::string>(std::uint16_t port)>& argv_for,
                                 const std::filesystem::path& output, const std::string& what);

// One of the tests' Python HTTPS stand-ins (they share tests/servers/common/https_stand_in.py) started with
// start_on_free_port: `/usr/bin/python3 -B script --port N options... --cert cert --key key`.
StartedServer start_https_stand_in(const std::string& script, const std::vector<std::string>& options,
                                   const std::filesystem::path& output, const std::string& what,
                                   const std::filesystem::path& cert, const std::filesystem::path& key);

// A plain TCP exchange with 127.0.0.1:port: sends bytes, waits stall, reads until the peer closes.
// "<connect failed>" when nothing listens there.
std::string raw_exchange(unsigned port, const std::string& bytes,
                         std::chrono::milliseconds stall = std::chrono::milliseconds(0));
// raw_exchange of "GET target HTTP/1.1" with a Host header and nothing else.
std::string http_get(unsigned port, const std::string& target);

// Processes whose process group is pgid (read from /proc).
std::vector<pid_t> process_group_members(pid_t pgid);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);
// Runs argv to the end and returns its standard output; throws std::runtime_error (with stderr) on failure.
std::string run_capture(const std::vector<std::string>& argv);

}  // namespace pelory::test
