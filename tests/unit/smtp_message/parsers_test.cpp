/*
 * Pins parse_mailbox and parse_mime_type with tables of input and expected result. Accepted rows
 * compare the normalised value, refused rows the exact error text, so rewording an error or
 * changing which check comes first breaks a row here. The loops print the input with a failure,
 * which identifies the row.
 */
#include <gtest/gtest.h>

#include "smtp/message/mailbox.h"
#include "smtp/message/mime_type.h"

using namespace pelory::smtp;

TEST(MailboxParser, ReadsNamesAndAddresses) {
  // The name is optional so that a bare or merely bracketed address reads as having no name, which
  // is not the same as an empty one.
  struct Case {
    const char* text;
    std::optional<std::string> name;
    const char* address;
  };
  // The rows fix what is normalised: blanks around the text and inside the brackets go, a quoted
  // name loses its quotes and escapes, and an international domain becomes its A-label. A quoted
  // local part keeps its quotes, and the domain Example.COM keeps its case. A comma in an unquoted
  // name does not split it.
  const Case cases[] = {
      {"alice@example.com", std::nullopt, "alice@example.com"},
      {"  alice@example.com\t", std::nullopt, "alice@example.com"},
      {"<alice@example.com>", std::nullopt, "alice@example.com"},
      {"Alice Example <alice@example.com>", "Alice Example", "alice@example.com"},
      {"Alice<alice@example.com>", "Alice", "alice@example.com"},
      {"\"Doe, Jane\" <jane@example.com>", "Doe, Jane", "jane@example.com"},
      {"\"Say \\\"hi\\\" <now>\" <x@example.com>", "Say \"hi\" <now>", "x@example.com"},
      {"Doe, Jane <jane@example.com>", "Doe, Jane", "jane@example.com"},
      {"Jürgen Müller <juergen@example.com>", "Jürgen Müller", "juergen@example.com"},
      {"   <  bob@example.org  >  ", std::nullopt, "bob@example.org"},
      {"first.last+tag@sub.example.co.uk", std::nullopt, "first.last+tag@sub.example.co.uk"},
      {"o'brien!#$%&*/=?^_`{|}~-@example.com", std::nullopt, "o'brien!#$%&*/=?^_`{|}~-@example.com"},
      {"\"john.doe\"@example.com", std::nullopt, "\"john.doe\"@example.com"},
      {"root@localhost", std::nullopt, "root@localhost"},
      {"a@[127.0.0.1]", std::nullopt, "a@[127.0.0.1]"},
      {"a@[IPv6:::1]", std::nullopt, "a@[IPv6:::1]"},
      {"Björn <bjoern@bücher.example>", "Björn", "bjoern@xn--bcher-kva.example"},
      {"user@Example.COM", std::nullopt, "user@Example.COM"},
  };
  for (const auto& c : cases) {
    auto m = parse_mailbox(c.text);
    ASSERT_TRUE(m.ok()) << c.text << ": " << m.error().text();
    EXPECT_EQ(m->name, c.name) << c.text;
    EXPECT_EQ(m->address, c.address) << c.text;
  }
}

TEST(MailboxParser, RefusesWithTheParserReasons) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Missing domain or user"},
      {"alice", "Missing domain or user"},
      {"alice@", "Missing domain or user"},
      {"@example.com", "Missing domain or user"},
      {"Alice <alice>", "Missing domain or user"},
      {"Alice <alice@example.com", "Unbalanced angle bracket"},
      {"Alice alice@example.com>", "Unbalanced angle bracket"},
      {"Alice <alice@example.com> x", "Unbalanced angle bracket"},
      {"Alice <<alice@example.com>>", "Unbalanced angle bracket"},
      {"A>B <alice@example.com>", "Unbalanced angle bracket"},
      {"Alice alice@example.com", "Invalid email user"},
      {"al ice@example.com", "Invalid email user"},
      {"al..ice@example.com", "Invalid email user"},
      {".alice@example.com", "Invalid email user"},
      {"alice.@example.com", "Invalid email user"},
      {"jürgen@example.com", "Invalid email user"},
      {"\"a b\"@example.com", "Invalid email user"},
      {"\"a<b\"@example.com", "Invalid email user"},
      {"al(ice@example.com", "Invalid email user"},
      {"alice@exa mple.com", "Invalid email domain"},
      {"alice@example..com", "Invalid email domain"},
      {"alice@example.com.", "Invalid email domain"},
      {"alice@-example.com", "Invalid email domain"},
      {"alice@exa_mple.com", "Invalid email domain"},
      {"alice@[300.1.1.1]", "Invalid email domain"},
      {"alice@example.com\r\nRCPT TO:<evil@example.net>", "Invalid input"},
      {"Alice\n <alice@example.com>", "Invalid input"},
      {"alice@example.com\r", "Invalid input"},
      {"\"Alice <alice@example.com>", "Invalid input"},
  };
  for (auto [text, why] : cases) {
    auto m = parse_mailbox(text);
    ASSERT_FALSE(m.ok()) << text;
    EXPECT_EQ(m.error().text(), why) << text;
  }
  // The explicit length of 15 carries the text past the NUL; built from the bare literal, the view
  // would stop after "a" and test something else.
  auto nul = parse_mailbox(std::string_view("a\0b@example.com", 15));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().text(), "Invalid input");
  EXPECT_FALSE(parse_mailbox("a@" + std::string(64, 'x') + ".com").ok());  // label over 63
  EXPECT_FALSE(parse_mailbox(std::string(65, 'x') + "@example.com").ok());  // local part over 64
}

TEST(MimeTypeParser, ReadsTypesWithParameters) {
  // Type and parameter names come back in lower case, while values keep theirs. Quotes are dropped
  // where the value can stand as a token, as with UTF-8, and kept for blanks, semicolons, quotes
  // and the empty value. Parameters are joined with a semicolon and one space whatever the input
  // used.
  const std::pair<const char*, const char*> good[] = {
      {"application/pdf", "application/pdf"},
      {"Image/PNG", "image/png"},
      {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {"text/plain;charset=\"UTF-8\" ; format=flowed", "text/plain; charset=UTF-8; format=flowed"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"image/svg+xml", "image/svg+xml"},
      {"application/x-thing; name=\"a b; c\\\"d\"", "application/x-thing; name=\"a b; c\\\"d\""},
      {"text/plain; A=\"\"", "text/plain; a=\"\""},
  };
  for (auto [text, canonical] : good) {
    auto t = parse_mime_type(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.error().text();
    EXPECT_EQ(t->to_string(), canonical) << text;
  }
  // Errors give the byte in unpadded hex and its offset from zero: after the ten bytes of
  // text/plain a CR is reported as D at position 10. For "text/pl ain" the blank at 7 is passed
  // over and the "a" after it, 61 at position 8, is named, whereas a blank inside the type is
  // itself reported. A trailing semicolon must be followed by a parameter, and a blank before the
  // equals sign counts as a missing one.
  const std::pair<const char*, const char*> bad[] = {
      {"pdf", "mime parse error: a slash (/) was missing between the type and subtype"},
      {"", "mime parse error: a slash (/) was missing between the type and subtype"},
      {"text/plain; charset", "mime parse error: an equals sign (=) was missing between a parameter and its value"},
      {"text/plain; charset =utf-8",
       "mime parse error: an equals sign (=) was missing between a parameter and its value"},
      {"text/plain;", "mime parse error: an equals sign (=) was missing between a parameter and its value"},
      {"text/plain; charset=\"utf-8", "mime parse error: a quote (\") was missing from a parameter value"},
      {"/plain", "mime parse error: an invalid token was encountered, 2F at position 0"},
      {"text/", "mime parse error: an invalid token was encountered, 2F at position 4"},
      {"text/pl ain", "mime parse error: an invalid token was encountered, 61 at position 8"},
      {"te xt/plain", "mime parse error: an invalid token was encountered, 20 at position 2"},
      {"text/plain\r\nBcc: x@y.z", "mime parse error: an invalid token was encountered, D at position 10"},
      {"text/plain; name=\"a\r\nb\"", "mime parse error: an invalid token was encountered, D at position 19"},
      {"text/plain; name=\"\xc3\xa4\"", "mime parse error: an invalid token was encountered, C3 at position 18"},
      {"text/plain; =x", "mime parse error: an invalid token was encountered, 3D at position 12"},
  };
  for (auto [text, why] : bad) {
    auto t = parse_mime_type(text);
    ASSERT_FALSE(t.ok()) << text;
    EXPECT_EQ(t.error().text(), why) << text;
  }
  // The input is 14 + 1000 = 1014 bytes and otherwise well formed, so only its length can be the
  // reason.
  EXPECT_EQ(parse_mime_type("text/plain; x=" + std::string(1000, 'a')).error().text(),
            "mime parse error: the string is too long");
}
