/*
 * Fits a notification body to the way the server will read it.
 */
#include "host/notification_text.h"

namespace pelory::host {

std::string notification_body_text(std::string_view body, bool server_reads_markup) {
  if (!server_reads_markup) return std::string(body);
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      // Each input character is handled once, so the ampersand of an added escape is not escaped
      // again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace pelory::host
