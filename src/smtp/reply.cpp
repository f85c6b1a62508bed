#include "smtp/reply.h"
#include "core/ascii.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace pelory::smtp {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> Reply::first_line() const {
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

std::string SmtpError::description() const {
  std::string head;
  switch (kind) {
    case Kind::transient: head = fmt::format("transient error ({})", code); break;
    case Kind::permanent: head = fmt::format("permanent error ({})", code); break;
    case Kind::response: head = "response error"; break;
    case Kind::client: head = "internal client error"; break;
    case Kind::connection: head = "Connection error"; break;
    case Kind::network: head = "network error"; break;
    case Kind::tls: head = "tls error"; break;
    case Kind::shutdown: head = "transport has been shut down"; break;
  }
  if (cause.empty()) return head;
  return head + ": " + cause;
}

SmtpError SmtpError::from_reply(const Reply& r) {
  // The server's text of the reply; several lines are joined as they came.
  std::string text;
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    if (i) text += '\n';
    text += r.lines[i];
  }
  if (r.code >= 500) return {Kind::permanent, r.code, std::move(text)};
  if (r.code >= 400) return {Kind::transient, r.code, std::move(text)};
  return {Kind::response, 0, fmt::format("unexpected reply {}", r.code)};
}

bool ReplyParser::feed(std::string_view line, Reply& out, std::optional<SmtpError>& error) {
  auto digit = [&](std::size_t i) { return line.size() > i && line[i] >= '0' && line[i] <= '9'; };
  if (!digit(0) || !digit(1) || !digit(2) || line[0] < '2' || line[0] > '5' ||
      (line.size() > 3 && line[3] != '-' && line[3] != ' ')) {
    error = SmtpError::response("invalid reply line");
    current_ = {};
    return false;
  }
  int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (!current_.lines.empty() && code != current_.code) {
    error = SmtpError::response("reply lines with different codes");
    current_ = {};
    return false;
  }
  if (current_.lines.size() >= max_lines_) {
    error = SmtpError::response("reply has too many lines");
    current_ = {};
    return false;
  }
  current_.code = code;
  current_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
  if (line.size() > 3 && line[3] == '-') return false;
  out = std::move(current_);
  current_ = {};
  return true;
}

bool Capabilities::offers(std::string_view mechanism) const {
  return std::find(auth.begin(), auth.end(), mechanism) != auth.end();
}

Capabilities Capabilities::from_ehlo(const Reply& ehlo) {
  Capabilities caps;
  // The first line is the server's greeting of the client; each later line is a keyword and its parameters.
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::string_view line = ehlo.lines[i];
    std::vector<std::string> words;
    std::size_t p = 0;
    while (p < line.size()) {
      while (p < line.size() && (line[p] == ' ' || line[p] == '=')) ++p;
      std::size_t q = p;
      while (q < line.size() && line[q] != ' ') ++q;
      if (q > p) words.push_back(upper(line.substr(p, q - p)));
      p = q;
    }
    if (words.empty()) continue;
    if (words[0] == "STARTTLS") caps.starttls = true;
    // "AUTH PLAIN LOGIN", and the old "AUTH=PLAIN LOGIN" form some servers still send.
    if (words[0] == "AUTH" || words[0].rfind("AUTH=", 0) == 0) {
      if (words[0].size() > 5) words.push_back(words[0].substr(5));
      for (std::size_t w = 1; w < words.size(); ++w)
        if (!caps.offers(words[w])) caps.auth.push_back(words[w]);
    }
  }
  return caps;
}

LoginPrompt classify_login_challenge(std::string_view decoded) {
  using namespace std::string_view_literals;
  for (auto s : {"User Name"sv, "Username:"sv, "Username"sv, "User Name\0"sv})
    if (core::ascii_iequal(decoded, s)) return LoginPrompt::user;
  for (auto s : {"Password"sv, "Password:"sv, "Password\0"sv})
    if (core::ascii_iequal(decoded, s)) return LoginPrompt::password;
  return LoginPrompt::unknown;
}

void DotStuffer::feed(std::string_view in, std::string& out) {
  for (char c : in) {
    if (line_start_ && c == '.') out += '.';
    out += c;
    line_start_ = (c == '\n');
    ends_crlf_ = (c == '\n' && last_ == '\r');
    last_ = c;
  }
}

void DotStuffer::finish(std::string& out) {
  if (!ends_crlf_) out += "\r\n";
  out += ".\r\n";
  line_start_ = true;
  ends_crlf_ = true;
  last_ = 0;
}

bool safe_path(std::string_view address) {
  return address.find_first_of(std::string_view("\r\n\0<>", 5)) == std::string_view::npos;
}

}  // namespace pelory::smtp
