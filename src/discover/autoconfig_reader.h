#pragma once
// A small reader for autoconfig documents, not an XML parser: comments are removed, elements are found by their
// literal start and end tags, one attribute is read by a literal search, and the five predefined entities are
// replaced. Nothing here fails: what cannot be read is simply not found.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discover/types.h"

namespace pelory::discover {

struct XmlElement {
  std::string_view attributes;  // from right after the name to the first '>', leading blanks included
  std::string_view inner;       // from after that '>' to the next end tag of the name
};

// "<!-- ... -->" removed; an unclosed comment hides the rest of the text.
std::string strip_xml_comments(std::string_view text);
// Every element of the name in document order; a start tag pairs with the next end tag of its name.
std::vector<XmlElement> find_xml_elements(std::string_view text, std::string_view name);
// &lt; &gt; &quot; &apos; and then &amp;, each over the whole text once.
std::string xml_unescape(std::string_view text);
// The first child of the name, trimmed and unescaped; none when absent or empty.
std::optional<std::string> xml_child_text(std::string_view inner, std::string_view name);
// Every child of the name, trimmed and unescaped; empty texts stay.
std::vector<std::string> xml_child_texts(std::string_view inner, std::string_view name);
// The first usable server element of the name and type ("incomingServer"/"imap", "outgoingServer"/"smtp"),
// preferring one with a password method.
std::optional<DiscoveredServer> read_autoconfig_server(std::string_view text, std::string_view element,
                                                       std::string_view type);

}  // namespace pelory::discover
