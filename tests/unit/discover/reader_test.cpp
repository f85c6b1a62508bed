/*
 * Tests the reading of mail server settings from autoconfig documents, from the text helpers up to
 * whole documents. The helpers strip comments, slice elements by tag name, and trim and unescape
 * child text; read_autoconfig_server is then tried on small generated elements, and
 * read_autoconfig_document on a realistic provider document and damaged variants of it. The cases
 * pin down text scanning rather than XML parsing: unbalanced or truncated markup still yields
 * whatever complete elements it holds. Results are compared as whole values, so host, port,
 * security and username must all agree.
 */
#include <gtest/gtest.h>

#include "discover/autoconfig_reader.h"
#include "discover/discover.h"

namespace pelory::discover {
namespace {

// Builds an expected result in its normalised form: lower-case host and one of the words ssl,
// starttls or none. Leaving out the username gives nullopt, which is also what a missing or blank
// username element must produce.
DiscoveredServer server(std::string host, std::uint16_t port, std::string security,
                        std::optional<std::string> username = std::nullopt) {
  return {std::move(host), port, std::move(security), std::move(username)};
}

// An incomingServer element with the given attribute text and children.
std::string incoming(const std::string& attrs, const std::string& children) {
  // The attribute text must bring its own leading blank, or it would run into the tag name and the
  // element would no longer match. Both parts go in raw, so callers write entities and quotes
  // exactly as the document should hold them.
  return "<incomingServer" + attrs + ">" + children + "</incomingServer>";
}
// The smallest set of children that yields a server. It has no username and no authentication, so
// cases can append either one and test that alone.
const std::string kImapChildren =
    "<hostname>imap.example.com</hostname><port>993</port><socketType>SSL</socketType>";

TEST(StripXmlComments, Table) {
  // Both comments go without leaving a blank behind, so the text on either side joins up.
  EXPECT_EQ(strip_xml_comments("a<!-- x -->b<!--y-->c"), "abc");
  EXPECT_EQ(strip_xml_comments("a<!-->b"), "ab");               // closes at its own dashes
  // The markup after the unclosed opener goes too, so a server element behind it can't be read.
  EXPECT_EQ(strip_xml_comments("a<!-- open <b>x</b>"), "a");    // unclosed hides the rest
  EXPECT_EQ(strip_xml_comments("no comments"), "no comments");
  // A comment ends at the first closing marker; a second one is ordinary text and stays, with the
  // blank before it.
  EXPECT_EQ(strip_xml_comments("<!-- a --> -->"), " -->");
}

TEST(FindXmlElements, SlicesAndPairing) {
  // Three matches are expected: the name has to end right after the a, so <ab> is passed over,
  // while a line break ends the name just as a blank does. Attributes keep their leading blank
  // because the slice starts directly after the name.
  auto e = find_xml_elements("<a x='1'>one</a><ab>no</ab><a>two</a><a\n>three</a>", "a");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].attributes, " x='1'");
  EXPECT_EQ(e[0].inner, "one");
  EXPECT_EQ(e[1].attributes, "");
  EXPECT_EQ(e[1].inner, "two");
  EXPECT_EQ(e[2].attributes, "\n");

  // Nesting is not understood: a start tag pairs with the next end tag.
  auto nested = find_xml_elements("<a><a>in</a>out</a>", "a");
  ASSERT_EQ(nested.size(), 1u);
  // The outer start tag takes the first </a>, so the inner start tag becomes part of the content.
  // What remains, out</a>, has no start tag and gives no second element.
  EXPECT_EQ(nested[0].inner, "<a>in");

  // An element needs a closed start tag and an end tag. Without either it is left out rather than
  // returned with partial content.
  EXPECT_TRUE(find_xml_elements("<a>never closed", "a").empty());
  EXPECT_TRUE(find_xml_elements("<a", "a").empty());
  // Tag names are compared by exact case, unlike the socket type value, which is accepted in
  // either case.
  EXPECT_TRUE(find_xml_elements("<A>case</A>", "a").empty());
  // The self-closing form has no end tag to pair with, so it yields no element.
  EXPECT_TRUE(find_xml_elements("<a/>", "a").empty());
  // A Unicode blank after the name also ends it.
  EXPECT_EQ(find_xml_elements("<a\u00a0b='1'>x</a>", "a").size(), 1u);
}

TEST(XmlUnescape, FiveEntitiesAmpLast) {
  EXPECT_EQ(xml_unescape("&lt;&gt;&quot;&apos;&amp;"), "<>\"'&");
  // Shows why the ampersand goes last: replacing it first would turn &amp;lt; into &lt; and then
  // into <, unescaping the text twice.
  EXPECT_EQ(xml_unescape("&amp;lt;"), "&lt;");
  // Numeric references and entities outside the five pass through unchanged.
  EXPECT_EQ(xml_unescape("&#60;&#x3C;&nbsp;"), "&#60;&#x3C;&nbsp;");
}

TEST(XmlChildText, FirstOnlyTrimmedAndUnescaped) {
  // Covers three steps at once: the first of two matching elements is chosen, its outer blanks and
  // line break are dropped, and the entity is decoded.
  EXPECT_EQ(xml_child_text("<u>  a&amp;b \n</u><u>c</u>", "u"), "a&b");
  EXPECT_EQ(xml_child_text("<u>  </u><u>c</u>", "u"), std::nullopt);  // a later one is not looked at
  EXPECT_EQ(xml_child_text("<v>c</v>", "u"), std::nullopt);
  // The plural form keeps an entry for an empty element, so positions match the document, whereas
  // the singular form reports a blank element as nullopt.
  EXPECT_EQ(xml_child_texts("<u> x </u><u></u><u>y</u>", "u"), (std::vector<std::string>{"x", "", "y"}));
}

// One row of the reader table. The name appears in failure messages only; nullopt as the expected
// value means that no element in the document gave a usable server.
struct ServerCase {
  std::string name;
  std::string document;
  std::optional<DiscoveredServer> expected;
};

TEST(ReadAutoconfigServer, Table) {
  // Documents here are bare elements without a root, which the reader accepts because it searches
  // by tag name. Ports must be digits with an optional plus and lie within 1 to 65535, so +143
  // reads as 143 while 0, 65536, -993 and 993a drop the element. With several candidates, the
  // first one listing password-cleartext or password-encrypted wins, compared by exact case. If
  // there is none, the first usable element is taken: a plain "password" does not count, so
  // first.example is returned although second.example names it.
  const std::vector<ServerCase> cases = {
      {"double quoted type", incoming(" type=\"imap\"", kImapChildren), server("imap.example.com", 993, "ssl")},
      {"single quoted type", incoming(" type='imap'", kImapChildren), server("imap.example.com", 993, "ssl")},
      {"blanks around =", incoming(" type = \"imap\"", kImapChildren), std::nullopt},
      {"other type", incoming(" type=\"pop3\"", kImapChildren), std::nullopt},
      {"type is case-sensitive", incoming(" type=\"IMAP\"", kImapChildren), std::nullopt},
      {"no type", incoming("", kImapChildren), std::nullopt},
      {"unclosed double quote falls back to single", incoming(" x=\"a type=\"imap type='imap'", kImapChildren),
       server("imap.example.com", 993, "ssl")},
      {"trimmed type value", incoming(" type=\" imap \"", kImapChildren), server("imap.example.com", 993, "ssl")},
      {"hostname trimmed and lowered",
       incoming(" type=\"imap\"", "<hostname>\n  IMAP.Example.COM  </hostname><port>993</port><socketType>SSL</socketType>"),
       server("imap.example.com", 993, "ssl")},
      {"placeholder host",
       incoming(" type=\"imap\"", "<hostname>imap.%EMAILDOMAIN%</hostname><port>993</port><socketType>SSL</socketType>"),
       std::nullopt},
      {"no hostname", incoming(" type=\"imap\"", "<port>993</port><socketType>SSL</socketType>"), std::nullopt},
      {"port with plus",
       incoming(" type=\"imap\"", "<hostname>h.example</hostname><port>+143</port><socketType>STARTTLS</socketType>"),
       server("h.example", 143, "starttls")},
      {"port 0", incoming(" type=\"imap\"", "<hostname>h.example</hostname><port>0</port><socketType>SSL</socketType>"),
       std::nullopt},
      {"port too big",
       incoming(" type=\"imap\"", "<hostname>h.example</hostname><port>65536</port><socketType>SSL</socketType>"),
       std::nullopt},
      {"port 65535",
       incoming(" type=\"imap\"", "<hostname>h.example</hostname><port>65535</port><socketType>SSL</socketType>"),
       server("h.example", 65535, "ssl")},
      {"negative port",
       incoming(" type=\"imap\"", "<hostname>h.example</hostname><port>-993</port><socketType>SSL</socketType>"),
       std::nullopt},
      {"lone plus", incoming(" type=\"imap\"", "<hostname>h.example</hostname><port>+</port><socketType>SSL</socketType>"),
       std::nullopt},
      {"trailing letters",
       incoming(" type=\"imap\"", "<hostname>h.example</hostname><port>993a</port><socketType>SSL</socketType>"),
       std::nullopt},
      {"lower-case starttls",
       incoming(" type=\"imap\"", "<hostname>h.example</hostname><port>143</port><socketType>starttls</socketType>"),
       server("h.example", 143, "starttls")},
      {"plain is none",
       incoming(" type=\"imap\"", "<hostname>h.example</hostname><port>143</port><socketType>plain</socketType>"),
       server("h.example", 143, "none")},
      {"unknown socket type",
       incoming(" type=\"imap\"", "<hostname>h.example</hostname><port>143</port><socketType>TLS</socketType>"),
       std::nullopt},
      {"username with entity and placeholder",
       incoming(" type=\"imap\"", kImapChildren + "<username>%EMAILLOCALPART%&amp;x</username>"),
       server("imap.example.com", 993, "ssl", "%EMAILLOCALPART%&x")},
      {"empty username is null", incoming(" type=\"imap\"", kImapChildren + "<username> </username>"),
       server("imap.example.com", 993, "ssl")},
      {"password method preferred over an earlier token method",
       incoming(" type=\"imap\"",
                "<hostname>oauth.example</hostname><port>993</port><socketType>SSL</socketType>"
                "<authentication>OAuth2</authentication>") +
           incoming(" type=\"imap\"", kImapChildren + "<authentication>password-cleartext</authentication>"),
       server("imap.example.com", 993, "ssl")},
      {"first fallback when no password method",
       incoming(" type=\"imap\"",
                "<hostname>first.example</hostname><port>993</port><socketType>SSL</socketType>"
                "<authentication>OAuth2</authentication>") +
           incoming(" type=\"imap\"",
                    "<hostname>second.example</hostname><port>993</port><socketType>SSL</socketType>"
                    "<authentication>password</authentication>"),
       server("first.example", 993, "ssl")},
      {"password method is case-sensitive",
       incoming(" type=\"imap\"",
                "<hostname>a.example</hostname><port>993</port><socketType>SSL</socketType>"
                "<authentication>Password-cleartext</authentication>") +
           incoming(" type=\"imap\"", kImapChildren + "<authentication>password-encrypted</authentication>"),
       server("imap.example.com", 993, "ssl")},
      {"a skipped element does not stop the walk",
       incoming(" type=\"pop3\"", kImapChildren) + incoming(" type=\"imap\"", kImapChildren),
       server("imap.example.com", 993, "ssl")},
  };
  // The tag and type are arguments because the same reader also serves outgoing servers; this
  // table covers the incoming side.
  for (const auto& c : cases)
    EXPECT_EQ(read_autoconfig_server(c.document, "incomingServer", "imap"), c.expected) << c.name;
}

// A provider's document as they come: declaration, several servers, unknown elements, comments, entities.
const char* const kProviderDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<clientConfig version="1.1">
  <emailProvider id="example.com">
    <domain>example.com</domain>
    <displayName>Example Mail &amp; Co</displayName>
    <displayShortName>Example</displayShortName>
    <!-- the old POP server, kept for older clients
    <incomingServer type="imap"><hostname>old.example.com</hostname><port>993</port>
      <socketType>SSL</socketType></incomingServer> -->
    <incomingServer type="pop3">
      <hostname>pop.example.com</hostname>
      <port>995</port>
      <socketType>SSL</socketType>
      <username>%EMAILADDRESS%</username>
      <authentication>password-cleartext</authentication>
    </incomingServer>
    <incomingServer type="imap">
      <hostname>imap.example.com</hostname>
      <port>993</port>
      <socketType>SSL</socketType>
      <username>%EMAILADDRESS%</username>
      <authentication>OAuth2</authentication>
      <authentication>password-cleartext</authentication>
      <oAuth2><issuer>example</issuer></oAuth2>
    </incomingServer>
    <incomingServer type="imap">
      <hostname>imap2.example.com</hostname>
      <port>143</port>
      <socketType>STARTTLS</socketType>
    </incomingServer>
    <outgoingServer type="smtp">
      <hostname>smtp.example.com</hostname>
      <port>587</port>
      <socketType>STARTTLS</socketType>
      <username>%EMAILLOCALPART%</username>
      <authentication>password-cleartext</authentication>
      <addThisServer>true</addThisServer>
    </outgoingServer>
    <documentation url="https://example.com/help"><descr lang="en">Help</descr></documentation>
  </emailProvider>
  <webMail><loginPage url="https://mail.example.com/"/></webMail>
</clientConfig>
)";

// The pop3 entry is ruled out by its type and the old server by the comment around it. Of the two
// imap entries left, imap.example.com is both the first and the one listing a password method, so
// it wins on either ground.
TEST(ReadAutoconfigDocument, ProviderDocument) {
  ServerPair pair = read_autoconfig_document(kProviderDocument);
  // The address placeholder comes back as written; reading the document does not fill it in. A
  // placeholder in a hostname, by contrast, makes the server unusable.
  EXPECT_EQ(pair.imap, server("imap.example.com", 993, "ssl", "%EMAILADDRESS%"));
  EXPECT_EQ(pair.smtp, server("smtp.example.com", 587, "starttls", "%EMAILLOCALPART%"));
}

TEST(ReadAutoconfigDocument, CommentedServerIsNotSeen) {
  // The element inside the comment is complete and would be accepted by itself, so nullopt here
  // can only come from removing comments before the search.
  std::string doc = "<clientConfig><!-- " + incoming(" type=\"imap\"", kImapChildren) + " --></clientConfig>";
  EXPECT_EQ(read_autoconfig_document(doc).imap, std::nullopt);
  // With no closing marker the comment runs to the end of the document and hides the server as
  // well.
  std::string unclosed = "<clientConfig><!-- " + incoming(" type=\"imap\"", kImapChildren);
  EXPECT_EQ(read_autoconfig_document(unclosed).imap, std::nullopt);
}

TEST(ReadAutoconfigDocument, BrokenDocumentsAreReadAsFarAsTheRulesGo) {
  // Not XML at all, or cut off mid-way: nothing fails, what is complete is read.
  EXPECT_EQ(read_autoconfig_document("<html><body>404 Not Found</body></html>"), ServerPair{});
  // An empty document gives the same empty pair as a page without any server elements.
  EXPECT_EQ(read_autoconfig_document(""), ServerPair{});
  // The start tag is 28 characters and the line break with its indent 7 more, so 40 characters end
  // inside <hostname>. The outgoing element has a whole start tag but no end tag, while both imap
  // elements before it are complete.
  std::string cut = std::string(kProviderDocument).substr(0, std::string(kProviderDocument).find("<outgoingServer") + 40);
  ServerPair pair = read_autoconfig_document(cut);
  EXPECT_EQ(pair.imap, server("imap.example.com", 993, "ssl", "%EMAILADDRESS%"));
  EXPECT_EQ(pair.smtp, std::nullopt);
  // Unbalanced markup that a real parser would refuse.
  std::string messy = "<clientConfig><incomingServer type=\"imap\"><hostname>imap.example.com</hostname><port>993"
                      "</port><socketType>SSL</socketType><bogus></incomingServer></emailProvider>";
  // The stray <bogus> and the unmatched </emailProvider> change nothing, since each wanted child
  // is looked up by its own tag pair.
  EXPECT_EQ(read_autoconfig_document(messy).imap, server("imap.example.com", 993, "ssl"));
}

TEST(AutoconfigUrls, InOrder) {
  // Order is part of the contract, and comparing vectors checks it: the autoconfig host comes
  // first, then the well-known path on the domain itself.
  EXPECT_EQ(autoconfig_urls("example.com"),
            (std::vector<std::string>{"https://autoconfig.example.com/mail/config-v1.1.xml",
                                      "https://example.com/.well-known/autoconfig/mail/config-v1.1.xml"}));
}

}  // namespace
}  // namespace pelory::discover
