#pragma once
// Failures of the stream layer: the step that failed, a code to branch on and a text to show.
// Texts carry the system's or the TLS layer's wording and never anything the caller sent.
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "core/app_error.h"
#include "core/result.h"

namespace pelory::net {

enum class Step { resolve, connect, tls_handshake, read, write, close };

// "resolve", "connect", "tls handshake", "read", "write", "close".
std::string_view step_name(Step s);

// Codes of our own; system and TLS failures keep their own categories.
enum class errc {
  timed_out = 1,        // a time limit or the deadline ran out
  no_address,           // the name resolved to no address
  closed,               // the peer closed the connection (also a TLS stream without close_notify)
  cancelled,            // the operation was cancelled by the caller
  not_connected,        // the stream is not open
  already_tls,          // upgrade_to_tls on a secured stream
  tls_setup,            // the TLS context or session could not be prepared
  line_too_long,        // a line reader's limit was reached before the end of the line
};

const std::error_category& net_category();
std::error_code make_error_code(errc e);

}  // namespace pelory::net

template <>
struct std::is_error_code_enum<pelory::net::errc> : std::true_type {};

namespace pelory::net {

class Error {
 public:
  Error(Step step, std::error_code code, std::string detail)
      : step_(step), code_(code), detail_(std::move(detail)) {}
  Error(Step step, errc e);  // detail = the code's message

  Step step() const { return step_; }
  const std::error_code& code() const { return code_; }
  // The cause alone: "Connection refused", "certificate verify failed (hostname mismatch)".
  const std::string& detail() const { return detail_; }
  // "tls handshake: certificate verify failed (hostname mismatch)".
  std::string text() const;

  bool timed_out() const { return code_ == errc::timed_out; }
  bool closed() const { return code_ == errc::closed; }
  bool cancelled() const { return code_ == errc::cancelled; }

  // An AppError of the caller's kind with text(), or with the detail alone.
  core::AppError to_app_error(core::ErrorKind kind) const { return {kind, text()}; }
  core::AppError detail_as_app_error(core::ErrorKind kind) const { return {kind, detail_}; }

 private:
  Step step_;
  std::error_code code_;
  std::string detail_;
};

struct Done {};

// A value or a net::Error (the same shape as core::Result, whose error type is fixed to AppError).
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<Done>;

}  // namespace pelory::net
