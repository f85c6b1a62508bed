#pragma once
// The codec's failures as the IMAP client words them: "parse: {}" for what the server sent, "validate: {}" for what
// we refused to send. The client puts its step in front ("select INBOX: parse: …"). Texts never carry the
// offending value: it may be a password, or bytes that would forge a log line.
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace pelory::imap::codec {

inline core::AppError parse_error(std::string_view what) {
  std::string text("parse: ");
  text += what;
  return core::AppError::imap(std::move(text));
}

inline core::AppError validate_error(std::string_view what) {
  std::string text("validate: ");
  text += what;
  return core::AppError::imap(std::move(text));
}

}  // namespace pelory::imap::codec
