/*
 * Turns HTML into plain text with a single forward scan and no parsed tree. html_to_text repairs
 * the input to valid UTF-8, then takes a character reference, a run of text or a piece of markup
 * at each position and feeds the result to a TextBuilder. The builder holds blanks back until a
 * visible character follows, which is how whitespace collapses outside pre. Malformed markup does
 * not stop the scan: an unclosed tag, comment or hidden element takes the rest of the input with
 * it.
 */
#include "parser/html_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "parser/utf8.h"

namespace pelory::parser {

namespace {

// Surrogates and values above 0x10FFFF are not checked here, so the caller must rule them out.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct NamedRef {
  const char* name;
  char32_t code;
};

// Latin-1 from U+00A0 on, in code point order.
constexpr std::array<const char*, 96> latin1_names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The references mail actually uses beyond Latin-1.
constexpr NamedRef other_names[] = {
    {"quot", 34},      {"amp", 38},       {"apos", 39},      {"lt", 60},        {"gt", 62},
    {"OElig", 338},    {"oelig", 339},    {"Scaron", 352},   {"scaron", 353},   {"Yuml", 376},
    {"fnof", 402},     {"circ", 710},     {"tilde", 732},    {"ensp", 8194},    {"emsp", 8195},
    {"thinsp", 8201},  {"zwnj", 8204},    {"zwj", 8205},     {"lrm", 8206},     {"rlm", 8207},
    {"ndash", 8211},   {"mdash", 8212},   {"lsquo", 8216},   {"rsquo", 8217},   {"sbquo", 8218},
    {"ldquo", 8220},   {"rdquo", 8221},   {"bdquo", 8222},   {"dagger", 8224},  {"Dagger", 8225},
    {"bull", 8226},    {"hellip", 8230},  {"permil", 8240},  {"prime", 8242},   {"Prime", 8243},
    {"lsaquo", 8249},  {"rsaquo", 8250},  {"oline", 8254},   {"frasl", 8260},   {"euro", 8364},
    {"trade", 8482},   {"larr", 8592},    {"uarr", 8593},    {"rarr", 8594},    {"darr", 8595},
    {"harr", 8596},    {"minus", 8722},   {"infin", 8734},   {"ne", 8800},      {"le", 8804},
    {"ge", 8805},      {"hearts", 9829},  {"zwsp", 8203},    {"Alpha", 913},    {"alpha", 945},
    {"beta", 946},     {"gamma", 947},    {"delta", 948},    {"mu", 956},       {"pi", 960},
};

// Built on the first call and shared afterwards. A Latin-1 code is the array index plus 0xA0
// ("copy" at index 9 gives 0xA9), so moving an entry of latin1_names changes what it decodes to.
// Lookups respect letter case, as "dagger" and "Dagger" are different characters.
const std::unordered_map<std::string_view, char32_t>& named_refs() {
  static const auto table = [] {
    std::unordered_map<std::string_view, char32_t> t;
    for (std::size_t i = 0; i < latin1_names.size(); ++i) t.emplace(latin1_names[i], 0xA0 + i);
    for (const NamedRef& r : other_names) t.emplace(r.name, r.code);
    return t;
  }();
  return table;
}

// Old pages write these without the semicolon.
bool legacy_without_semicolon(std::string_view name) {
  return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "nbsp" || name == "copy" ||
         name == "reg";
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first position of needle (ASCII, lower case) in text at or after from, ASCII case ignored.
std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Expects a lower-case name. p, br, td and th are not listed because html_to_text handles them
// before it asks here.
bool is_block(std::string_view tag) {
  static constexpr std::string_view blocks[] = {
      "address", "article", "aside",  "blockquote", "caption", "center", "dd",     "div",    "dl",
      "dt",      "fieldset", "figcaption", "figure", "footer", "form", "h1",  "h2",  "h3",  "h4",
      "h5",      "h6",      "header", "hr",     "li",     "main",   "nav",    "ol",     "pre",
      "section", "table",   "tr",     "ul"};
  for (std::string_view b : blocks)
    if (tag == b) return true;
  return false;
}

// Elements whose contents are never shown as text.
bool is_hidden(std::string_view tag) {
  return tag == "script" || tag == "style" || tag == "title" || tag == "template";
}

// space_ is a blank owed but not yet written: a run of blanks sets it once, the next visible
// character pays it, and a line break cancels it. It survives between calls, so the two blanks in
// "a <b> b</b>" come out as one.
class TextBuilder {
 public:
  void text(std::string_view s, bool pre) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      // A no-break space is the byte pair C2 A0. Outside pre it collapses like any other blank, so
      // a cell holding only "&nbsp;" adds no visible text; inside pre it becomes one plain space.
      const bool nbsp = c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0';
      // Dropping CR lets a CRLF inside pre count as one line break.
      if (pre && c == '\r') continue;
      if (pre && c == '\n') {
        line_break();
        continue;
      }
      if (nbsp || (!pre && is_html_space(c))) {
        if (nbsp) ++i;
        if (pre) {
          out_ += ' ';
        } else {
          space_ = true;
        }
        continue;
      }
      if (space_ && !at_line_start()) out_ += ' ';
      space_ = false;
      out_ += c;
    }
  }
  void space() { space_ = true; }
  void line_break() {
    space_ = false;
    out_ += '\n';
  }
  // Unlike line_break this adds nothing on an empty line, so a div opened directly inside another
  // div starts one new line, not two.
  void block_break() {
    space_ = false;
    if (!at_line_start()) out_ += '\n';
  }
  // Blanks and line breaks go from the end but only line breaks from the front, so the indent of a
  // first pre line survives. The builder is spent afterwards.
  std::string finish() && {
    const std::size_t end = out_.find_last_not_of(" \n");
    out_.erase(end == std::string::npos ? 0 : end + 1);
    const std::size_t begin = out_.find_first_not_of('\n');
    out_.erase(0, begin == std::string::npos ? out_.size() : begin);
    return std::move(out_);
  }

 private:
  bool at_line_start() const { return out_.empty() || out_.back() == '\n'; }
  std::string out_;
  bool space_ = false;
};

// The end of the tag that starts at html[pos] ('<'): the position after its '>', quoted attribute values
// skipped, or the end of the text.
std::size_t tag_end(std::string_view html, std::size_t pos) {
  char quote = 0;
  // The last non-blank character seen outside quotes. A quote mark opens a value only when this is
  // '=', so the '>' in title="1 > 0" is skipped while the apostrophe in <a don't> hides nothing.
  char prev = 0;
  for (std::size_t i = pos + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if ((c == '"' || c == '\'') && prev == '=') {
      quote = c;
      continue;
    }
    if (c == '>') return i + 1;
    if (!is_html_space(c)) prev = c;
  }
  return html.size();
}

}  // namespace

// text[pos] must be the '&'. Returns the number of bytes used, the '&' included, or 0 with out
// untouched, and the caller then writes the '&' as plain text.
std::size_t decode_char_ref(std::string_view text, std::size_t pos, std::string& out) {
  std::size_t i = pos + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_begin = i;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int d;
      if (is_digit(c)) {
        d = c - '0';
      } else if (hex && lower(c) >= 'a' && lower(c) <= 'f') {
        d = lower(c) - 'a' + 10;
      } else {
        break;
      }
      // Once past 0x10FFFF the value stops growing, so a long run of digits cannot wrap round to a
      // valid character; the remaining digits are still consumed.
      value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (i == digits_begin) return 0;
    if (i < text.size() && text[i] == ';') ++i;
    // Zero, surrogates and values out of range become U+FFFD but still count as a reference.
    // "&#x41;" gives 4 * 16 + 1 = 65, which is 'A', and returns 6.
    const bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    append_utf8(out, valid ? static_cast<char32_t>(value) : U'\uFFFD');
    return i - pos;
  }
  const std::size_t name_begin = i;
  while (i < text.size() && i - name_begin < 32 && is_alnum(text[i])) ++i;
  // The whole alphanumeric run is looked up, not its longest known prefix: "&amp b" decodes
  // without a semicolon, "&ampb" stays as written.
  const std::string_view name = text.substr(name_begin, i - name_begin);
  if (name.empty()) return 0;
  const auto& table = named_refs();
  const auto found = table.find(name);
  if (found == table.end()) return 0;
  if (i < text.size() && text[i] == ';') {
    ++i;
  } else if (!legacy_without_semicolon(name)) {
    return 0;
  }
  append_utf8(out, found->second);
  return i - pos;
}

std::string html_to_text(std::string_view input) {
  const std::string repaired = utf8_repair(input);
  // A view into repaired, which must therefore live as long as the scan.
  const std::string_view html = repaired;
  TextBuilder b;
  int pre_depth = 0;
  std::string decoded;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const char c = html[pos];
    if (c == '&') {
      decoded.clear();
      // The decoded character goes straight to the builder and is not scanned again, so
      // "&lt;b&gt;" shows as "<b>" and is not taken for a tag.
      if (const std::size_t n = decode_char_ref(html, pos, decoded)) {
        b.text(decoded, pre_depth > 0);
        pos += n;
      } else {
        b.text("&", pre_depth > 0);
        ++pos;
      }
      continue;
    }
    if (c != '<') {
      const std::size_t next = html.find_first_of("<&", pos);
      const std::size_t end = next == std::string_view::npos ? html.size() : next;
      b.text(html.substr(pos, end - pos), pre_depth > 0);
      pos = end;
      continue;
    }
    // Markup.
    if (html.compare(pos, 4, "<!--") == 0) {
      // Comments are matched before other "<!" markup because tag_end would stop at the first '>'
      // inside one, as in "<!-- <p> -->".
      const std::size_t end = html.find("-->", pos + 4);
      pos = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const char next = pos + 1 < html.size() ? html[pos + 1] : '\0';
    if (next == '!' || next == '?') {
      pos = tag_end(html, pos);
      continue;
    }
    const bool closing = next == '/';
    const std::size_t name_begin = pos + (closing ? 2 : 1);
    if (name_begin >= html.size() || !is_alpha(html[name_begin])) {
      b.text("<", pre_depth > 0);  // a bare '<' in text
      ++pos;
      continue;
    }
    std::size_t name_end = name_begin;
    // Cut at 16 characters, longer than any name tested below, so a cut name matches none of them.
    std::string tag;
    while (name_end < html.size() && is_alnum(html[name_end]) && tag.size() < 16) tag += lower(html[name_end++]);
    pos = tag_end(html, pos);

    if (!closing && is_hidden(tag)) {
      // The contents are skipped unread, so a '<' in a script is not taken for a tag. The needle
      // leaves out the '>' so that "</script >" is found too.
      const std::size_t end = ifind(html, "</" + tag, pos);
      pos = end == std::string_view::npos ? html.size() : tag_end(html, end);
      continue;
    }
    if (!closing && tag == "head") {
      // Some senders never close the head: the body start ends it too.
      const std::size_t close = ifind(html, "</head", pos);
      const std::size_t body = ifind(html, "<body", pos);
      // npos is the largest value, so min picks whichever of the two was found, or the earlier
      // one.
      const std::size_t end = std::min(close, body);
      if (end == std::string_view::npos) {
        pos = html.size();
      } else {
        // "</head" is stepped over as a whole tag, while "<body" is left for the next round of the
        // loop.
        pos = end == close ? tag_end(html, end) : end;
      }
      continue;
    }
    if (tag == "br") {
      b.line_break();
    } else if (tag == "p") {
      if (closing) {
        // Written even on an empty line, so an empty paragraph leaves a blank line:
        // "<p>a</p><p></p><p>b</p>" gives "a", a blank line, then "b".
        b.line_break();
      } else {
        b.block_break();
      }
    } else if (tag == "td" || tag == "th") {
      // Only owes a blank, so "<td>1</td><td>2</td>" gives "1 2" with nothing at the line's start.
      b.space();
    } else if (is_block(tag)) {
      b.block_break();
      // Depth is counted so that an inner </pre> does not end the outer one. The floor at zero
      // keeps a stray </pre> from cancelling a later <pre>.
      if (tag == "pre") pre_depth = closing ? std::max(0, pre_depth - 1) : pre_depth + 1;
    }
  }
  return std::move(b).finish();
}

}  // namespace pelory::parser
