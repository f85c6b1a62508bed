/*
 * Starts a real Dovecot from a configuration generated into a temp folder and puts mail into it by
 * writing maildir files directly. The constructor writes the users and the config, launches the
 * server and returns once its three listeners answer, with new ports after a collision. seed()
 * encodes flags, sizes and dates into file names and file times; seed_generated() feeds it batches
 * built with make_message(). Checks go the other way, through doveadm on the same config. Ending
 * the server, on destruction or after a failed start, goes through Impl::stop(), which clears the
 * whole process group.
 */
#include "servers/dovecot/dovecot.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "servers/common/process.h"

#ifndef PELORY_TEST_SERVERS_DIR
#error "PELORY_TEST_SERVERS_DIR must name tests/servers"
#endif
#ifndef PELORY_TEST_TLS_DIR
#error "PELORY_TEST_TLS_DIR must name tests/fixtures/tls"
#endif

namespace pelory::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Shared by all instances in the process, for message ids and maildir names alike, so two messages
// made within one second still differ.
std::atomic<unsigned> g_seq{0};

struct Owner {
  uid_t uid;
  gid_t gid;
};

// Runs while Impl is built, so a missing account throws out of the Dovecot constructor before a
// server is launched. The ids are copied because the lookup results point into storage that a
// later lookup may overwrite.
Owner mail_owner() {
  const passwd* pw = ::getpwnam("nobody");
  const group* gr = ::getgrnam("nogroup");
  if (!pw || !gr) throw std::runtime_error("user nobody / group nogroup not found");
  return {pw->pw_uid, gr->gr_gid};
}

// The search goes on behind the inserted text, so a value that contains its own placeholder is not
// expanded again. what must not be empty: find would match at each step and the loop would not
// end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// Makes one level only, so the parent must exist. A directory that is already there is accepted
// and given the owner again, which lets ensure_maildir() repeat the call for a folder seeded
// before.
void make_owned_dir(const fs::path& p, const Owner& o) {
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "mkdir " + p.string());
  if (::chown(p.c_str(), o.uid, o.gid) != 0)
    throw std::system_error(errno, std::generic_category(), "chown " + p.string());
}

// Maildir flag letters (must be sorted in the name): Draft, Flagged, Replied, Seen, Trashed.
char system_flag_letter(const std::string& f) {
  static const std::map<std::string, char> m = {
      {"\\Draft", 'D'}, {"\\Flagged", 'F'}, {"\\Answered", 'R'}, {"\\Seen", 'S'}, {"\\Deleted", 'T'}};
  auto it = m.find(f);
  // The 0 doubles as false in seed(), which then tries the name as a keyword.
  return it == m.end() ? 0 : it->second;
}

// Keyword letters come from the folder's dovecot-keywords file ("<index> <name>" lines, 'a' + index).
class Keywords {
 public:
  // A missing file means no keywords yet. The number before the space is dropped: a name's place
  // in names_ is its index, so the file has to list its entries from 0 upwards without gaps.
  explicit Keywords(fs::path file) : file_(std::move(file)) {
    std::string text = fs::exists(file_) ? read_file(file_) : std::string();
    std::size_t pos = 0;
    while (pos < text.size()) {
      auto nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? text.size() : nl + 1;
      auto sp = line.find(' ');
      if (sp != std::string::npos) names_.push_back(line.substr(sp + 1));
    }
  }
  // Gives a known name its letter and appends a new one at the end, so letters already used in
  // file names keep their meaning. With two names stored, the second gives 'b' and an unknown one
  // becomes 'c'. The limit of 26 comes from the letters a to z.
  char letter(const std::string& name) {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) {
      if (names_.size() >= 26) throw std::runtime_error("more than 26 keywords in one maildir");
      names_.push_back(name);
      changed_ = true;
      it = names_.end() - 1;
    }
    return static_cast<char>('a' + (it - names_.begin()));
  }
  // Rewrites the whole file, old names included, and only if letter() added one. The chown is
  // needed because the file is written as root while the mail processes run as the mail user.
  void save(const Owner& o) {
    if (!changed_) return;
    std::string text;
    for (std::size_t i = 0; i < names_.size(); ++i) text += fmt::format("{} {}\n", i, names_[i]);
    write_file(file_, text);
    if (::chown(file_.c_str(), o.uid, o.gid) != 0)
      throw std::system_error(errno, std::generic_category(), "chown " + file_.string());
  }

 private:
  fs::path file_;
  std::vector<std::string> names_;
  bool changed_ = false;
};

}  // namespace

std::string make_message(const TestMessage& m) {
  auto secs = std::chrono::system_clock::to_time_t(m.date);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  std::string date = fmt::format("{:%a, %d %b %Y %H:%M:%S} +0000", tm);
  std::string id = m.message_id.empty() ? fmt::format("<{}.{}@example.test>", secs, g_seq.fetch_add(1)) : m.message_id;
  std::string out;
  out += "From: " + m.from + "\r\n";
  out += "To: " + m.to + "\r\n";
  out += "Subject: " + m.subject + "\r\n";
  out += "Date: " + date + "\r\n";
  out += "Message-ID: " + id + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  for (const auto& h : m.extra_headers) out += h + "\r\n";
  // The empty line ends the header. The body follows unchanged, so its line ends are the caller's
  // business.
  out += "\r\n";
  out += m.body;
  return out;
}

// dir is declared before child and so destroyed after it: the folder outlives the process object
// that works in it.
struct Dovecot::Impl {
  DovecotOptions options;
  TempDir dir{"pelory-dovecot"};
  Child child;
  Owner owner = mail_owner();

  fs::path conf() const { return dir.path() / "dovecot.conf"; }

  fs::path home(const std::string& user) const {
    auto at = user.find('@');
    if (at == std::string::npos) return dir.path() / "mail" / user;
    return dir.path() / "mail" / user.substr(at + 1) / user.substr(0, at);
  }

  // INBOX is the Maildir itself, other folders are dotted directories inside it: Work/Projects
  // becomes Maildir/.Work.Projects. This only computes the path; ensure_maildir() creates it.
  fs::path maildir(const std::string& user, const std::string& folder) const {
    fs::path md = home(user) / "Maildir";
    if (folder == "INBOX") return md;
    std::string name = folder;
    std::replace(name.begin(), name.end(), '/', '.');  // Maildir++ keeps the hierarchy with dots
    return md / ("." + name);
  }

  // The folder's maildir with cur/new/tmp, every level owned by the mail user.
  fs::path ensure_maildir(const std::string& user, const std::string& folder) {
    fs::path h = home(user);
    fs::path mail = dir.path() / "mail";
    std::vector<fs::path> chain;
    for (fs::path p = h; p != mail && !p.empty(); p = p.parent_path()) chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) make_owned_dir(*it, owner);
    make_owned_dir(h / "Maildir", owner);
    fs::path md = maildir(user, folder);
    make_owned_dir(md, owner);
    for (const char* sub : {"cur", "new", "tmp"}) make_owned_dir(md / sub, owner);
    // Maildir++ marks a subfolder with this empty file; the INBOX has none.
    if (folder != "INBOX" && !fs::exists(md / "maildirfolder")) {
      write_file(md / "maildirfolder", "");
      if (::chown((md / "maildirfolder").c_str(), owner.uid, owner.gid) != 0)
        throw std::system_error(errno, std::generic_category(), "chown maildirfolder");
    }
    return md;
  }

  // Called again for each start attempt, because the ports change. The instance name is taken from
  // the temp folder, which keeps servers running side by side apart.
  void write_config(std::uint16_t imap, std::uint16_t imaps, std::uint16_t strict) {
    std::string text = read_file(fs::path(PELORY_TEST_SERVERS_DIR) / "dovecot" / "dovecot.conf.in");
    if (text.empty()) throw std::runtime_error("dovecot.conf.in not found");
    const fs::path tls = PELORY_TEST_TLS_DIR;
    replace_all(text, "@INSTANCE@", "pelory-test-" + dir.path().filename().string());
    replace_all(text, "@ROOT@", dir.path().string());
    replace_all(text, "@CERT@", (tls / "server.crt").string());
    replace_all(text, "@KEY@", (tls / "server.key").string());
    replace_all(text, "@MAIL_UID@", std::to_string(owner.uid));
    replace_all(text, "@MAIL_GID@", std::to_string(owner.gid));
    replace_all(text, "@IMAP_PORT@", std::to_string(imap));
    replace_all(text, "@IMAPS_PORT@", std::to_string(imaps));
    replace_all(text, "@STRICT_PORT@", std::to_string(strict));
    // Comes last, so placeholders of the other kinds inside extra_config stay as written.
    replace_all(text, "@EXTRA@", options.extra_config);
    write_file(conf(), text);
  }

  void write_users() {
    std::string text;
    for (const auto& u : options.users) text += fmt::format("{}:{{PLAIN}}{}::::::\n", u.name, u.password);
    write_file(dir.path() / "users", text);
    ::chmod((dir.path() / "users").c_str(), 0644);  // read by the auth process (user dovecot)
  }

  // SIGTERM, repeated every 100 ms. Dovecot then waits for its workers, and a fixed second more once only
  // its log process is left; a test instance has nothing worth that wait, so the group is killed once only the
  // log process is left, or after 500 ms at the latest.
  void stop() {
    if (!child.running()) return;
    // The pid serves as the process group id as well, so the child has to lead its own group. It
    // is kept here for the cleanup after the master has gone.
    const pid_t group = child.pid();
    child.signal(SIGTERM);
    const auto begun = std::chrono::steady_clock::now();
    auto last_term = begun;
    while (child.running()) {
      bool only_log_left = true;
      for (pid_t p : process_group_members(group)) {
        if (p == group) continue;
        // The kernel ends comm with a newline, hence the comparison with "log\n". If the master is
        // alone in its group, only_log_left stays true too and the group is killed at once.
        std::string comm = read_file("/proc/" + std::to_string(p) + "/comm");
        if (comm != "log\n") only_log_left = false;
      }
      auto now = std::chrono::steady_clock::now();
      if (only_log_left || now - begun >= 500ms) {
        child.kill_group();
        break;
      }
      if (now - last_term >= 100ms) {
        child.signal(SIGTERM);
        last_term = now;
      }
      std::this_thread::sleep_for(2ms);
    }
    if (!process_group_members(group).empty()) ::kill(-group, SIGKILL);  // no worker may outlive the master
  }
};

Dovecot::Dovecot(DovecotOptions options) : impl_(std::make_unique<Impl>()) {
  // Root is needed to hand the mail files over to the mail user with chown.
  if (::geteuid() != 0) throw std::runtime_error("the Dovecot fixture runs as root (it drops to nobody itself)");
  Impl& d = *impl_;
  d.options = std::move(options);
  const fs::path root = d.dir.path();
  ::chmod(root.c_str(), 0755);
  for (const char* sub : {"run", "state", "log"}) fs::create_directories(root / sub);
  fs::create_directories(root / "mail");
  if (::chown((root / "mail").c_str(), d.owner.uid, d.owner.gid) != 0)
    throw std::system_error(errno, std::generic_category(), "chown mail");
  d.write_users();

  std::string last_log;
  // A port found free can be taken by another process before Dovecot binds it, so a start that
  // fails for this reason is tried up to five times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::uint16_t imap = free_port("127.0.0.1"), imaps = free_port("127.0.0.1"), strict = free_port("127.0.0.2");
    while (imaps == imap) imaps = free_port("127.0.0.1");
    d.write_config(imap, imaps, strict);
    // Otherwise an "Address already in use" from the previous attempt would be found again below
    // and hide the real reason.
    fs::remove(root / "log" / "dovecot.log");
    // -F keeps the master in the foreground, so the child's pid is the master's and its exit is
    // seen by the loop below.
    d.child = Child({"/usr/sbin/dovecot", "-F", "-c", d.conf().string()}, root / "log" / "stdout.log");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    bool up = false;
    while (std::chrono::steady_clock::now() < deadline && d.child.running()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The greeting with capabilities comes once the login process has its auth process ("* OK Waiting for
      // authentication process to respond.." before that); tests start with a server past that point.
      if (wait_for_port("127.0.0.1", imaps, 20ms) && wait_for_port("127.0.0.2", strict, left) &&
          wait_for_line("127.0.0.1", imap, "* OK [CAPABILITY", left)) {
        up = true;
        break;
      }
    }
    if (up && d.child.running()) {
      // Set only after a successful start; until then the port getters return 0.
      imap_port_ = imap;
      imaps_port_ = imaps;
      strict_port_ = strict;
      return;
    }
    // Must come before the retry or the throw: the destructor does not run for a constructor that
    // throws, so nothing later would end this child.
    d.stop();
    last_log = log();
    // Another error would come back with new ports as well, so it is reported at once.
    if (last_log.find("Address already in use") == std::string::npos) break;
  }
  throw std::runtime_error("Dovecot did not start:\n" + last_log);
}

Dovecot::~Dovecot() { stop(); }

void Dovecot::stop() { impl_->stop(); }
pid_t Dovecot::pid() const { return impl_->child.pid(); }
bool Dovecot::running() { return impl_->child.running(); }
const fs::path& Dovecot::root() const { return impl_->dir.path(); }
fs::path Dovecot::config_path() const { return impl_->conf(); }

// The child's own output comes first, then Dovecot's log file; lines of the two are not merged by
// time.
std::string Dovecot::log() const {
  return read_file(root() / "log" / "stdout.log") + read_file(root() / "log" / "dovecot.log");
}

fs::path Dovecot::maildir(const std::string& user, const std::string& folder) const {
  return impl_->maildir(user, folder);
}

// Each message becomes one file in cur/. The name carries the flags and sizes, the file time the
// internal date. When a message fails, the files written before it stay.
std::size_t Dovecot::seed(const std::string& user, const std::string& folder,
                          const std::vector<SeedMessage>& messages) {
  Impl& d = *impl_;
  const fs::path md = d.ensure_maildir(user, folder);
  // Loads the letters already in use, so messages seeded earlier keep their keywords.
  Keywords keywords(md / "dovecot-keywords");
  const pid_t self = ::getpid();
  std::size_t written = 0;
  for (const auto& m : messages) {
    std::string sys, kw;
    for (const auto& f : m.flags) {
      if (char c = system_flag_letter(f)) {
        sys += c;
      } else if (!f.empty() && f[0] != '\\') {
        // A name without a leading backslash is a keyword. An empty name or an unknown backslash
        // name ends in the throw below.
        kw += keywords.letter(f);
      } else {
        throw std::invalid_argument("unknown system flag " + f);
      }
    }
    // Maildir wants the letters in ASCII order and once each: Seen, Answered, Seen gives "SRS",
    // then "RS". Capitals sort before small letters, so sys followed by kw is in order as a whole.
    std::sort(sys.begin(), sys.end());
    sys.erase(std::unique(sys.begin(), sys.end()), sys.end());
    std::sort(kw.begin(), kw.end());
    kw.erase(std::unique(kw.begin(), kw.end()), kw.end());

    // W is the size with each line end counted as CRLF, so a bare LF adds one. "a\nb\r\n" has 5
    // bytes and one bare LF: S=5, W=6.
    std::size_t bare_lf = 0;
    for (std::size_t i = 0; i < m.raw.size(); ++i)
      if (m.raw[i] == '\n' && (i == 0 || m.raw[i - 1] != '\r')) ++bare_lf;
    auto t = std::chrono::system_clock::to_time_t(m.internal_date);
    // Gives for example 1700000000.M12P345Q0.pelory,S=5,W=6:2,RS. The counter separates files of
    // one process, the pid those of several.
    std::string name = fmt::format("{}.M{}P{}Q{}.pelory,S={},W={}:2,{}{}", t, g_seq.fetch_add(1), self, written,
                                   m.raw.size(), m.raw.size() + bare_lf, sys, kw);
    fs::path file = md / "cur" / name;
    // O_EXCL makes a name clash an error instead of overwriting a message.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + file.string());
    std::size_t off = 0;
    // write() may take less than it is offered, so the rest is offered again.
    while (off < m.raw.size()) {
      ssize_t n = ::write(fd, m.raw.data() + off, m.raw.size() - off);
      if (n <= 0) {
        ::close(fd);
        throw std::system_error(errno, std::generic_category(), "write " + file.string());
      }
      off += static_cast<std::size_t>(n);
    }
    // Set after the last write, which would otherwise move the modification time to now. Fractions
    // of a second are dropped.
    auto since_epoch = m.internal_date.time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = secs.count();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::futimens(fd, times);
    if (::fchown(fd, d.owner.uid, d.owner.gid) != 0) {
      ::close(fd);
      throw std::system_error(errno, std::generic_category(), "chown " + file.string());
    }
    ::close(fd);
    ++written;
  }
  keywords.save(d.owner);
  return written;
}

// Works in batches of up to 1000 to bound the memory: 2500 messages go out as 1000, 1000 and 500.
// A count of 0 returns 0 without creating the folder.
std::size_t Dovecot::seed_generated(const std::string& user, const std::string& folder, std::size_t count) {
  std::vector<SeedMessage> batch;
  batch.reserve(std::min<std::size_t>(count, 1000));
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  std::size_t total = 0;
  for (std::size_t i = 1; i <= count; ++i) {
    TestMessage tm;
    tm.subject = fmt::format("Message {}", i);
    // The last message is dated now: with a count of 3 they are 2, 1 and 0 minutes old.
    tm.date = now - std::chrono::minutes(count - i);
    // i starts at 1 in each call; the counter keeps ids apart when a folder is filled twice.
    tm.message_id = fmt::format("<seed-{}-{}@example.test>", i, g_seq.fetch_add(1));
    tm.body = fmt::format("Body of message {}.\r\n", i);
    SeedMessage sm;
    sm.raw = make_message(tm);
    sm.internal_date = tm.date;
    if (i % 2 == 0) sm.flags = {"\\Seen"};
    batch.push_back(std::move(sm));
    if (batch.size() == 1000 || i == count) {
      total += seed(user, folder, batch);
      batch.clear();
    }
  }
  return total;
}

std::string Dovecot::doveadm(const std::vector<std::string>& args) const {
  // -c stands before the command, where doveadm takes its global options; without it the system's
  // configuration would be used.
  std::vector<std::string> argv = {"/usr/bin/doveadm", "-c", config_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_capture(argv);
}

std::size_t Dovecot::message_count(const std::string& user, const std::string& folder) const {
  std::string out = doveadm({"mailbox", "status", "-u", user, "messages", folder});
  auto at = out.find("messages=");
  if (at == std::string::npos) throw std::runtime_error("doveadm mailbox status: " + out);
  // 9 is the length of "messages=". stoul stops at the first character that is not a digit, so
  // "messages=42\n" gives 42.
  return std::stoul(out.substr(at + 9));
}

}  // namespace pelory::test
