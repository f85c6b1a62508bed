#include "updater/relaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pelory::updater {

namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

long elapsed_ms(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

// Everything below runs in the forked children of a multi-threaded process: async-signal-safe calls only.
void close_from(int first, int keep, int max_fd) {
  auto range = [](int a, int b) { return a > b || ::close_range(unsigned(a), unsigned(b), 0) == 0; };
  bool ok = keep < first ? range(first, ~0U >> 1) : range(first, keep - 1) && range(keep + 1, ~0U >> 1);
  if (ok) return;
  for (int fd = first; fd < max_fd; ++fd)
    if (fd != keep) ::close(fd);
}

void wait_for_end(int pidfd, pid_t pid, long limit_ms) {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  if (pidfd >= 0) {
    // A pidfd turns readable when the process ends, zombie or not, and cannot name a reused pid.
    for (;;) {
      long left = limit_ms - elapsed_ms(start);
      if (left <= 0) return;
      pollfd p{pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r > 0 || (r < 0 && errno != EINTR)) return;
    }
  }
  while (elapsed_ms(start) < limit_ms && (::kill(pid, 0) == 0 || errno == EPERM)) {
    timespec step{0, 50'000'000};
    ::nanosleep(&step, nullptr);
  }
}

[[noreturn]] void relauncher(char* const argv[], const char* dir, int pidfd, pid_t old_pid, long limit_ms,
                             int devnull, int max_fd) {
  // Hold nothing of the old process while waiting: its bus connection in particular must close with it.
  if (pidfd >= 0 && pidfd < 3) pidfd = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
  if (devnull >= 0) ::dup2(devnull, 0);
  close_from(3, pidfd, max_fd);

  wait_for_end(pidfd, old_pid, limit_ms);
  if (pidfd >= 0) ::close(pidfd);

  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  ::sigaction(SIGCHLD, &dfl, nullptr);

  if (::chdir(dir) != 0) ::_exit(126);
  ::execv(argv[0], argv);
  ::_exit(127);
}

}  // namespace

core::Status arm_relauncher(const std::filesystem::path& exe, pid_t old_pid, std::chrono::milliseconds limit) {
  // Everything the children need is prepared here, before fork.
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::absolute(exe, ec);  // the working folder changes first
  std::string exe_text = (ec ? exe : target).string();
  std::string dir = exe.has_parent_path() ? exe.parent_path().string() : std::string(".");
  char* const argv[] = {exe_text.data(), nullptr};
  const long limit_ms = static_cast<long>(limit.count());
  long open_max = ::sysconf(_SC_OPEN_MAX);
  const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
  const int pidfd = open_pidfd(old_pid);  // -1 without pidfd support: the relauncher polls the pid instead
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    if (pidfd >= 0) ::close(pidfd);
    if (devnull >= 0) ::close(devnull);
    return core::AppError::config(std::strerror(e));
  }
  if (child == 0) {
    // A new session, then a second fork: the relauncher is no session leader, has no terminal and is adopted
    // by init when this intermediate process ends a moment later.
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    relauncher(argv, dir.c_str(), pidfd, old_pid, limit_ms, devnull, max_fd);
  }

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) ::close(pidfd);
  if (devnull >= 0) ::close(devnull);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return core::AppError::config("fork: the relauncher could not start");
  return core::ok_status();
}

}  // namespace pelory::updater
