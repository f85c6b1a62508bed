#pragma once
// A view of what a session writes, for tests that check exact commands against a real server. Secrets never
// reach it: the session hands over LOGIN with its arguments replaced and AUTHENTICATE answers as "***".
// The program itself never installs one.
#include <string_view>

namespace pelory::imap {

class WireTap {
 public:
  virtual ~WireTap() = default;
  // One client line without its CRLF, in the order written. Called on the session's strand.
  virtual void client_line(std::string_view line) = 0;
  // The first line of each server response, as read. Called on the session's strand.
  virtual void server_line(std::string_view line) {}
};

}  // namespace pelory::imap
