#include "smtp/message/header_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base64.h"

namespace pelory::smtp::header {

namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

// Encoded words must not be shorter than this, so that one character of any size fits.
constexpr std::size_t kMinWord = 24;

bool alpha_digit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters a Q-encoded word may carry as they are, in any header context (RFC 2047 section 5 (3)).
bool q_literal(unsigned char c) { return alpha_digit(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/'; }

std::size_t q_cost(unsigned char c) { return (q_literal(c) || c == ' ') ? 1 : 3; }

void q_append(std::string& out, unsigned char c) {
  if (q_literal(c)) {
    out += char(c);
  } else if (c == ' ') {
    out += '_';
  } else {
    out += '=';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

// Length of the UTF-8 sequence starting at s[i]; a stray byte counts as one.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 1;
  return n;
}

bool atext(unsigned char c) {
  return alpha_digit(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(char(c)) != std::string_view::npos;
}

// Blank-separated atoms: written as they are.
bool plain_phrase(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  if (s.find("  ") != std::string_view::npos || s.find("=?") != std::string_view::npos) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || atext(static_cast<unsigned char>(c)); });
}

bool printable_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// RFC 2231 attribute-char: what a percent-encoded value may carry as it is.
bool attr_char(unsigned char c) {
  return alpha_digit(c) || std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos;
}

}  // namespace

void Folder::glue(std::string_view text) {
  value_ += text;
  column_ += text.size();
}

void Folder::blank_then(std::string_view text) {
  if (value_.empty()) return glue(text);
  // Folding before an empty word would leave a line of blanks only.
  if (!text.empty() && column_ + 1 + text.size() > kLineLimit) {
    value_ += "\r\n ";
    column_ = 1;
  } else {
    value_ += ' ';
    ++column_;
  }
  glue(text);
}

void Folder::encoded(std::string_view text) {
  const std::size_t blank = value_.empty() ? 0 : 1;
  const std::size_t room = column_ + blank < kLineLimit ? kLineLimit - column_ - blank : 0;
  const auto words = encoded_words(text, room >= kMinWord ? std::min<std::size_t>(room, 75) : 75);
  for (const auto& w : words) blank_then(w);
}

std::vector<std::string> encoded_words(std::string_view text, std::size_t first_len, std::size_t max_len) {
  std::size_t q_total = 0;
  for (unsigned char c : text) q_total += q_cost(c);
  const bool use_q = q_total <= core::base64::encoded_size(text.size());
  const std::string_view prefix = use_q ? "=?utf-8?q?" : "=?utf-8?b?";
  constexpr std::size_t kOverhead = 12;  // prefix and "?="

  std::vector<std::string> words;
  std::size_t i = 0;
  do {
    const std::size_t len = std::max(words.empty() ? first_len : max_len, kMinWord);
    const std::size_t room = len - kOverhead;
    // Some readers join adjacent B words before decoding them, so a B word other than the last ends on a whole
    // group of three bytes (no padding) when the characters allow it.
    std::size_t end = i, cost = 0, whole_groups = i;
    while (end < text.size()) {
      const std::size_t n = char_length(text, end);
      std::size_t next;
      if (use_q) {
        next = cost;
        for (std::size_t k = 0; k < n; ++k) next += q_cost(static_cast<unsigned char>(text[end + k]));
      } else {
        next = core::base64::encoded_size(end + n - i);
      }
      if (next > room) break;
      cost = next;
      end += n;
      if ((end - i) % 3 == 0) whole_groups = end;
    }
    if (!use_q && end < text.size() && whole_groups > i) end = whole_groups;
    std::string w(prefix);
    if (use_q) {
      for (std::size_t k = i; k < end; ++k) q_append(w, static_cast<unsigned char>(text[k]));
    } else {
      w += core::base64::encode(text.substr(i, end - i));
    }
    w += "?=";
    words.push_back(std::move(w));
    i = end;
  } while (i < text.size());
  return words;
}

std::string subject_value(std::string_view subject) {
  Folder f("Subject");
  bool plain = !subject.empty() && subject.front() != ' ' && subject.back() != ' ' &&
               subject.find("=?") == std::string_view::npos && printable_ascii(subject);
  // Folds go only before blanks; a run that cannot fit on a line of its own goes encoded, since encoded words
  // can be cut anywhere.
  std::size_t run = 0;
  for (char c : subject) {
    run = c == ' ' ? 0 : run + 1;
    if (run + std::string_view("Subject: ").size() > kLineLimit) plain = false;
  }
  if (subject.empty()) return {};
  if (!plain) {
    f.encoded(subject);
    return f.take();
  }
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t sp = subject.find(' ', start);
    const std::string_view word = subject.substr(start, sp == std::string_view::npos ? sp : sp - start);
    if (first)
      f.glue(word);
    else
      f.blank_then(word);
    first = false;
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return f.take();
}

void Folder::unit(const std::vector<std::string>& words) {
  // One column stays free for a list's comma.
  std::size_t total = words.empty() ? 1 : words.size();
  for (const auto& w : words) total += w.size();
  if (1 + total > kLineLimit) {
    for (const auto& w : words) blank_then(w);
    return;
  }
  // It fits on a line of its own: a fold goes before it, not inside it.
  if (!value_.empty()) {
    if (column_ + 1 + total > kLineLimit) {
      value_ += "\r\n ";
      column_ = 1;
    } else {
      glue(" ");
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) glue(" ");
    glue(words[i]);
  }
}

void append_mailbox(Folder& f, const Mailbox& m) {
  if (!m.name) return f.unit({m.address});
  const std::string& name = *m.name;
  const std::string address = "<" + m.address + ">";
  std::vector<std::string> words;
  if (plain_phrase(name)) {
    std::size_t start = 0;
    while (true) {
      const std::size_t sp = name.find(' ', start);
      words.emplace_back(std::string_view(name).substr(start, sp == std::string::npos ? sp : sp - start));
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
  } else if (printable_ascii(name) && name.find("=?") == std::string::npos) {
    words.push_back(quoted(name));
  }
  // Readers do not all undo a fold inside a phrase, so atoms and quoted names are written only when the whole
  // mailbox fits on one line; encoded words are otherwise, since a fold between two of them is no text.
  const auto fits = [](const std::vector<std::string>& ws) {
    std::size_t total = ws.size();  // the blanks and a comma
    for (const auto& w : ws) total += w.size();
    return 1 + total <= kLineLimit;
  };
  words.push_back(address);
  if (words.size() > 1 && fits(words)) return f.unit(words);
  words = encoded_words(name, 75);
  words.push_back(address);
  if (fits(words)) return f.unit(words);
  f.encoded(name);
  f.blank_then(address);
}

std::string mailbox_list_value(std::string_view name, const std::vector<Mailbox>& list) {
  Folder f(name);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) f.glue(",");
    append_mailbox(f, list[i]);
  }
  return f.take();
}

std::string attachment_disposition_value(std::string_view filename) {
  constexpr std::string_view kField = "Content-Disposition";
  if (printable_ascii(filename)) {
    const std::string param = "filename=" + quoted(filename);
    if (kField.size() + 2 + std::string_view("attachment; ").size() + param.size() <= kLineLimit)
      return "attachment; " + param;
  }
  // RFC 2231: filename*0*=utf-8''…; filename*1*=…, one continuation per line, characters kept whole.
  std::vector<std::string> params;
  std::size_t i = 0;
  do {
    std::string p = fmt::format("filename*{}*=", params.size());
    if (params.empty()) p += "utf-8''";
    const std::size_t limit = kLineLimit - 2;  // the fold's blank and the ";" after it
    std::size_t taken = 0;
    while (i < filename.size()) {
      const std::size_t n = char_length(filename, i);
      std::string piece;
      for (std::size_t k = 0; k < n; ++k) {
        const auto c = static_cast<unsigned char>(filename[i + k]);
        if (attr_char(c)) {
          piece += char(c);
        } else {
          piece += '%';
          piece += kHex[c >> 4];
          piece += kHex[c & 15];
        }
      }
      if (taken > 0 && p.size() + piece.size() > limit) break;
      p += piece;
      taken += n;
      i += n;
    }
    params.push_back(std::move(p));
  } while (i < filename.size());

  std::string out = "attachment;";
  for (std::size_t k = 0; k < params.size(); ++k) {
    out += "\r\n ";
    out += params[k];
    if (k + 1 < params.size()) out += ';';
  }
  return out;
}

std::string parameter_list_value(std::string_view name, std::string_view first, const std::vector<std::string>& params) {
  Folder f(name);
  f.glue(first);
  for (const auto& p : params) {
    f.glue(";");
    f.blank_then(p);
  }
  return f.take();
}

}  // namespace pelory::smtp::header
