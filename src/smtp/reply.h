#pragma once
// The socket-free half of the SMTP client: replies, the server's EHLO capabilities, the failure texts, the
// LOGIN challenges and dot-stuffing of the message data.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelory::smtp {

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text after the code and its separator; "" for a bare code

  bool positive() const { return code >= 200 && code < 400; }
  // The first line's text (what smtp_send answers as messageId).
  std::optional<std::string> first_line() const;
};

// A failure of the client, worded as the page shows it after "test: " or "send: ".
struct SmtpError {
  enum class Kind { transient, permanent, response, client, connection, network, tls, shutdown };
  Kind kind;
  int code = 0;       // transient and permanent: the reply code
  std::string cause;  // empty: none

  // "permanent error (550): 5.1.1 No such user", "Connection error: connection timed out", …
  std::string description() const;

  static SmtpError from_reply(const Reply& r);  // a 4yz or 5yz reply
  static SmtpError response(std::string cause) { return {Kind::response, 0, std::move(cause)}; }
  static SmtpError client(std::string cause) { return {Kind::client, 0, std::move(cause)}; }
};

// Collects one reply from its lines. A line is three digits, then "-" (more lines follow), " " or nothing.
class ReplyParser {
 public:
  explicit ReplyParser(std::size_t max_lines = 512) : max_lines_(max_lines) {}
  // Takes one line without CRLF. True once the reply is complete; an unreadable line is an error.
  // After a complete reply the parser starts a new one.
  bool feed(std::string_view line, Reply& out, std::optional<SmtpError>& error);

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
