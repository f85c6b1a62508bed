#pragma once
// A real Dovecot for tests: started from a temp folder on free loopback ports, stopped (and waited for) on
// destruction. Listeners:
//   imaps   127.0.0.1  TLS from the first byte
//   imap    127.0.0.1  STARTTLS; Dovecot counts 127.0.0.1 -> 127.0.0.1 as secured, so LOGIN works before it
//   strict  127.0.0.2  STARTTLS required, LOGINDISABLED before it (behaves like a server across a network)
// All use tests/fixtures/tls/server.crt (test CA). Users live in a passwd-file; mail in maildirs owned by
// nobody:nogroup (Dovecot refuses uid 0). SPECIAL-USE folders: Drafts, Sent, Trash, Junk, Archive.
//
// Run as root (the CI case). One instance per test suite is the cheap way: start takes ~0.1 s, stop ~0.05 s.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pelory::test {

struct MailUser {
  std::string name;
  std::string password;
};

struct DovecotOptions {
  std::vector<MailUser> users = {{"alice@example.test", "alicepass"}, {"bob@example.test", "bobpass"}};
  // Appended to the generated dovecot.conf.
  std::string extra_config;
};

// One message to put into a maildir.
struct SeedMessage {
  std::string raw;                 // the message as stored (CRLF or LF line ends)
  std::vector<std::string> flags;  // "\\Seen", "\\Answered", "\\Flagged", "\\Deleted", "\\Draft", or keywords
  std::chrono::system_clock::time_point internal_date = std::chrono::system_clock::now();
};

struct TestMessage {
  std::string from = "Alice <alice@example.test>";
  std::string to = "Bob <bob@example.test>";
  std::string subject = "Test message";
  std::string message_id;  // empty: made up from the date and a counter
  std::chrono::system_clock::time_point date = std::chrono::system_clock::now();
  std::string body = "Hello.\r\n";
  std::vector<std::string> extra_headers;  // whole lines without CRLF
};

// A small RFC 5322 message with CRLF line ends.
std::string make_message(const TestMessage& m);

class Dovecot {
 public:
  explicit Dovecot(DovecotOptions options = {});
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  static const std::string& host() {
    static const std::string h = "127.0.0.1";
    return h;
  }
  static const std::string& strict_host() {
    static const std::string h = "127.0.0.2";
    return h;
  }
  std::uint16_t imaps_port() const { return imaps_port_; }
  std::uint16_t imap_port() const { return imap_port_; }
  std::uint16_t strict_port() const { return strict_port_; }
  pid_t pid() const;
  bool running();

  // Stops the server and waits until every Dovecot process of it has ended. Idempotent.
  void stop();

  const std::filesystem::path& root() const;
  std::filesystem::path config_path() const;
  std::string log() const;
  // The maildir of a user's folder ("INBOX", "Archive", "Work/Projects").
  std::filesystem::path maildir(const std::string& user, const std::string& folder = "INBOX") const;

  // Writes messages straight into the folder's maildir (cur/), named and dated so that Dovecot takes the
  // flags from the name and INTERNALDATE from the file time. Works while the server runs; the folder is created
  // when missing. Returns the number written.
  std::size_t seed(const std::string& user, const std::string& folder, const std::vector<SeedMessage>& messages);
  // count generated messages: subjects "Message 1".., dates one minute apart ending now, every other one \Seen.
  std::size_t seed_generated(const std::string& user, const std::string& folder, std::size_t count);

  // doveadm against this instance, for checks ("mailbox", "status", ...); throws with stderr on failure.
  std::string doveadm(const std::vector<std::string>& args) const;
  // Messages in a folder, counted by the server.
  std::size_t message_count(const std::string& user, const std::string& folder = "INBOX") const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t imaps_port_ = 0, imap_port_ = 0, strict_port_ = 0;
};

}  // namespace pelory::test
