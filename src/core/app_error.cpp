/*
 * Builds the text an error shows to the outside, its kind's prefix followed by the carried text,
 * and wraps it as a JSON string.
 */
#include "core/app_error.h"

#include <nlohmann/json.hpp>

namespace pelory::core {

namespace {
std::string_view prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "io: ";
    case ErrorKind::Tls: return "tls: ";
    case ErrorKind::Imap: return "imap: ";
    case ErrorKind::Smtp: return "smtp: ";
    case ErrorKind::Resend: return "resend: ";
    case ErrorKind::Parse: return "parse: ";
    case ErrorKind::Config: return "config: ";
    case ErrorKind::Http: return "http: ";
    case ErrorKind::Json: return "json: ";
    // These kinds show their text alone: Cloud "offline" stays "offline", while Config "offline"
    // would read "config: offline".
    case ErrorKind::Cloud:
    case ErrorKind::SignIn:
    case ErrorKind::Backup: return "";
  }
  // Reached only with a value outside the enumerators.
  return "";
}
}  // namespace

std::string AppError::display() const {
  std::string out(prefix(kind_));
  out += text_;
  return out;
}

nlohmann::json error_text_value(const AppError& e) { return nlohmann::json(e.display()); }

}  // namespace pelory::core
