#pragma once
// Just enough IMAP and SMTP to drive the real servers from tests of the stream layer and the fixtures.
#include <openssl/evp.h>

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/line_reader.h"
#include "net/stream.h"

namespace pelory::test {

// Sends "<tag> <command>\r\n" and returns the lines up to and including the tagged one ({} on a read failure).
inline asio::awaitable<std::vector<std::string>> imap(net::Stream& s, net::LineReader& r, const std::string& tag,
                                                      const std::string& command) {
  std::vector<std::string> lines;
  auto sent = co_await s.write_all(tag + " " + command + "\r\n");
  if (!sent.ok()) co_return lines;
  for (;;) {
    auto line = co_await r.read_line();
    if (!line) co_return std::vector<std::string>{};
    lines.push_back(*line);
    if (line->rfind(tag + " ", 0) == 0) co_return lines;
  }
}

inline bool any_line_has(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// One SMTP reply, its lines joined by "\n" ("" on a read failure).
inline asio::awaitable<std::string> smtp_reply(net::LineReader& r) {
  std::string all;
  for (;;) {
    auto line = co_await r.read_line();
    if (!line) co_return std::string();
    all += (all.empty() ? "" : "\n") + *line;
    if (line->size() < 4 || (*line)[3] != '-') co_return all;
  }
}

inline asio::awaitable<std::string> smtp(net::Stream& s, net::LineReader& r, const std::string& command) {
  auto sent = co_await s.write_all(command + "\r\n");
  if (!sent.ok()) co_return std::string();
  std::string reply = co_await smtp_reply(r);
  co_return reply;
}

inline std::string base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace pelory::test
