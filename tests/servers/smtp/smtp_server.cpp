/*
 * Runs a Python SMTP server as a child process, learns its three ports from a JSON line in its
 * log, and reads received mail back from files in a temp folder. The constructor returns only once
 * the ports are known and throws otherwise. messages() joins a .json metadata file with the .eml
 * file of the same stem, and wait_for_messages() polls it. stop() ends the child but leaves the
 * folder, so the log and mail can still be read afterwards.
 */
#include "servers/smtp/smtp_server.h"

#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "servers/common/process.h"

#ifndef PELORY_TEST_SERVERS_DIR
#error "PELORY_TEST_SERVERS_DIR must name tests/servers"
#endif

namespace pelory::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Members are destroyed in reverse order, so child goes before the folder that holds its log and
// output.
struct SmtpServer::Impl {
  TempDir dir{"pelory-smtp"};
  Child child;
  fs::path out() const { return dir.path() / "out"; }
};

SmtpServer::SmtpServer(SmtpServerOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELORY_TEST_SERVERS_DIR) + "/smtp/smtpd.py",
                                   "--out", d.out().string()};
  for (const auto& u : options.users) {
    argv.push_back("--user");
    argv.push_back(u.name + ":" + u.password);
  }
  if (!options.offer_plain) argv.push_back("--no-plain");
  const fs::path log = d.dir.path() / "smtpd.log";
  // stdout (the ports line) and stderr go to one file; the ports line is the only JSON object in it.
  d.child = Child(argv, log);
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(log);
    for (std::size_t pos = 0; pos < text.size();) {
      auto nl = text.find('\n', pos);
      // A line without its newline may still be half written. It is left for the next poll, which
      // reads the file again from the start.
      if (nl == std::string::npos) break;
      std::string line = text.substr(pos, nl - pos);
      pos = nl + 1;
      if (line.empty() || line[0] != '{') continue;
      // With exceptions off, a line that starts with a brace but is not JSON gives a discarded
      // value and is passed over.
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.contains("smtps")) continue;
      smtps_ = j["smtps"].get<std::uint16_t>();
      submission_ = j["submission"].get<std::uint16_t>();
      plain_ = j["plain"].get<std::uint16_t>();
      return;
    }
    // A child that has ended will print no ports, so there is no point in waiting out the 15 s.
    if (!d.child.running()) break;
    std::this_thread::sleep_for(5ms);
  }
  std::string text = read_file(log);
  // ~SmtpServer does not run when its constructor throws, so the child is stopped here, after its
  // log was read for the message.
  d.child.stop(SIGTERM, 2s);
  throw std::runtime_error("smtpd.py did not start:\n" + text);
}

SmtpServer::~SmtpServer() { stop(); }

void SmtpServer::stop() { impl_->child.stop(SIGTERM, 10s); }
bool SmtpServer::running() { return impl_->child.running(); }
fs::path SmtpServer::out_dir() const { return impl_->out(); }
std::string SmtpServer::log() const { return read_file(impl_->dir.path() / "smtpd.log"); }

std::vector<ReceivedMail> SmtpServer::messages() const {
  std::vector<fs::path> metas;
  std::error_code ec;
  // Through ec, a folder that does not exist yet gives an empty result instead of an exception.
  for (const auto& e : fs::directory_iterator(impl_->out(), ec))
    if (e.path().extension() == ".json") metas.push_back(e.path());
  // Directory order is unspecified: the order of the result rests on how the file names sort.
  std::sort(metas.begin(), metas.end());
  std::vector<ReceivedMail> out;
  for (const auto& p : metas) {
    auto j = nlohmann::json::parse(read_file(p));
    ReceivedMail m;
    m.seq = j.value("seq", 0);
    m.listener = j.value("listener", "");
    m.tls = j.value("tls", false);
    m.mail_from = j.value("mail_from", "");
    m.rcpt_to = j.value("rcpt_to", std::vector<std::string>{});
    m.mail_options = j.value("mail_options", std::vector<std::string>{});
    // value() with a string default throws on a JSON null, so the type is tested first and a null
    // leaves the field empty.
    if (j.contains("auth_user") && j["auth_user"].is_string()) m.auth_user = j["auth_user"];
    if (j.contains("auth_mechanism") && j["auth_mechanism"].is_string()) m.auth_mechanism = j["auth_mechanism"];
    fs::path eml = p;
    eml.replace_extension(".eml");
    m.data = read_file(eml);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<ReceivedMail> SmtpServer::wait_for_messages(std::size_t n, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto m = messages();
    // The time is checked after a read, so even a zero timeout looks once. The result may hold
    // fewer than n messages, or more.
    if (m.size() >= n || std::chrono::steady_clock::now() >= end) return m;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace pelory::test
