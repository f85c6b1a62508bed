/*
 * Turns server lines into replies, capabilities and errors, and prepares message data for sending.
 * ReplyParser gathers lines until a reply is complete; Capabilities::from_ehlo() reads the
 * extensions out of one, and failure::from_reply() makes an error of one. at_step() then puts the
 * name of a step in front of an error. DotStuffer takes the data in pieces and needs finish() as
 * the last call for a message.
 */
#include "smtp/reply.h"
#include "core/ascii.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace pelory::smtp {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  // The inner cast matters: toupper() is undefined for a negative char, which a byte from 0x80 up
  // can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> Reply::first_line() const {
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

namespace failure {

namespace {
core::AppError worded(std::string_view head, std::string_view cause) {
  // Without a cause the colon goes too, so a reply with no text reads "permanent error (550)".
  if (cause.empty()) return core::AppError::smtp(std::string(head));
  return core::AppError::smtp(fmt::format("{}: {}", head, cause));
}
}  // namespace

// The higher range is tested first, so 550 never reaches the transient case. A code below 400 is
// no refusal and becomes a response error without a reply code.
core::AppError from_reply(const Reply& r) {
  // The server's text of the reply; several lines are joined as they came.
  std::string text;
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    if (i) text += '\n';
    text += r.lines[i];
  }
  if (r.code >= 500) return worded(fmt::format("permanent error ({})", r.code), text).with_reply_code(r.code);
  if (r.code >= 400) return worded(fmt::format("transient error ({})", r.code), text).with_reply_code(r.code);
  return response(fmt::format("unexpected reply {}", r.code));
}

core::AppError response(std::string_view cause) { return worded("response error", cause); }
core::AppError client(std::string_view cause) { return worded("internal client error", cause); }
core::AppError connection(std::string_view cause) { return worded("Connection error", cause); }
core::AppError network(std::string_view cause) { return worded("network error", cause); }
core::AppError tls(std::string_view cause) { return worded("tls error", cause); }
core::AppError shutdown() { return worded("transport has been shut down", ""); }

}  // namespace failure

core::AppError at_step(std::string_view step, const core::AppError& e) {
  return core::AppError::smtp(fmt::format("{}: {}", step, e.text())).with_reply_code(e.reply_code());
}

// False means either that more lines are needed or that the line was refused; only `error` tells
// which, and it is not cleared here, so it should be empty on entry. Each refusal drops the lines
// gathered so far.
bool ReplyParser::feed(std::string_view line, Reply& out, std::optional<core::AppError>& error) {
  auto digit = [&](std::size_t i) { return line.size() > i && line[i] >= '0' && line[i] <= '9'; };
  // digit() checks the length, so the digit tests must come before line[0] is read directly. "250"
  // alone passes; "2500" does not, as its fourth char is no separator.
  if (!digit(0) || !digit(1) || !digit(2) || line[0] < '2' || line[0] > '5' ||
      (line.size() > 3 && line[3] != '-' && line[3] != ' ')) {
    error = failure::response("invalid reply line");
    current_ = {};
    return false;
  }
  int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  // A fresh reply still has code 0, so the codes are compared only from the second line on.
  if (!current_.lines.empty() && code != current_.code) {
    error = failure::response("reply lines with different codes");
    current_ = {};
    return false;
  }
  // Tested before the line is added, so exactly max_lines_ lines are accepted and an endless reply
  // cannot grow the list further.
  if (current_.lines.size() >= max_lines_) {
    error = failure::response("reply has too many lines");
    current_ = {};
    return false;
  }
  current_.code = code;
  // A line without text still adds an entry, which keeps the indexes in step with the lines;
  // from_ehlo() depends on that to skip the greeting.
  current_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
  if (line.size() > 3 && line[3] == '-') return false;
  out = std::move(current_);
  current_ = {};
  return true;
}

// The comparison is exact and the stored names are upper case, so ask for "PLAIN", not "plain".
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
      // An "=" is skipped only at the start of a word, so "AUTH=PLAIN LOGIN" splits into
      // AUTH=PLAIN and LOGIN. PLAIN is cut off and added last, giving LOGIN, PLAIN. A server
      // sending both forms causes no duplicates.
      if (words[0].size() > 5) words.push_back(words[0].substr(5));
      for (std::size_t w = 1; w < words.size(); ++w)
        if (!caps.offers(words[w])) caps.auth.push_back(words[w]);
    }
  }
  return caps;
}

LoginPrompt classify_login_challenge(std::string_view decoded) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL inside the last text, which a plain C string would lose. The whole
  // challenge must match apart from case: "username:" does, "Username: " with a trailing blank
  // does not.
  for (auto s : {"User Name"sv, "Username:"sv, "Username"sv, "User Name\0"sv})
    if (core::ascii_iequal(decoded, s)) return LoginPrompt::user;
  for (auto s : {"Password"sv, "Password:"sv, "Password\0"sv})
    if (core::ascii_iequal(decoded, s)) return LoginPrompt::password;
  return LoginPrompt::unknown;
}

void DotStuffer::feed(std::string_view in, std::string& out) {
  for (char c : in) {
    // line_start_ survives between calls, so a dot that opens a chunk is doubled if the previous
    // chunk ended a line.
    if (line_start_ && c == '.') out += '.';
    out += c;
    line_start_ = (c == '\n');
    // A bare LF starts a new line for dot-stuffing but is no CRLF, so finish() still adds one
    // after "a\n".
    ends_crlf_ = (c == '\n' && last_ == '\r');
    last_ = c;
  }
}

void DotStuffer::finish(std::string& out) {
  if (!ends_crlf_) out += "\r\n";
  out += ".\r\n";
  // Back to the initial state, so the same object can take another message.
  line_start_ = true;
  ends_crlf_ = true;
  last_ = 0;
}

bool safe_path(std::string_view address) {
  // The length of 5 is given because the list holds a NUL, where a plain C string would end and
  // leave out the angle brackets. An empty address passes.
  return address.find_first_of(std::string_view("\r\n\0<>", 5)) == std::string_view::npos;
}

}  // namespace pelory::smtp
