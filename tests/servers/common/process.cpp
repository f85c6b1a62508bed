/*
 * Gives tests temp folders, port probes, raw TCP exchanges and child processes that are stopped
 * when their owner goes away. To start a server, a free port is picked, a Child is launched with
 * it and a ready check is awaited; if that fails the child is stopped and another port is tried.
 * Child holds the pid until running, stop or kill_group reaps the process, which stores the wait
 * status and sets pid_ to -1. From then on signals are not sent, since that pid may belong to
 * another process. TempDir marks each folder with its owner's pid so that a later run can clear
 * what a dead one left.
 */
#include "servers/common/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace pelory::test {

namespace fs = std::filesystem;

namespace {
void sweep_stale(const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = e.path().filename().string();
    // The 7 is the dash plus the six characters mkdtemp fills in: for "pelory-app" (10 characters)
    // only names of 17 characters starting with "pelory-app-" go on.
    if (name.size() != prefix.size() + 7 || name.compare(0, prefix.size() + 1, prefix + "-") != 0) continue;
    std::ifstream in(e.path() / "owner.pid");
    long pid = 0;
    // A folder without a readable owner.pid is kept, since another process may have just created
    // it and not yet written the file.
    if (!(in >> pid) || pid <= 0) continue;
    // Signal 0 delivers nothing and only tests whether the pid exists. Only ESRCH proves the owner
    // gone; EPERM, for example, means a live process of another user, so the folder stays.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    fs::remove_all(e.path(), ec);
  }
}
}  // namespace

TempDir::TempDir(const std::string& prefix) {
  sweep_stale(prefix);
  // mkdtemp replaces the X characters in this string in place, so path_ can be set only after the
  // call.
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = tmpl;
  std::ofstream(path_ / "owner.pid") << ::getpid() << "\n";
}

TempDir::~TempDir() {
  // With an error_code, a failed removal is ignored instead of being thrown out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {
sockaddr_in make_addr(const std::string& address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // inet_pton takes numeric addresses only, so a name such as "localhost" ends in the exception.
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
    throw std::invalid_argument("not an IPv4 address: " + address);
  return a;
}
}  // namespace

std::uint16_t free_port(const std::string& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in a = make_addr(address, 0);
  socklen_t len = sizeof a;
  // Binding to port 0 lets the kernel choose a port, and getsockname writes the chosen one back
  // into a.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category(), "bind " + address + ":0");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool wait_for_port(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  sockaddr_in a = make_addr(address, port);
  for (;;) {
    // Each try uses a new socket, because one whose connect has failed cannot be relied on for
    // another. Success shows that something listens on the port, not which process it is.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    if (ok) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool wait_for_line(const std::string& address, std::uint16_t port, const std::string& prefix,
                   std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  sockaddr_in a = make_addr(address, port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return false;
  }
  std::string buf;
  bool found = false;
  while (!found) {
    // Recomputed on each round so that the timeout bounds the whole wait; a peer that keeps
    // sending other lines cannot extend it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[1024];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    // Only lines ended by a newline are compared. One split over two reads stays in buf and is
    // matched when its end arrives.
    for (std::size_t pos = 0, nl; (nl = buf.find('\n', pos)) != std::string::npos; pos = nl + 1)
      if (buf.compare(pos, prefix.size(), prefix) == 0) found = true;
  }
  ::close(fd);
  return found;
}

Child::Child(std::vector<std::string> argv, const fs::path& output) {
  std::vector<char*> args;
  // These pointers lead into argv's own strings, which were passed by value and stay alive until
  // the child calls execv.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The descriptors are close-on-exec, but the copies dup2 makes in the child are not, so the
  // program keeps 0, 1 and 2 and loses the originals.
  int out = output.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                           : ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::system_error(errno, std::generic_category(), "open " + output.string());
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Taken before the fork so that the child can tell whether its parent is still the same process.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(out);
    ::close(devnull);
    throw std::system_error(e, std::generic_category(), "fork");
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come. The child then
    // has a different parent and exits here.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    ::dup2(devnull, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // A blocked-signal mask survives exec. Clearing it keeps a SIGTERM blocked in the starting
    // thread from being blocked in the program too.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(devnull);
  // A program that cannot be executed does not throw here; it shows up later as a child that
  // exited with 127.
  pid_ = pid;
}

Child::~Child() {
  if (pid_ > 0) stop(SIGTERM, std::chrono::seconds(10));
}

// The source gives up its pid, otherwise its destructor would stop the process that now belongs to
// the new object.
Child::Child(Child&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // A child still held here is stopped before its pid is overwritten, which can take the full
    // ten seconds.
    if (pid_ > 0) stop(SIGTERM, std::chrono::seconds(10));
    pid_ = o.pid_;
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  // WNOHANG returns 0 while the child runs. Its pid comes back once, when it has ended, and that
  // call also reaps it.
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = st;
    pid_ = -1;
    return false;
  }
  return true;
}

// sig goes to the child alone; the rest of its group is signalled only if the grace period runs
// out. The result is the raw wait status, to be read with WIFEXITED and the like. Once the child
// is reaped, further calls return the stored status.
int Child::stop(int sig, std::chrono::milliseconds grace) {
  if (pid_ <= 0) return status_;
  ::kill(pid_, sig);
  auto end = std::chrono::steady_clock::now() + grace;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    // ECHILD means there is no such child left to wait for, so waiting longer would be pointless;
    // the status is then recorded as 0.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      status_ = st;
      pid_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(-pid_, SIGKILL);  // the whole process group: a server's workers too
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      status_ = st;
      pid_ = -1;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Child::signal(int sig) {
  // The check matters because kill with pid -1 would signal every process this user may reach.
  if (pid_ > 0) ::kill(pid_, sig);
}

bool Child::wait_exit(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // running() does the reaping, and it is asked before the clock, so a child that has already
  // ended gives true even with a zero timeout.
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Child::kill_group() {
  // Without a child, -pid_ would be 1 and the signal would go to an unrelated process.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  status_ = st;
  pid_ = -1;
}

std::vector<pid_t> process_group_members(pid_t pgid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    // The program name stands in parentheses and may itself hold spaces or ")". In "42 (a) b) S 1
    // 42" the last ")" is the one before the state, so the fields after it parse as S, 1 and 42. A
    // process that vanished meanwhile reads as an empty string and is skipped.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp)) continue;
    // A zombie has already ended and only waits to be reaped, so it does not count as a member.
    if (pgrp == pgid && state != 'Z') out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// A file that is missing or cannot be opened gives an empty string, not an exception;
// process_group_members relies on this for processes that end during the scan.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string run_capture(const std::vector<std::string>& argv) {
  // Output goes to files, not pipes, so a program that prints a lot cannot block on a full pipe
  // while this function waits for it.
  TempDir tmp("pelory-run");
  fs::path out = tmp.path() / "out", err = tmp.path() / "err";
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
  }
  ::close(o);
  ::close(e);
  int st = 0;
  // The fork result is tested first because waitpid with -1 would wait for any child. Death by a
  // signal counts as failure, as does the 127 of a program that could not be executed.
  if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::string cmd;
    for (auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    throw std::runtime_error(cmd + " failed: " + read_file(err));
  }
  return read_file(out);
}

namespace {

StartedServer start_on_free_port_until(const std::function<std::vector<std::string>(std::uint16_t port)>& argv_for,
                                       const std::filesystem::path& output, const std::string& what,
                                       const std::function<bool(StartedServer&)>& ready) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    StartedServer s;
    s.port = free_port();
    // s.child is still empty here, so this move assignment stops nothing and just takes over the
    // new process.
    s.child = Child(argv_for(s.port), output);
    if (ready(s)) return s;
    // Stopping explicitly limits a failed try to two seconds of grace; the destructor would allow
    // ten.
    s.child.stop(SIGTERM, std::chrono::seconds(2));
  }
  throw std::runtime_error(what + " did not start");
}

// True once the child's output holds `line`, false when the child ends first or after timeout.
bool wait_for_output_line(Child& child, const std::filesystem::path& output, const std::string& line,
                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // The newline makes the match cover the line's end: waiting for port 4000 must not accept a
    // line for port 40001. This comes before the running check, so a line printed just before the
    // child ended still counts.
    if (std::filesystem::exists(output, ec) && read_file(output).find(line + "\n") != std::string::npos) return true;
    // A child that lost the race for its port usually exits at once, and returning here lets the
    // next try begin without using up the timeout.
    if (!child.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

StartedServer start_on_free_port(const std::function<std::vector<std::string>(std::uint16_t port)>& argv_for,
                                 const std::filesystem::path& output, const std::string& what) {
  // The check sees only the port, so any listener there satisfies it; start_https_stand_in waits
  // for the child's own output instead.
  return start_on_free_port_until(argv_for, output, what, [](StartedServer& s) {
    return wait_for_port("127.0.0.1", s.port, std::chrono::seconds(10));
  });
}

StartedServer start_https_stand_in(const std::string& script, const std::vector<std::string>& options,
                                   const std::filesystem::path& output, const std::string& what,
                                   const std::filesystem::path& cert, const std::filesystem::path& key) {
  // The stand-in says when it holds its port: another test's server may be listening on a port both were given.
  return start_on_free_port_until(
      [&](std::uint16_t port) {
        // -B keeps Python from writing bytecode cache files next to the scripts.
        std::vector<std::string> argv{"/usr/bin/python3", "-B", script, "--port", std::to_string(port)};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"--cert", cert.string(), "--key", key.string()});
        return argv;
      },
      output, what,
      [&](StartedServer& s) {
        // Output is appended, so lines from earlier tries are still in the file; the port in the
        // text ties the match to this try.
        return wait_for_output_line(s.child, output, "listening on 127.0.0.1:" + std::to_string(s.port),
                                    std::chrono::seconds(10));
      });
}

std::string raw_exchange(unsigned port, const std::string& bytes, std::chrono::milliseconds stall) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "<connect failed>";
  sockaddr_in a = make_addr("127.0.0.1", static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "<connect failed>";
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process; whatever reply there
    // is gets read all the same.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (stall.count() > 0) std::this_thread::sleep_for(stall);
  std::string out;
  char buf[4096];
  // There is no timeout here: the call returns only when the peer closes or the connection fails.
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string http_get(unsigned port, const std::string& target) {
  // The result is the raw reply, status line and headers included. HTTP/1.1 connections stay open
  // by default, so this returns only once the server closes its side.
  return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

}  // namespace pelory::test
