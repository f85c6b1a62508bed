#pragma once
// The one error type of the back end. Its only outward form is its display text.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

namespace pelory::core {

enum class ErrorKind : std::uint8_t { Io, Tls, Imap, Smtp, Resend, Parse, Config, Http, Json, Cloud, SignIn, Backup };

// Why an error happened, for the few places where code must branch on it; the text is for people and never
// compared. Most errors carry none.
enum class ErrorReason : std::uint8_t {
  none,
  interrupted,    // a wait ended on purpose (a stop)
  login,          // the sign-in failed at its login step (refused, blocked, cut short, out of time)
  login_refused,  // the server answered the LOGIN with NO: the password was turned down
};

class AppError {
 public:
  AppError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  static AppError io(const std::error_code& ec) { return {ErrorKind::Io, ec.message()}; }
  static AppError io(std::string text) { return {ErrorKind::Io, std::move(text)}; }
  static AppError tls(std::string text) { return {ErrorKind::Tls, std::move(text)}; }
  static AppError imap(std::string text) { return {ErrorKind::Imap, std::move(text)}; }
  static AppError smtp(std::string text) { return {ErrorKind::Smtp, std::move(text)}; }
  static AppError resend(std::string text) { return {ErrorKind::Resend, std::move(text)}; }
  static AppError parse(std::string text) { return {ErrorKind::Parse, std::move(text)}; }
  static AppError config(std::string text) { return {ErrorKind::Config, std::move(text)}; }
  static AppError http(std::string text) { return {ErrorKind::Http, std::move(text)}; }
  static AppError json(std::string text) { return {ErrorKind::Json, std::move(text)}; }
  static AppError cloud(std::string text) { return {ErrorKind::Cloud, std::move(text)}; }
  static AppError sign_in(std::string text) { return {ErrorKind::SignIn, std::move(text)}; }
  // The backup operations' complete plain texts, shown as they are.
  static AppError backup(std::string text) { return {ErrorKind::Backup, std::move(text)}; }

  // The same error with a reason attached.
  AppError because(ErrorReason reason) && {
    reason_ = reason;
    return std::move(*this);
  }

  // The same error with the server's reply code attached (an SMTP refusal), for callers that need the number.
  AppError with_reply_code(int code) && {
    reply_code_ = code;
    return std::move(*this);
  }

  ErrorKind kind() const { return kind_; }
  ErrorReason reason() const { return reason_; }
  int reply_code() const { return reply_code_; }  // 0: none
  // The carried value's own text, without the kind's prefix.
  const std::string& text() const { return text_; }
  // Prefix and text ("imap: select INBOX: …"), or the text alone for the bare kinds.
  std::string display() const;

 private:
  ErrorKind kind_;
  std::string text_;
  ErrorReason reason_ = ErrorReason::none;
  int reply_code_ = 0;
};

// The JSON string of the error's display text: what a failing command answers.
nlohmann::json error_text_value(const AppError& e);

}  // namespace pelory::core
