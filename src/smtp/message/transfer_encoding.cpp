/*
 * Chooses the transfer encoding of a part and does the conversion for text. Text goes through
 * canonical_text() first, because the later steps see only CRLF as a line break;
 * choose_text_encoding() measures the result and quoted_printable() can then write it.
 * SevenBitScan answers the 7bit question for contents that arrive in chunks and carries its state
 * from one call to the next.
 */
#include "smtp/message/transfer_encoding.h"

#include "core/base64.h"

namespace pelory::smtp {

namespace {

constexpr std::size_t kMaxLine = 998;    // RFC 5322, without the CRLF
constexpr std::size_t kQpLine = 76;      // RFC 2045, with a soft break's "="
constexpr std::string_view kHex = "0123456789ABCDEF";

}  // namespace

std::string_view transfer_encoding_name(TransferEncoding e) {
  switch (e) {
    case TransferEncoding::SevenBit: return "7bit";
    case TransferEncoding::QuotedPrintable: return "quoted-printable";
    case TransferEncoding::Base64: return "base64";
  }
  return "base64";
}

std::string canonical_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // A CRLF counts as one line end, so canonical text comes out unchanged, while "\r\r" gives
      // two breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

TransferEncoding choose_text_encoding(std::string_view canonical) {
  // One pass finds out whether 7bit is possible and how many bytes quoted-printable would escape.
  // The count matters only when 7bit is ruled out, so short ASCII lines full of "=" still go as
  // 7bit.
  bool seven = true;
  std::size_t line = 0, escaped = 0;
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    const auto c = static_cast<unsigned char>(canonical[i]);
    if (c == '\r' && i + 1 < canonical.size() && canonical[i + 1] == '\n') {
      ++i;
      line = 0;
      continue;
    }
    if (++line > kMaxLine) seven = false;
    if (c >= 0x80 || c == 0) {
      seven = false;
      ++escaped;
    } else if (c == '=' || (c < 0x20 && c != '\t') || c == 0x7f) {
      ++escaped;
    }
  }
  // For 300 bytes with 50 escaped, 300 + 100 = 400 equals base64's four for three, and the tie
  // goes to quoted-printable. Soft breaks are left out of this estimate.
  if (seven) return TransferEncoding::SevenBit;
  // Quoted-printable spends three chars on an escaped byte, base64 four on every three bytes.
  return canonical.size() + 2 * escaped <= core::base64::encoded_size(canonical.size()) ? TransferEncoding::QuotedPrintable
                                                                                 : TransferEncoding::Base64;
}

std::string quoted_printable(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  std::size_t column = 0;
  const auto put = [&](std::string_view token) {
    // Tokens go in whole, so an escape is never split. Stopping at 75 leaves room for the "=":
    // with 73 chars on the line an escape would reach 76, so it moves to the next line.
    if (column + token.size() > kQpLine - 1) {
      out += "=\r\n";
      column = 0;
    }
    out += token;
    column += token.size();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    // A blank at the end of a line could be stripped on the way, so it is escaped: "a " becomes
    // "a=20".
    const bool line_end = i + 1 == s.size() || (s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n');
    const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end);
    if (literal) {
      // The last char before a hard line break may take the place of the soft break's "=" (at the very end the
      // message may still add one).
      if (line_end && i + 1 < s.size() && column + 1 == kQpLine) {
        out += char(c);
        ++column;
      } else {
        const char one[1] = {char(c)};
        put(std::string_view(one, 1));
      }
    } else {
      const char esc[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(esc, 3));
    }
  }
  return out;
}

void SevenBitScan::feed(std::string_view chunk) {
  if (!ok_) return;
  for (char ch : chunk) {
    const auto c = static_cast<unsigned char>(ch);
    // The CR may end one chunk and its LF open the next, so the check waits in cr_. A lone CR or
    // LF fails for good, since the bytes must go out unchanged.
    if (cr_) {
      if (c != '\n') {
        ok_ = false;
        return;
      }
      cr_ = false;
      line_ = 0;
      continue;
    }
    if (c == '\r') {
      cr_ = true;
    } else if (c == '\n' || c == 0 || c >= 0x80 || ++line_ > kMaxLine) {
      ok_ = false;
      return;
    }
  }
}

}  // namespace pelory::smtp
