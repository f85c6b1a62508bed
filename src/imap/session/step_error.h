#pragma once
// The error of one step of an IMAP exchange: "{step}: {what went wrong}", of kind Imap. The step names what the
// client was doing ("select INBOX", "uid_store"), so the page and the log can tell the failures apart.
#include <string_view>

#include <fmt/format.h>

#include "core/app_error.h"

namespace pelory::imap {

inline core::AppError step_error(std::string_view step, std::string_view text) {
  return core::AppError::imap(fmt::format("{}: {}", step, text));
}
inline core::AppError step_error(std::string_view step, const core::AppError& e) { return step_error(step, e.text()); }

}  // namespace pelory::imap
