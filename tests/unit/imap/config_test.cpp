// Reading ImapConfig from the page's JSON: both shapes, the default security and every refusal text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "imap/pool/pool.h"
#include "imap/session/config.h"

namespace pelory::imap {
namespace {

using nlohmann::json;

// Success is turned into a marker text, so a row that is wrongly accepted shows up as a plain
// mismatch and error() is not called on a good result.
std::string error_of(const json& v) {
  auto r = read_imap_config(v);
  return r.ok() ? std::string("(accepted)") : r.error().text();
}

// A missing security field means Ssl. The variant may also be written as a map with one key and a
// null value, as in the second input. Port 0 is accepted, and the unknown field name does not
// cause a refusal.
TEST(ImapConfigReader, ObjectFormWithDefaultSecurity) {
  auto r = read_imap_config(json::parse(R"({"host":" Mail.Example.TEST ","port":993,"username":"u","password":"p"})"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->host, " Mail.Example.TEST ");  // nothing is normalised
  EXPECT_EQ(r->port, 993);
  EXPECT_EQ(r->security, Security::Ssl);
  auto s = read_imap_config(json::parse(
      R"({"host":"h","port":0,"username":"u","password":"p","security":{"starttls":null},"name":"ignored"})"));
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(s->security, Security::StartTls);
  EXPECT_EQ(s->port, 0);
}

// Values are taken by position: host, port, username, password, security. The fifth may be left
// out and then defaults as in the object form.
TEST(ImapConfigReader, ArrayForm) {
  auto four = read_imap_config(json::parse(R"(["h", 143, "u", "p"])"));
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(four->security, Security::Ssl);
  auto five = read_imap_config(json::parse(R"(["h", 143, "u", "p", "none"])"));
  ASSERT_TRUE(five.ok());
  EXPECT_EQ(five->security, Security::None);
}

TEST(ImapConfigReader, Refusals) {
  // Has no braces, so a row can append its own security field before closing the object.
  const std::string base = R"("host":"h","port":993,"username":"u","password":"p")";
  struct Row {
    std::string json;
    std::string error;
  };
  // An explicit null for security is refused, although leaving the field out is fine. Variant
  // names are case-sensitive. When host and username are both missing, host is the one reported.
  // The port must fit 16 unsigned bits, so 70000 and -1 fail. An array of three is too short and
  // one of six too long; the text speaks of 5 elements even though four are enough.
  const std::vector<Row> rows = {
      {"{" + base + R"(,"security":null})", "invalid type: null, expected string or map"},
      {"{" + base + R"(,"security":"SSL"})", "unknown variant `SSL`, expected one of `ssl`, `starttls`, `none`"},
      {"{" + base + R"(,"security":{}})", "invalid value: map, expected map with a single key"},
      {"{" + base + R"(,"security":{"ssl":null,"none":null}})", "invalid value: map, expected map with a single key"},
      {"{" + base + R"(,"security":{"ssl":1}})", "invalid type: integer `1`, expected unit variant"},
      {"{" + base + R"(,"security":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"host":"h","port":993,"password":"p"})", "missing field `username`"},
      {R"({"port":993,"password":"p"})", "missing field `host`"},
      {R"({"host":"h","port":70000,"username":"u","password":"p"})", "invalid value: integer `70000`, expected u16"},
      {R"({"host":"h","port":-1,"username":"u","password":"p"})", "invalid value: integer `-1`, expected u16"},
      {R"({"host":"h","port":993.5,"username":"u","password":"p"})",
       "invalid type: floating point `993.5`, expected u16"},
      {R"({"host":"h","port":"993","username":"u","password":"p"})", "invalid type: string \"993\", expected u16"},
      {R"({"host":1,"port":993,"username":"u","password":"p"})", "invalid type: integer `1`, expected a string"},
      {R"(["h", 143, "u"])", "invalid length 3, expected struct ImapConfig with 5 elements"},
      {R"([])", "invalid length 0, expected struct ImapConfig with 5 elements"},
      {R"(["h", 143, "u", "p", "ssl", 1])", "invalid length 6, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct ImapConfig"},
      {R"("imap.example.test")", "invalid type: string \"imap.example.test\", expected struct ImapConfig"},
      {R"(true)", "invalid type: boolean `true`, expected struct ImapConfig"},
  };
  for (const Row& row : rows) EXPECT_EQ(error_of(json::parse(row.json)), row.error) << row.json;
}

// The display name is the last part of the pool key, so changing one changes the keys too. Host
// and user go in untrimmed and with their case kept, so two spellings of the same account get
// different keys.
TEST(ImapConfigReader, SecurityNamesAndPoolKeys) {
  EXPECT_EQ(security_display_name(Security::Ssl), "Ssl");
  EXPECT_EQ(security_display_name(Security::StartTls), "StartTls");
  EXPECT_EQ(security_display_name(Security::None), "None");
  ImapConfig c{" Mail.Example.test", 993, "Bob@Example.test ", "secret", Security::StartTls};
  EXPECT_EQ(pool_key(c), " Mail.Example.test:993:Bob@Example.test :StartTls");  // taken as configured, no password
}

}  // namespace
}  // namespace pelory::imap
