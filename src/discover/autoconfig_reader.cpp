/*
 * Picks one mail server out of an autoconfig XML text by plain text search, without an XML parser.
 * read_autoconfig_server walks the elements of the wanted name, reads their children through the
 * xml_child helpers, and skips an entry when its type differs or its host, port or security is
 * missing or unusable. Nothing here removes comments on the way: strip_xml_comments is a step for
 * the caller to run first, or a commented-out server is read like a live one.
 */
#include "discover/autoconfig_reader.h"

#include <charconv>

#include "discover/domain.h"

namespace pelory::discover {

namespace {

// Inserted text is not searched again, because the result grows in a separate string. The searched
// text must not be empty, or the position would never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// The value of type="..." (or, failing that, type='...') anywhere in the attribute text.
std::optional<std::string> type_attribute(std::string_view attributes) {
  for (char quote : {'"', '\''}) {
    std::string pattern = std::string("type=") + quote;
    std::size_t start = attributes.find(pattern);
    if (start == std::string_view::npos) continue;
    start += pattern.size();
    std::size_t end = attributes.find(quote, start);
    if (end == std::string_view::npos) continue;
    return xml_unescape(trim_space(attributes.substr(start, end - start)));
  }
  return std::nullopt;
}

// An optional '+', then decimal digits only, 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // from_chars accepts no leading plus sign, so it is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint16_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A number too large for 16 bits, such as 70000, is reported as out of range and not wrapped to
  // 4464.
  if (ec != std::errc() || end != text.data() + text.size() || v == 0) return std::nullopt;
  return v;
}

// Letter case is ignored. An unknown word gives nullopt, so the entry is skipped and not taken as
// unencrypted.
std::optional<std::string> security_of(std::string_view socket_type) {
  std::string upper(socket_type);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "SSL") return "ssl";
  if (upper == "STARTTLS") return "starttls";
  if (upper == "PLAIN") return "none";
  return std::nullopt;
}

}  // namespace

// Joins what lies around the comments: "a<!--b-->c" becomes "ac". An unclosed comment drops the
// rest of the text.
std::string strip_xml_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    std::size_t open = text.find("<!--");
    if (open == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, open));
    // Searched from the opening itself, so "<!-->" closes at once.
    std::size_t close = text.find("-->", open);
    if (close == std::string_view::npos) return out;
    text.remove_prefix(close + 3);
  }
}

// For the name "port", "<port>993</port>" gives empty attributes and the inner text "993". Names
// match by exact case. An element ends at the first closing tag of its name, so one nested in
// another of the same name is not told apart.
std::vector<XmlElement> find_xml_elements(std::string_view text, std::string_view name) {
  std::vector<XmlElement> found;
  const std::string start = "<" + std::string(name);
  const std::string end = "</" + std::string(name) + ">";
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(start, pos);
    if (hit == std::string_view::npos) break;
    std::size_t after = hit + start.size();
    if (after >= text.size()) break;
    if (text[after] != '>' && space_at(text.substr(after)) == 0) {
      pos = after;  // a longer name that merely begins the same way
      continue;
    }
    std::size_t gt = text.find('>', after);
    if (gt == std::string_view::npos) break;
    std::size_t close = text.find(end, gt + 1);
    // Without a closing tag the search stops, but the elements found so far are kept.
    if (close == std::string_view::npos) break;
    found.push_back({text.substr(after, gt - after), text.substr(gt + 1, close - gt - 1)});
    pos = close + end.size();
  }
  return found;
}

std::string xml_unescape(std::string_view text) {
  std::string s(text);
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&apos;", "'");
  replace_all(s, "&amp;", "&");  // last, so "&amp;lt;" stays the text "&lt;"
  return s;
}

// Empty elements stay in the list as empty strings, unlike in xml_child_text, where an empty text
// counts as missing.
std::vector<std::string> xml_child_texts(std::string_view inner, std::string_view name) {
  std::vector<std::string> texts;
  for (const auto& e : find_xml_elements(inner, name)) texts.push_back(xml_unescape(trim_space(e.inner)));
  return texts;
}

// Only the first element counts: when it is empty, a later filled one is not tried.
std::optional<std::string> xml_child_text(std::string_view inner, std::string_view name) {
  auto elements = find_xml_elements(inner, name);
  if (elements.empty()) return std::nullopt;
  std::string text = xml_unescape(trim_space(elements.front().inner));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<DiscoveredServer> read_autoconfig_server(std::string_view text, std::string_view element,
                                                       std::string_view type) {
  std::optional<DiscoveredServer> fallback;
  for (const auto& e : find_xml_elements(text, element)) {
    auto t = type_attribute(e.attributes);
    if (!t || *t != type) continue;

    auto hostname = xml_child_text(e.inner, "hostname");
    if (!hostname) continue;
    auto host = normalise_domain(*hostname);
    if (!host) continue;

    auto port_text = xml_child_text(e.inner, "port");
    if (!port_text) continue;
    auto port = parse_port(*port_text);
    if (!port) continue;

    auto socket_type = xml_child_text(e.inner, "socketType");
    if (!socket_type) continue;
    auto security = security_of(*socket_type);
    if (!security) continue;

    // The username is the one optional part; without it the server is still usable.
    DiscoveredServer server{std::move(*host), *port, std::move(*security), xml_child_text(e.inner, "username")};

    auto methods = xml_child_texts(e.inner, "authentication");
    // An entry that names no method is taken to accept a password. Otherwise one method starting
    // with "password-", such as "password-cleartext", is enough.
    bool password = methods.empty();
    for (const auto& m : methods)
      if (m.rfind("password-", 0) == 0) password = true;
    if (password) return server;
    // Only other methods (a token, say): usable, but a later password server is preferred.
    if (!fallback) fallback = std::move(server);
  }
  // Holds the first usable server without a password method, or nothing when no entry passed the
  // checks.
  return fallback;
}

}  // namespace pelory::discover
