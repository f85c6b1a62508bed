#pragma once
// The socket-free half of the SMTP client: replies, the server's EHLO capabilities, the failure texts, the
// LOGIN challenges and dot-stuffing of the message data.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace pelory::smtp {

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text after the code and its separator; "" for a bare code

  bool positive() const { return code >= 200 && code < 400; }
  // The first line's text (what smtp_send answers as messageId).
  std::optional<std::string> first_line() const;
};

// The client's failures: Smtp AppErrors whose text is worded as the page shows it after "test: " or "send: "
// ("permanent error (550): 5.1.1 No such user", "Connection error: connection timed out", …).
namespace failure {
// A 4yz or 5yz reply: "transient error (421): …" or "permanent error (550): …", with the reply code attached.
core::AppError from_reply(const Reply& r);
core::AppError response(std::string_view cause);    // "response error: …": a reply that cannot be read or used
core::AppError client(std::string_view cause);      // "internal client error: …": what this client will not do
core::AppError connection(std::string_view cause);  // "Connection error: …": resolving or connecting
core::AppError network(std::string_view cause);     // "network error: …": the connection failed later
core::AppError tls(std::string_view cause);         // "tls error: …"
core::AppError shutdown();                          // "transport has been shut down"
}  // namespace failure

// The same failure under a step ("test: permanent error (535): …"), its reply code kept.
core::AppError at_step(std::string_view step, const core::AppError& e);

// Collects one reply from its lines. A line is three digits, then "-" (more lines follow), " " or nothing.
class ReplyParser {
 public:
  explicit ReplyParser(std::size_t max_lines = 512) : max_lines_(max_lines) {}
  // Takes one line without CRLF. True once the reply is complete; an unreadable line is an error.
  // After a complete reply the parser starts a new one.
  bool feed(std::string_view line, Reply& out, std::optional<core::AppError>& error);

 private:
  std::size_t max_lines_;
  Reply current_;
};

struct Capabilities {
  bool starttls = false;
  std::vector<std::string> auth;  // upper-cased mechanism names

  bool offers(std::string_view mechanism) const;
  static Capabilities from_ehlo(const Reply& ehlo);
};

// What a LOGIN challenge (decoded) asks for.
enum class LoginPrompt { user, password, unknown };
LoginPrompt classify_login_challenge(std::string_view decoded);

// Dot-stuffing of the DATA stream, fed in chunks of any size.
class DotStuffer {
 public:
  void feed(std::string_view in, std::string& out);
  // The end: a CRLF when the data did not end with one, then ".\r\n".
  void finish(std::string& out);

 private:
  bool line_start_ = true;
  bool ends_crlf_ = true;  // empty data needs no extra line end
  char last_ = 0;
};

// A value that may go on an SMTP command line: no CR, LF, NUL, and for paths no angle brackets.
bool safe_path(std::string_view address);

}  // namespace pelory::smtp
