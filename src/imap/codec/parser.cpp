/*
 * Turns one framed response into a Response in a single forward pass without backtracking over
 * values. parse_response moves the frame into the Response and lets a Parser walk it: parse_top
 * tells continuation, tagged and untagged lines apart, then hands over to parse_status or to
 * parse_args and the recursive parse_value. Texts are views into the frame the Response owns, or
 * into its owned_ strings where escapes had to be removed, so they must not outlive it. Failure
 * travels as a false return with the reason in error_.
 */
#include "imap/codec/parser.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "imap/codec/ascii.h"
#include "imap/codec/errors.h"

namespace pelory::imap::codec {

namespace {

// Matches in either letter case. No match is not yet an error: a tagged line fails on it, while an
// untagged one goes on as data.
std::optional<StatusWord> status_word(std::string_view w) {
  if (iequals(w, "OK")) return StatusWord::Ok;
  if (iequals(w, "NO")) return StatusWord::No;
  if (iequals(w, "BAD")) return StatusWord::Bad;
  if (iequals(w, "BYE")) return StatusWord::Bye;
  if (iequals(w, "PREAUTH")) return StatusWord::Preauth;
  return std::nullopt;
}

// Keywords whose arguments the typed decoders read: for these a syntax error is an error. Any other keyword
// is unsolicited data, kept raw when its arguments do not parse.
bool is_decoded_keyword(std::string_view name) {
  for (std::string_view k : {"FETCH", "LIST", "LSUB", "STATUS", "SEARCH", "CAPABILITY", "FLAGS", "EXISTS",
                             "EXPUNGE", "RECENT"})
    if (iequals(name, k)) return true;
  return false;
}

// Items of lists being parsed. One per thread, kept between responses so that parsing allocates only the
// vectors it hands out; a huge response (a SEARCH of a big folder) does not leave its capacity behind.
thread_local std::vector<Value> t_scratch;
// Counted in Values, not bytes.
constexpr std::size_t kScratchKept = 4096;

}  // namespace

class Parser {
 public:
  // The frame moves into the Response before run() takes its first view, so the views point at the
  // buffer that the caller will own. The scratch stack is shared by the thread and cleared here,
  // so two Parsers must not be alive on one thread at once.
  Parser(Response& r, Frame frame, const ParseLimits& limits) : r_(r), limits_(limits), scratch_(t_scratch) {
    r_.frame_ = std::move(frame);
    scratch_.clear();
  }
  ~Parser() {
    scratch_.clear();
    // clear() keeps the capacity, so an oversized stack is swapped with an empty vector to give
    // its memory back.
    if (scratch_.capacity() > kScratchKept) std::vector<Value>().swap(scratch_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // nullptr on success, else the reason.
  const char* run() {
    s_ = r_.frame_.bytes();
    pos_ = 0;
    end_ = s_.size();
    if (!parse_top() && error_ == nullptr) error_ = "malformed response";
    return error_;
  }

 private:
  // The first reason wins, so callers can pass a failure up without hiding its cause.
  bool fail(const char* what) {
    if (error_ == nullptr) error_ = what;
    return false;
  }
  bool at_end() const { return pos_ >= end_; }
  // Reads without a bounds check; callers test at_end() first.
  char peek() const { return s_[pos_]; }
  void skip_spaces() {
    while (pos_ < end_ && s_[pos_] == ' ') ++pos_;
  }
  // False at the end of the input too, so loops that stop at a line end must also test at_end().
  bool at_line_end() const { return pos_ < end_ && (s_[pos_] == '\r' || s_[pos_] == '\n'); }

  // The line end closing the response: CRLF or a bare LF, and nothing after it.
  bool expect_final_line_end() {
    if (pos_ < end_ && s_[pos_] == '\r') ++pos_;
    if (pos_ >= end_ || s_[pos_] != '\n') return fail("missing line end");
    ++pos_;
    if (pos_ != end_) return fail("bytes after the response");
    return true;
  }

  // [pos_, first line end) of a single-line response; pos_ is left at the line end.
  std::string_view rest_of_line() {
    // Stops on the CR when the line ends in CRLF, so that expect_final_line_end() can consume the
    // whole ending. Without an LF it runs to the end, and that later call reports the missing line
    // end.
    std::size_t b = pos_;
    while (pos_ < end_ && s_[pos_] != '\n') ++pos_;
    std::size_t e = pos_;
    if (e > b && s_[e - 1] == '\r') --e;
    pos_ = e;
    return s_.substr(b, e - b);
  }

  // May return an empty view without moving pos_, which callers must check. Stopping at '[' keeps
  // a bracket that follows directly out of the word.
  std::string_view word() {
    std::size_t b = pos_;
    while (pos_ < end_ && !ends_atom(static_cast<unsigned char>(s_[pos_])) && s_[pos_] != '[') ++pos_;
    return s_.substr(b, pos_ - b);
  }

  bool parse_top() {
    if (at_end()) return fail("empty response");
    if (peek() == '+') {
      ++pos_;
      // Just one blank is dropped; further blanks belong to the text.
      if (!at_end() && peek() == ' ') ++pos_;
      r_.kind = ResponseKind::Continuation;
      r_.text = rest_of_line();
      return expect_final_line_end();
    }
    // The tag runs to a blank or control character rather than through word(), so a '[' inside it
    // does not cut it short.
    std::size_t b = pos_;
    while (pos_ < end_ && s_[pos_] != ' ' && !is_ctl(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    std::string_view tag = s_.substr(b, pos_ - b);
    if (tag.empty()) return fail("missing tag");
    if (at_end() || peek() != ' ') return fail("missing blank after the tag");
    skip_spaces();
    if (tag == "*") return parse_untagged();
    r_.kind = ResponseKind::Tagged;
    r_.tag = tag;
    std::optional<StatusWord> st = status_word(word());
    // BYE and PREAUTH are accepted on untagged lines only; they cannot complete a command.
    if (!st || *st == StatusWord::Bye || *st == StatusWord::Preauth) return fail("unknown completion status");
    return parse_status(*st);
  }

  bool parse_untagged() {
    std::string_view first = word();
    if (first.empty()) return fail("missing response keyword");
    if (std::optional<StatusWord> st = status_word(first)) {
      r_.kind = ResponseKind::UntaggedStatus;
      return parse_status(*st);
    }
    r_.kind = ResponseKind::UntaggedData;
    // A leading number comes before the keyword: "* 12 EXISTS" gives number 12 and name "EXISTS".
    // A first word that is not all digits is itself the name.
    bool numeric = true;
    for (char c : first) numeric = numeric && is_digit(c);
    if (numeric) {
      std::uint64_t n = 0;
      for (char c : first) {
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // The length test already holds on the first pass, so n never takes more than ten digits
        // and cannot wrap. It also refuses an eleven-digit number padded with zeros.
        if (n > std::numeric_limits<std::uint32_t>::max() || first.size() > 10)
          return fail("message number out of range");
      }
      r_.number = static_cast<std::uint32_t>(n);
      skip_spaces();
      r_.name = word();
      if (r_.name.empty()) return fail("missing response keyword");
    } else {
      r_.name = first;
    }
    if (parse_args()) return true;
    if (is_decoded_keyword(r_.name)) return false;
    // Unknown data that does not parse: harmless, keep its line.
    error_ = nullptr;
    // What the failed attempt left behind is dropped: values on the stack, finished arguments and
    // unescaped strings. This also covers values that broke a count or depth limit, so such a line
    // is kept raw instead of failing.
    scratch_.clear();
    r_.args.clear();
    r_.owned_.clear();
    r_.raw_only = true;
    values_ = 0;
    if (s_.back() != '\n') return fail("missing line end");
    pos_ = end_;
    return true;
  }

  bool parse_args() {
    const std::size_t mark = scratch_.size();
    for (;;) {
      skip_spaces();
      if (at_end()) return fail("missing line end");
      if (at_line_end()) break;
      if (scratch_.size() > mark && !separated()) return fail("missing blank between values");
      Value v;  // parsed apart: nested lists grow scratch_, which would move it
      if (!parse_value(v, 1)) return false;
      scratch_.push_back(std::move(v));
    }
    take_items(r_.args, mark);
    return expect_final_line_end();
  }

  // Values must be apart, except where a parenthesis, a quote or a literal makes the boundary plain.
  bool separated() const {
    // Called only after a value was consumed, so the byte before pos_ exists. "(a)(b)" passes,
    // while "BODY[]X" is refused because ']' followed by 'X' is no boundary.
    char prev = s_[pos_ - 1];
    char c = s_[pos_];
    return prev == ' ' || prev == ')' || prev == '(' || prev == '"' || c == '(' || c == '"' || c == '{' ||
           c == '~';
  }

  // For "OK [UIDNEXT 5] done" the rest is "[UIDNEXT 5] done", the code's name "UIDNEXT", its args
  // "5" and the text "done". Without a closing bracket or a name, no code is set and the bracket
  // stays in the text.
  bool parse_status(StatusWord st) {
    r_.status = st;
    skip_spaces();
    std::string_view rest = rest_of_line();
    r_.rest = rest;
    std::size_t line_end = pos_;
    std::string_view text = rest;
    if (!rest.empty() && rest[0] == '[') {
      std::size_t close = rest.find(']');
      if (close != std::string_view::npos) {
        std::string_view inner = rest.substr(1, close - 1);
        ResponseCode code;
        std::size_t sp = inner.find(' ');
        code.name = inner.substr(0, sp);
        if (sp != std::string_view::npos) {
          std::string_view args = inner.substr(sp);
          std::size_t a = args.find_first_not_of(' ');
          code.args = a == std::string_view::npos ? std::string_view{} : args.substr(a);
        }
        if (!code.name.empty()) {
          // Arguments that do not parse only clear values_ok; the name and raw args are kept and
          // the response still succeeds.
          code.values_ok = parse_code_values(code);
          r_.code = std::move(code);
          text = rest.substr(close + 1);
          std::size_t t = text.find_first_not_of(' ');
          text = t == std::string_view::npos ? std::string_view{} : text.substr(t);
        }
      }
    }
    r_.text = text;
    pos_ = line_end;
    return expect_final_line_end();
  }

  // Response-code arguments as values ("(\Seen \*)", "38505 304,319:320 3956:3958"); they hold no literals.
  bool parse_code_values(ResponseCode& code) {
    if (code.args.empty()) return true;
    std::size_t save_pos = pos_, save_end = end_;
    std::size_t values = values_;
    // args is a view into s_, so the pointer difference is its offset. Narrowing end_ to the
    // arguments keeps a value from running on past the closing bracket; both positions are put
    // back below.
    pos_ = static_cast<std::size_t>(code.args.data() - s_.data());
    end_ = pos_ + code.args.size();
    bool ok = true;
    const std::size_t mark = scratch_.size();
    while (ok) {
      skip_spaces();
      if (at_end()) break;
      Value v;
      ok = parse_value(v, 1);
      if (ok) scratch_.push_back(std::move(v));
    }
    if (ok) {
      take_items(code.values, mark);
    } else {
      // Undoes the attempt: partial items leave the stack, the reason is forgotten and the values
      // no longer count towards the limit.
      scratch_.resize(mark);
      error_ = nullptr;
      values_ = values;
    }
    pos_ = save_pos;
    end_ = save_end;
    return ok;
  }

  // Lists count as values along with their items, so "(a (b))" uses four of max_values. A '~'
  // begins a literal only when '{' follows; otherwise it is left to the atom rules.
  bool parse_value(Value& v, std::size_t depth) {
    if (++values_ > limits_.max_values) return fail("too many values");
    if (at_end()) return fail("missing value");
    char c = peek();
    if (c == '(') return parse_list(v, depth);
    if (c == '"') return parse_quoted(v);
    if (c == '{' || (c == '~' && pos_ + 1 < end_ && s_[pos_ + 1] == '{')) return parse_literal(v);
    return parse_atom(v);
  }

  // Items gather on one scratch stack shared by all levels and move into an exactly sized vector when the list
  // closes: one allocation per list instead of one per doubling.
  bool parse_list(Value& v, std::size_t depth) {
    if (depth > limits_.max_depth) return fail("lists nested too deep");
    ++pos_;
    v.kind = Value::Kind::List;
    // In "(a (b c) d)" the outer mark is 0 and a takes slot 0. The inner list marks 1, puts b and
    // c in slots 1 and 2, and takes them off again, so the finished inner list lands in slot 1 and
    // d in slot 2. On failure the items stay on the stack, and whoever handles the error clears
    // them.
    const std::size_t mark = scratch_.size();
    for (;;) {
      skip_spaces();
      if (at_end() || at_line_end()) return fail("unterminated list");
      if (peek() == ')') {
        ++pos_;
        break;
      }
      if (scratch_.size() > mark && !separated()) return fail("missing blank between values");
      Value item;
      if (!parse_value(item, depth + 1)) return false;
      scratch_.push_back(std::move(item));
    }
    take_items(v.items, mark);
    return true;
  }

  // Moves everything above mark into out in order, then cuts the stack back to mark, leaving the
  // items of enclosing lists untouched.
  void take_items(std::vector<Value>& out, std::size_t mark) {
    out.reserve(scratch_.size() - mark);
    for (std::size_t i = mark; i < scratch_.size(); ++i) out.push_back(std::move(scratch_[i]));
    scratch_.resize(mark);
  }

  bool parse_quoted(Value& v) {
    ++pos_;
    std::size_t b = pos_;
    bool escapes = false;
    for (;;) {
      if (pos_ >= end_) return fail("unterminated quoted string");
      char c = s_[pos_];
      if (c == '"') break;
      if (c == '\r' || c == '\n') return fail("unterminated quoted string");
      if (c == '\\') {
        escapes = true;
        // A backslash must have a byte to escape on the same line. The unescaping loop below
        // relies on this when it steps over a backslash and reads the next byte.
        if (pos_ + 1 >= end_ || s_[pos_ + 1] == '\r' || s_[pos_ + 1] == '\n')
          return fail("unterminated quoted string");
        pos_ += 2;
        continue;
      }
      ++pos_;
    }
    std::string_view raw = s_.substr(b, pos_ - b);
    ++pos_;
    v.kind = Value::Kind::Quoted;
    if (!escapes) {
      v.text = raw;
      return true;
    }
    // v.text will point into this string, so owned_ must keep its strings at fixed addresses. The
    // content a\"b takes four bytes in the frame and three here; the raw size is therefore always
    // enough room.
    std::string& out = r_.owned_.emplace_front();
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\') ++i;
      out.push_back(raw[i]);
    }
    v.text = out;
    return true;
  }

  bool parse_literal(Value& v) {
    if (peek() == '~') ++pos_;
    ++pos_;
    std::uint64_t n = 0;
    std::size_t digits = 0;
    while (pos_ < end_ && is_digit(s_[pos_])) {
      // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the sum
      // cannot wrap.
      if (++digits > 19) return fail("literal size out of range");
      n = n * 10 + static_cast<std::uint64_t>(s_[pos_] - '0');
      ++pos_;
    }
    if (digits == 0) return fail("bad literal size");
    if (pos_ < end_ && s_[pos_] == '+') ++pos_;
    if (pos_ >= end_ || s_[pos_] != '}') return fail("bad literal size");
    ++pos_;
    if (pos_ < end_ && s_[pos_] == '\r') ++pos_;
    if (pos_ >= end_ || s_[pos_] != '\n') return fail("missing line end after literal size");
    ++pos_;
    // Compared with what remains instead of added to pos_, which could overflow; it also makes the
    // casts below exact. The payload is taken by count and not examined, so it may hold quotes,
    // parentheses and line ends.
    if (n > end_ - pos_) return fail("literal longer than the response");
    v.kind = Value::Kind::Literal;
    v.text = s_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }

  bool parse_atom(Value& v) {
    std::size_t b = pos_;
    while (pos_ < end_) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '[') {
        // A section key (BODY[HEADER.FIELDS (TO CC)]<0>) is one unit, blanks and parentheses included;
        // quoted strings inside it are passed over the way the framer passes over them.
        ++pos_;
        bool quoted = false;
        while (pos_ < end_ && (quoted || s_[pos_] != ']')) {
          char c2 = s_[pos_];
          if (c2 == '\r' || c2 == '\n') return fail("unterminated section");
          if (quoted && c2 == '\\') {
            if (pos_ + 1 < end_ && (s_[pos_ + 1] == '\r' || s_[pos_ + 1] == '\n')) return fail("unterminated section");
            // This can step past end_, which the >= test after the loop catches.
            pos_ += 2;
            continue;
          }
          if (c2 == '"') quoted = !quoted;
          ++pos_;
        }
        if (pos_ >= end_) return fail("unterminated section");
        ++pos_;
        if (pos_ < end_ && s_[pos_] == '<') {
          while (pos_ < end_ && s_[pos_] != '>') {
            if (s_[pos_] == '\r' || s_[pos_] == '\n') return fail("unterminated partial");
            ++pos_;
          }
          if (pos_ >= end_) return fail("unterminated partial");
          ++pos_;
        }
        // The key ends here even if more characters follow directly; in lists and top-level
        // arguments, separated() then decides whether they may.
        break;
      }
      if (ends_atom(c)) break;
      ++pos_;
    }
    // Nothing was consumed, so the byte here cannot start a value. Failing also guarantees that
    // each successful parse_value moves forward, which the calling loops need in order to end.
    if (pos_ == b) return fail("unexpected character");
    std::string_view t = s_.substr(b, pos_ - b);
    v.text = t;
    // Only the bare word counts, in either case; a quoted "NIL" went through parse_quoted and
    // stays a string.
    if (iequals(t, "NIL")) {
      v.kind = Value::Kind::Nil;
      return true;
    }
    v.kind = Value::Kind::Atom;
    // The largest 64-bit value, 18446744073709551615, has twenty digits. One more than that fails
    // the division test below and stays an Atom with its text intact. A Number keeps its text as
    // well: "007" has number 7 and text "007".
    if (t.size() <= 20) {
      std::uint64_t n = 0;
      bool digits = true;
      for (char c : t) {
        if (!is_digit(c)) {
          digits = false;
          break;
        }
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          digits = false;
          break;
        }
        n = n * 10 + d;
      }
      if (digits) {
        v.kind = Value::Kind::Number;
        v.number = n;
      }
    }
    return true;
  }

  Response& r_;
  const ParseLimits& limits_;
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t values_ = 0;
  const char* error_ = nullptr;
  std::vector<Value>& scratch_;
};

core::Result<Response> parse_response(Frame frame, const ParseLimits& limits) {
  Response r;
  // The Parser refers to r and to limits, so both must outlive it; r is declared first and
  // therefore destroyed last.
  Parser p(r, std::move(frame), limits);
  if (const char* why = p.run()) return parse_error(why);
  return r;
}

// Copies the bytes, so the result does not depend on the caller's memory.
core::Result<Response> parse_response(std::string_view bytes, const ParseLimits& limits) {
  return parse_response(Frame::copy_of(bytes), limits);
}

// Gives the first line without its line end. If a literal follows, that is the part up to and
// including its "{N}"; without an LF the whole frame counts as the line.
std::string_view Response::line() const {
  std::string_view b = frame_.bytes();
  std::size_t lf = b.find('\n');
  std::string_view l = b.substr(0, lf);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

}  // namespace pelory::imap::codec
