#pragma once
// Header values as they go on the wire: folded to 78 columns where blanks allow it, non-ASCII text in RFC 2047
// encoded words, file names in RFC 2231 form when they are not short plain ASCII. Every value produced here is
// ASCII and holds no line break other than a fold (CRLF followed by a blank).
#include <string>
#include <string_view>
#include <vector>

#include "smtp/message/mailbox.h"

namespace pelory::smtp::header {

inline constexpr std::size_t kLineLimit = 78;

// Builds one folded field value. Lines count from the start of the field name.
class Folder {
 public:
  explicit Folder(std::string_view name) : column_(name.size() + 2) {}

  // Appends text that must stay on the current line.
  void glue(std::string_view text);
  // Appends a blank, then text; the blank becomes a fold when the line would pass the limit.
  void blank_then(std::string_view text);
  // Appends a blank (unless at the value's start), then `text` as RFC 2047 encoded words.
  void encoded(std::string_view text);
  // Appends a blank, then the words joined by blanks, folding before them rather than between them when they
  // fit on one line.
  void unit(const std::vector<std::string>& words);

  bool empty() const { return value_.empty(); }
  const std::string& value() const { return value_; }
  std::string take() { return std::move(value_); }

 private:
  std::string value_;
  std::size_t column_;
};

// RFC 2047 encoded words for `text` (UTF-8), each at most `max_len` chars except that the first is at most
// `first_len`; Q or B, whichever is shorter for the text, the same for all words.
std::vector<std::string> encoded_words(std::string_view text, std::size_t first_len, std::size_t max_len = 75);

// Subject: plain and folded at blanks when that round-trips exactly, encoded words otherwise (8-bit text,
// control characters, leading or trailing blanks, text that looks like an encoded word, unbreakable runs).
std::string subject_value(std::string_view subject);

// One mailbox or a comma-separated list: display names as atoms, a quoted string or encoded words.
void append_mailbox(Folder& f, const Mailbox& m);
std::string mailbox_list_value(std::string_view name, const std::vector<Mailbox>& list);

// "attachment; filename=\"a.pdf\"", or the RFC 2231 form with UTF-8 percent-encoded numbered continuations.
std::string attachment_disposition_value(std::string_view filename);

// `first` followed by "; " and each parameter, folding at the blanks ("multipart/mixed; boundary=\"…\"").
// The parameters are already in their wire form (name=value or name="value").
std::string parameter_list_value(std::string_view name, std::string_view first, const std::vector<std::string>& params);

}  // namespace pelory::smtp::header
