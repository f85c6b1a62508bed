/*
 * Puts a Content-Security-Policy into an HTML page as a meta tag, and extracts the host from an
 * origin. The page is scanned as text: next_tag finds candidate tags, attributes records offsets
 * inside a tag, and with_meta_policy copies the text around those offsets, so the rest of the page
 * stays byte for byte the same. A page that has no such meta tag gets one right after its head
 * start tag, and a page without a head tag comes back unchanged.
 */
#include "host/page_policy.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace pelory::host {

namespace {

// std::tolower is undefined for negative values other than EOF, which a plain char holding a UTF-8
// byte can be, hence the cast.
char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower_text(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// The first position at or after `from` where `needle` (lower case) starts, ignoring case.
std::size_t find_nocase(std::string_view text, std::string_view needle, std::size_t from = 0) {
  // Written as a sum because subtracting the needle's size would wrap around when the text is
  // shorter than the needle.
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
    if (lower_text(text.substr(i, needle.size())) == needle) return i;
  return std::string_view::npos;
}

// The next start tag of the element `name` at or after `from`: its span [begin, end) with the closing ">".
struct Span {
  // A begin of npos means that no tag was found.
  std::size_t begin = std::string_view::npos, end = 0;
};
Span next_tag(std::string_view html, std::string_view name, std::size_t from) {
  const std::string open = "<" + std::string(name);
  for (std::size_t at = find_nocase(html, open, from); at != std::string_view::npos;
       at = find_nocase(html, open, at + 1)) {
    const std::size_t after = at + open.size();
    // Skips longer names: in a search for "head", the "e" that follows in "<header>" rules that
    // tag out.
    if (after < html.size() && !space(html[after]) && html[after] != '/' && html[after] != '>') continue;
    const std::size_t close = html.find('>', after);
    if (close == std::string_view::npos) return {};
    return {at, close + 1};
  }
  return {};
}

// Offsets count from the tag's "<". In <meta content="x"> the content attribute has name_end 13,
// value_begin 15, value_end 16 and assigned_end 17.
struct Attribute {
  std::string name;                      // lower case
  std::size_t name_end = 0;              // where the name ends in the tag
  std::size_t value_begin = 0, value_end = 0;  // the value, quotes excluded
  std::size_t assigned_end = 0;          // the end of "=value" with its quotes; name_end when it has none
};

// The attributes of one start tag ("<meta ...>").
std::vector<Attribute> attributes(std::string_view tag) {
  std::vector<Attribute> out;
  std::size_t i = 1;
  while (i < tag.size() && !space(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;  // the element's name
  while (i < tag.size()) {
    while (i < tag.size() && (space(tag[i]) || tag[i] == '/')) ++i;
    if (i >= tag.size() || tag[i] == '>') break;
    const std::size_t name_begin = i;
    while (i < tag.size() && !space(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/') ++i;
    Attribute a;
    a.name = lower_text(tag.substr(name_begin, i - name_begin));
    // An attribute without "=" keeps these defaults, which describe an empty value right at the
    // end of its name.
    a.name_end = a.value_begin = a.value_end = a.assigned_end = i;
    // A second index looks past spaces for "=", and i follows only when one is found; otherwise
    // the next attribute is read from where this name ended.
    std::size_t j = i;
    while (j < tag.size() && space(tag[j])) ++j;
    if (j < tag.size() && tag[j] == '=') {
      ++j;
      while (j < tag.size() && space(tag[j])) ++j;
      if (j < tag.size() && (tag[j] == '"' || tag[j] == '\'')) {
        const char quote = tag[j++];
        a.value_begin = j;
        while (j < tag.size() && tag[j] != quote) ++j;
        a.value_end = j;
        if (j < tag.size()) ++j;
      } else {
        a.value_begin = j;
        while (j < tag.size() && !space(tag[j]) && tag[j] != '>') ++j;
        a.value_end = j;
      }
      a.assigned_end = i = j;
    }
    out.push_back(std::move(a));
  }
  return out;
}

// The value is placed in double quotes, so only & and " need escaping; the single quotes of a
// source such as 'self' can stay.
std::string escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string with_meta_policy(std::string_view html, std::string_view policy) {
  const std::string content = "content=\"" + escaped(policy) + '"';
  for (Span t = next_tag(html, "meta", 0); t.begin != std::string_view::npos; t = next_tag(html, "meta", t.end)) {
    const std::string_view tag = html.substr(t.begin, t.end - t.begin);
    const auto attrs = attributes(tag);
    const auto named = [&](std::string_view name) {
      return std::find_if(attrs.begin(), attrs.end(), [&](const Attribute& a) { return a.name == name; });
    };
    const auto equiv = named("http-equiv");
    if (equiv == attrs.end() ||
        lower_text(tag.substr(equiv->value_begin, equiv->value_end - equiv->value_begin)) != "content-security-policy")
      continue;
    std::string out(html.substr(0, t.begin));
    if (const auto c = named("content"); c != attrs.end()) {
      // Lowercasing kept the name's length, so its start follows from its end.
      const std::size_t name_begin = c->name_end - c->name.size();
      out += tag.substr(0, name_begin);
      out += content;
      out += tag.substr(c->assigned_end);
    } else {
      // The insertion point is before the closing ">", or before the "/" of a tag ending in "/>".
      const std::size_t close = tag.size() >= 2 && tag[tag.size() - 2] == '/' ? tag.size() - 2 : tag.size() - 1;
      out += tag.substr(0, close);
      if (close > 0 && !space(tag[close - 1])) out += ' ';
      out += content;
      if (close < tag.size() - 1) out += ' ';
      out += tag.substr(close);
    }
    out += html.substr(t.end);
    return out;
  }
  const Span head = next_tag(html, "head", 0);
  if (head.begin == std::string_view::npos) return std::string(html);
  std::string out(html.substr(0, head.end));
  out += "<meta http-equiv=\"Content-Security-Policy\" " + content + " />";
  out += html.substr(head.end);
  return out;
}

std::string origin_host(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  // The path, query and fragment go first, so that an "@" or ":" inside them is not taken for part
  // of the authority.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace pelory::host
