/*
 * Checks how parsed JSON is decoded into the mail records and how a SendResult is written out
 * again. The settings and message records can come as an object or as an array read by position,
 * and the tests cover both forms. Much of the detail lies in telling a missing value, a null and
 * an empty one apart, since they lead to different results. Refusals are compared by their full
 * text through refusal, which turns the exception into a string that fits a table.
 */
#include <gtest/gtest.h>

#include "smtp/message/records.h"

using namespace pelory;
using namespace pelory::smtp;
using nlohmann::json;

namespace {

// Input that decodes gives "(accepted)", which matches no expected text, so a row that stops being
// refused fails with a readable difference. Only DecodeError is caught here; the template argument
// picks the record and so the struct name in the message.
template <class T>
std::string refusal(const std::string& text) {
  try {
    core::decode<T>(json::parse(text));
  } catch (const core::DecodeError& e) {
    return e.what();
  }
  return "(accepted)";
}

}  // namespace

TEST(SmtpConfigReader, DefaultsToStartTlsWhereImapConfigDefaultsToSsl) {
  const json four = json::parse(R"({"host":"smtp.example.com","port":587,"username":"u","password":"p"})");
  auto smtp = core::decode<SmtpConfig>(four);
  EXPECT_EQ(smtp.host, "smtp.example.com");
  EXPECT_EQ(smtp.port, 587);
  EXPECT_EQ(smtp.username, "u");
  EXPECT_EQ(smtp.password, "p");
  EXPECT_EQ(smtp.security, Security::StartTls);
  // The same object is read as both records, which shows that the default belongs to the record
  // and not to Security.
  EXPECT_EQ(core::decode<ImapConfig>(four).security, Security::Ssl);

  // The array form: a missing fifth element takes the default as well.
  EXPECT_EQ(core::decode<SmtpConfig>(json::parse(R"([" h ",25,"u","p"])")).security, Security::StartTls);
  // Reading checks types and ranges only: port 0 fits a u16 and the blanks around the host are
  // kept, so any stricter check has to come after decoding.
  auto five = core::decode<SmtpConfig>(json::parse(R"([" h ",0,"u","p","none"])"));
  EXPECT_EQ(five.host, " h ");  // nothing is normalised
  EXPECT_EQ(five.port, 0);
  EXPECT_EQ(five.security, Security::None);
  // A variant may also be written as a map with one key and a null value, so {"ssl":null} means
  // the same as "ssl". The unknown key "name" is ignored.
  EXPECT_EQ(core::decode<SmtpConfig>(json::parse(R"({"host":"h","port":1,"username":"u","password":"p",
      "security":{"ssl":null},"name":"extra"})")).security, Security::Ssl);
}

TEST(SmtpConfigReader, RefusesWithTheReaderTexts) {
  // When several fields are missing, the first in the record's order is named: the first row lacks
  // host and username and reports host. A port must be an integer from 0 to 65535, so 70000, -1,
  // 993.5 and the string "993" each fail in their own way. Variant names are case-sensitive. A
  // missing security takes the default, but an explicit null is refused. In array form three
  // elements are too few, as password has no default, and a sixth is too many.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"port":1,"password":"p"})", "missing field `host`"},
      {R"({"host":"h","port":1,"password":"p"})", "missing field `username`"},
      {R"({"host":"h","username":"u","password":"p"})", "missing field `port`"},
      {R"({"host":"h","port":70000,"username":"u","password":"p"})", "invalid value: integer `70000`, expected u16"},
      {R"({"host":"h","port":-1,"username":"u","password":"p"})", "invalid value: integer `-1`, expected u16"},
      {R"({"host":"h","port":993.5,"username":"u","password":"p"})", "invalid type: floating point `993.5`, expected u16"},
      {R"({"host":"h","port":"993","username":"u","password":"p"})", "invalid type: string \"993\", expected u16"},
      {R"({"host":5,"port":1,"username":"u","password":"p"})", "invalid type: integer `5`, expected a string"},
      {R"({"host":"h","port":1,"username":"u","password":"p","security":"tls"})",
       "unknown variant `tls`, expected one of `ssl`, `starttls`, `none`"},
      {R"({"host":"h","port":1,"username":"u","password":"p","security":"SSL"})",
       "unknown variant `SSL`, expected one of `ssl`, `starttls`, `none`"},
      {R"({"host":"h","port":1,"username":"u","password":"p","security":null})",
       "invalid type: null, expected string or map"},
      {R"({"host":"h","port":1,"username":"u","password":"p","security":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"host":"h","port":1,"username":"u","password":"p","security":{"ssl":null,"none":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"host":"h","port":1,"username":"u","password":"p","security":{"ssl":1}})",
       "invalid type: integer `1`, expected unit variant"},
      {R"(["h",1,"u"])", "invalid length 3, expected struct SmtpConfig with 5 elements"},
      {R"([])", "invalid length 0, expected struct SmtpConfig with 5 elements"},
      {R"(["h",1,"u","p","ssl",6])", "invalid length 6, expected fewer elements in array"},
      {R"("smtp.example.com")", "invalid type: string \"smtp.example.com\", expected struct SmtpConfig"},
      {R"(null)", "invalid type: null, expected struct SmtpConfig"},
  };
  for (auto [text, why] : cases) EXPECT_EQ(refusal<SmtpConfig>(text), why) << text;
  // The length rule is the same for IMAP settings; only the struct name differs.
  EXPECT_EQ(refusal<ImapConfig>(R"(["h",1,"u"])"), "invalid length 3, expected struct ImapConfig with 5 elements");
  EXPECT_EQ(refusal<ImapConfig>("true"), "invalid type: boolean `true`, expected struct ImapConfig");
}

TEST(OutgoingMessageReader, TakesDefaultsAndKeepsEmptyBodiesAndContentIds) {
  // Here html is empty, text is null and replyTo is missing: the first must stay a value, the
  // other two must read as none. The three attachments repeat this for contentId.
  auto m = core::decode<OutgoingMessage>(json::parse(R"({
      "from":"Alice <a@example.com>","to":[],"subject":"","html":"","text":null,"unknown":1,
      "attachments":[{"filename":"a.png","contentId":""},{"filename":"b.pdf","contentId":null},{"filename":"c"}]})"));
  EXPECT_EQ(m.from, "Alice <a@example.com>");
  EXPECT_TRUE(m.to.empty());
  EXPECT_TRUE(m.cc.empty());
  EXPECT_TRUE(m.bcc.empty());
  EXPECT_EQ(m.subject, "");
  ASSERT_TRUE(m.html.has_value());  // an empty HTML body is a body
  EXPECT_EQ(*m.html, "");
  EXPECT_FALSE(m.text.has_value());
  EXPECT_FALSE(m.reply_to.has_value());
  ASSERT_EQ(m.attachments.size(), 3u);
  // Being inline depends on a content id being present, not on its text: "" makes an attachment
  // inline, null or a missing key does not.
  EXPECT_TRUE(m.attachments[0].is_inline());
  EXPECT_FALSE(m.attachments[1].is_inline());
  EXPECT_FALSE(m.attachments[2].is_inline());
  EXPECT_EQ(m.attachments[2].path, "");  // neither data nor path reads as valid
  EXPECT_FALSE(m.attachments[2].content_type.has_value());
  EXPECT_FALSE(m.attachments[2].data_base64.has_value());

  // Positions follow the record: from, to, cc, bcc, subject, html, text, reply-to, attachments.
  // Filling bcc but not cc would expose a swap of the two. The inner array is an attachment cut
  // short after filename, path and content type.
  auto arr = core::decode<OutgoingMessage>(json::parse(
      R"(["a@example.com",["b@example.com"],[],["c@example.com"],"s",null,"t","r@example.com",[["f","/p","text/plain"]]])"));
  EXPECT_EQ(arr.bcc, std::vector<std::string>{"c@example.com"});
  EXPECT_EQ(arr.text, "t");
  EXPECT_EQ(arr.reply_to, "r@example.com");
  ASSERT_EQ(arr.attachments.size(), 1u);
  EXPECT_EQ(arr.attachments[0].path, "/p");
  EXPECT_EQ(arr.attachments[0].content_type, "text/plain");
  // Seven is the shortest array accepted: reply-to and attachments may be left off the end, while
  // html and text must be there even if null.
  auto seven = core::decode<OutgoingMessage>(json::parse(R"(["a@x.org",[],[],[],"s",null,null])"));
  EXPECT_TRUE(seven.attachments.empty());
}

TEST(OutgoingMessageReader, RefusesWithTheReaderTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"to":[],"subject":""})", "missing field `from`"},
      {R"({"from":"a@x.org","subject":""})", "missing field `to`"},
      {R"({"from":"a@x.org","to":[]})", "missing field `subject`"},
      {R"({"from":"a@x.org","to":[],"cc":null,"subject":""})", "invalid type: null, expected a sequence"},
      {R"({"from":"a@x.org","to":null,"subject":""})", "invalid type: null, expected a sequence"},
      {R"({"from":"a@x.org","to":[],"subject":"","attachments":null})", "invalid type: null, expected a sequence"},
      {R"({"from":"a@x.org","to":[1],"subject":""})", "invalid type: integer `1`, expected a string"},
      {R"({"from":"a@x.org","to":[],"subject":"","html":5})", "invalid type: integer `5`, expected a string"},
      {R"({"from":"a@x.org","to":[],"subject":"","attachments":[{}]})", "missing field `filename`"},
      {R"({"from":"a@x.org","to":[],"subject":"","attachments":[{"filename":"f","path":null}]})",
       "invalid type: null, expected a string"},
      {R"({"from":"a@x.org","to":[],"subject":"","attachments":["f"]})",
       "invalid type: string \"f\", expected struct OutgoingAttachment"},
      {R"({"from":"a@x.org","to":[],"subject":"","attachments":[[]]})",
       "invalid length 0, expected struct OutgoingAttachment with 5 elements"},
      {R"({"from":"a@x.org","to":[],"subject":"","attachments":[["f","","","","",""]]})",
       "invalid length 6, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct OutgoingMessage with 9 elements"},
      {R"(["a@x.org"])", "invalid length 1, expected struct OutgoingMessage with 9 elements"},
      {R"(["a@x.org",[]])", "invalid length 4, expected struct OutgoingMessage with 9 elements"},
      {R"(["a@x.org",[],[],[]])", "invalid length 4, expected struct OutgoingMessage with 9 elements"},
      {R"(["a@x.org",[],[],[],"s"])", "invalid length 5, expected struct OutgoingMessage with 9 elements"},
      {R"(["a@x.org",[],[],[],"s",null])", "invalid length 6, expected struct OutgoingMessage with 9 elements"},
      {R"(["a@x.org",[],[],[],"s",null,null,null,[],1])", "invalid length 10, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"("a@x.org")", "invalid type: string \"a@x.org\", expected struct OutgoingMessage"},
  };
  for (auto [text, why] : cases) EXPECT_EQ(refusal<OutgoingMessage>(text), why) << text;
}

TEST(SaveToSentReader, ReadsTheImapSettingsWithTheirOwnDefault) {
  // The imap object names no security, so the value checked below is ImapConfig's own default.
  auto s = core::decode<std::optional<SaveToSent>>(json::parse(
      R"({"imap":{"host":"imap.example.com","port":993,"username":"u","password":"p"},"folder":"Sent Items"})"));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->imap.host, "imap.example.com");
  EXPECT_EQ(s->imap.security, Security::Ssl);
  EXPECT_EQ(s->folder, "Sent Items");
  // A JSON null decodes to an empty optional rather than an error.
  EXPECT_FALSE(core::decode<std::optional<SaveToSent>>(json(nullptr)).has_value());
  // Both levels may be arrays at once: the outer one is settings and folder, the inner one the
  // five IMAP fields.
  auto arr = core::decode<SaveToSent>(json::parse(R"([["h",143,"u","p","starttls"],"Sent"])"));
  EXPECT_EQ(arr.imap.security, Security::StartTls);

  // Errors from the nested settings come through unchanged, with no mention of imap: {"host":"h"}
  // lacks port, username and password and reports just the port. Both fields of the outer record
  // are required, and folder refuses null.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"folder":"Sent"})", "missing field `imap`"},
      {R"({"imap":["h",1,"u","p"]})", "missing field `folder`"},
      {R"({"imap":{"host":"h"},"folder":"Sent"})", "missing field `port`"},
      {R"({"imap":["h",1,"u","p"],"folder":null})", "invalid type: null, expected a string"},
      {R"([["h",1,"u","p"]])", "invalid length 1, expected struct SaveToSent with 2 elements"},
      {R"(["x","Sent"])", "invalid type: string \"x\", expected struct ImapConfig"},
      {R"(7)", "invalid type: integer `7`, expected struct SaveToSent"},
  };
  for (auto [text, why] : cases) EXPECT_EQ(refusal<SaveToSent>(text), why) << text;
}

TEST(SendResultWriter, WritesImapAppendedOnlyWhenACopyWasAskedFor) {
  // The two optionals are written differently: an absent message id becomes null, while an absent
  // imapAppended leaves its key out. A false is still written, so a reader can tell it from no
  // value.
  EXPECT_EQ(send_result_text({"250 2.0.0 Ok: queued as 4F2", std::nullopt}), R"({"messageId":"250 2.0.0 Ok: queued as 4F2"})");
  EXPECT_EQ(send_result_text({"250 OK", true}), R"({"messageId":"250 OK","imapAppended":true})");
  EXPECT_EQ(send_result_text({"250 OK", false}), R"({"messageId":"250 OK","imapAppended":false})");
  EXPECT_EQ(send_result_text({std::nullopt, std::nullopt}), R"({"messageId":null})");
  EXPECT_EQ(send_result_text({std::nullopt, false}), R"({"messageId":null,"imapAppended":false})");
  // A server text that is not UTF-8 still gives valid JSON.
  EXPECT_EQ(send_result_text({std::string("250 \xff"), std::nullopt}), "{\"messageId\":\"250 \xEF\xBF\xBD\"}");

  auto back = core::decode<SendResult>(json::parse(R"({"messageId":"abc","imapAppended":true})"));
  EXPECT_EQ(back.message_id, "abc");
  EXPECT_EQ(back.imap_appended, true);
  // Reading back treats the null id and the missing imapAppended alike, as no value.
  auto bare = core::decode<SendResult>(json::parse(R"({"messageId":null})"));
  EXPECT_FALSE(bare.message_id.has_value());
  EXPECT_FALSE(bare.imap_appended.has_value());
}
