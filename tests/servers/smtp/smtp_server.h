#pragma once
// The aiosmtpd test server (smtpd.py) as a gtest-side fixture: started in a temp folder on free ports of
// 127.0.0.1, stopped (and waited for) on destruction. Listeners: smtps (TLS from the first byte), submission
// (STARTTLS required), plain (no TLS). AUTH is required: PLAIN and LOGIN, or LOGIN only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "servers/dovecot/dovecot.h"  // MailUser

namespace pelory::test {

struct SmtpServerOptions {
  std::vector<MailUser> users = {{"alice@example.test", "alicepass"}, {"bob@example.test", "bobpass"}};
  bool offer_plain = true;  // false: AUTH LOGIN only
};

struct ReceivedMail {
  int seq = 0;
  std::string listener;  // "smtps", "submission", "plain"
  bool tls = false;
  std::string mail_from;
  std::vector<std::string> rcpt_to;
  std::vector<std::string> mail_options;
  std::string auth_user;
  std::string auth_mechanism;  // "PLAIN", "LOGIN"
  std::string data;            // the DATA bytes as received (dot-unstuffed), CRLF line ends
};

class SmtpServer {
 public:
  explicit SmtpServer(SmtpServerOptions options = {});
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  static const std::string& host() {
    static const std::string h = "127.0.0.1";
    return h;
  }
  std::uint16_t smtps_port() const { return smtps_; }
  std::uint16_t submission_port() const { return submission_; }
  std::uint16_t plain_port() const { return plain_; }

  void stop();
  bool running();
  std::filesystem::path out_dir() const;
  std::string log() const;

  // Messages received so far, in order of arrival.
  std::vector<ReceivedMail> messages() const;
  // Waits until at least n messages have arrived (or timeout) and returns what has.
  std::vector<ReceivedMail> wait_for_messages(std::size_t n,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t smtps_ = 0, submission_ = 0, plain_ = 0;
};

}  // namespace pelory::test
