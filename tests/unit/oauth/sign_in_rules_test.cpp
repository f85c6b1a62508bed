// The sign-in's pure parts: the authorization URL, the listener's decisions and pages, id tokens.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "loopback/pkce.h"
#include "oauth/send_as.h"
#include "oauth/signin/sign_in.h"

namespace pelory::oauth {
namespace {

// One token segment: the JSON text in the URL alphabet of base64.
std::string part(const std::string& json) {
  std::string b = core::base64::encode_url(json);
  return b;
}
// Puts a token together from a fixed header, the given claims and a literal third segment, so the
// rows need no key.
std::string id_token(const std::string& claims) { return part(R"({"alg":"none"})") + "." + part(claims) + ".sig"; }

TEST(IdToken, NamesTheVerifiedAddress) {
  struct Row {
    std::string token;
    std::optional<std::string> email;
  };
  // The address is trimmed. An email that is not a string or has no @ gives way to
  // preferred_username, and with neither the result is empty. The claims are the second segment: a
  // token without a third one still parses, and "==" padding is accepted, while a missing dot, bad
  // base64 or claims that are not an object give nothing.
  const std::vector<Row> rows = {
      {id_token(R"({"email":"  ada@example.test ","email_verified":true})"), "ada@example.test"},
      {id_token(R"({"email":"ada@example.test","email_verified":false})"), std::nullopt},
      {id_token(R"({"email":"ada@example.test","email_verified":"false"})"), "ada@example.test"},
      {id_token(R"({"email":"no-at-sign","preferred_username":" grace@example.test"})"), "grace@example.test"},
      {id_token(R"({"email":7,"preferred_username":"grace@example.test"})"), "grace@example.test"},
      {id_token(R"({"name":"Ada"})"), std::nullopt},
      {id_token(R"(["ada@example.test"])"), std::nullopt},
      {"header." + part(R"({"email":"ada@example.test"})"), "ada@example.test"},
      {"header." + part(R"({"email":"ada@example.test"})") + "==.sig", "ada@example.test"},
      {"no-dot-at-all", std::nullopt},
      {"h.!!!.s", std::nullopt},
      {"h." + part("not json") + ".s", std::nullopt},
      // A member named twice makes the claims unreadable: the later one must not decide the address.
      {id_token(R"({"email":"ada@example.test","email":"mallory@example.test"})"), std::nullopt},
      {id_token(R"({"email":"ada@example.test","email_verified":false,"email_verified":true})"), std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(email_from_id_token(r.token), r.email) << r.token;
}

TEST(AuthorizationUrl, ParametersInOrderPerProvider) {
  // A local copy with made-up endpoints and client ids, so the expected URLs do not depend on the
  // build. The cases below go on changing the same table, so their order matters.
  ProviderTable t = build_providers();
  t.google.authorize_endpoint = "https://accounts.example/o/oauth2/v2/auth";
  t.google.client_id = "cid";
  t.microsoft.authorize_endpoint = "https://login.example/common/oauth2/v2.0/authorize";
  t.microsoft.client_id = "mid";
  // 43 characters is the length of an S256 challenge: a 32-byte hash in base64url without padding.
  const std::string ch(43, 'c'), st(22, 's');
  // Form encoding: blanks become plus signs, colons and slashes are percent-encoded.
  const std::string g_scope = "openid+email+https%3A%2F%2Fmail.google.com%2F";

  auto g = authorization_url(t.google, "http://127.0.0.1:5000", ch, st, std::nullopt, std::nullopt);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g.value(), "https://accounts.example/o/oauth2/v2/auth?client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000"
                       "&response_type=code&scope=" + g_scope + "&code_challenge=" + ch +
                       "&code_challenge_method=S256&state=" + st + "&access_type=offline&prompt=consent+select_account");

  // The last argument is the typed address. It becomes login_hint with @ as %40 and its case kept,
  // and the account prompt stays.
  auto hinted = authorization_url(t.google, "http://127.0.0.1:5000", ch, st, std::nullopt, std::string("Ada@Example.TEST"));
  ASSERT_TRUE(hinted.ok());
  EXPECT_NE(hinted.value().find("&prompt=consent+select_account&login_hint=Ada%40Example.TEST"), std::string::npos);
  EXPECT_EQ(hinted.value().find("hd="), std::string::npos);  // the domain list is empty

  // With both addresses given, the fifth argument wins over the typed one, and the prompt is left
  // out.
  auto second = authorization_url(t.google, "http://127.0.0.1:5000", ch, st, std::string("ada@corp.test"),
                                  std::string("typed@example.test"));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().find("prompt="), std::string::npos);
  EXPECT_NE(second.value().find("&access_type=offline&login_hint=ada%40corp.test"), std::string::npos);

  t.google.domains = "Corp.Test, other.test";
  auto hosted = authorization_url(t.google, "http://127.0.0.1:5000", ch, st, std::string("ada@CORP.test"), std::nullopt);
  ASSERT_TRUE(hosted.ok());
  // The hint keeps the case it was given, while hd carries the lower-cased item of the domain
  // list; "CORP" and "Corp" still match.
  EXPECT_NE(hosted.value().find("&login_hint=ada%40CORP.test&hd=corp.test"), std::string::npos) << hosted.value();

  auto ms = authorization_url(t.microsoft, "http://localhost:6000", ch, st, std::nullopt, std::string("x@y.test"));
  ASSERT_TRUE(ms.ok());
  EXPECT_NE(ms.value().find("redirect_uri=http%3A%2F%2Flocalhost%3A6000"), std::string::npos);
  // Microsoft's prompt differs from Google's and follows the state directly, because access_type
  // is sent to Google alone.
  EXPECT_NE(ms.value().find("&state=" + st + "&prompt=select_account&login_hint=x%40y.test"), std::string::npos);
  EXPECT_EQ(ms.value().find("access_type"), std::string::npos);

  // An endpoint that does not parse comes back as a SignIn error, not as a broken URL.
  t.google.authorize_endpoint = "not a url";
  auto bad = authorization_url(t.google, "http://127.0.0.1:1", ch, st, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), core::ErrorKind::SignIn);
  EXPECT_EQ(bad.error().display().rfind("Could not start the sign-in: ", 0), 0u);
}

TEST(TargetParameters, OnlyTheRootPathHasParameters) {
  using Params = std::map<std::string, std::string>;
  // A plus sign becomes a blank, %2F a slash, the later of two equal names wins, and a name
  // without "=" gets an empty value.
  EXPECT_EQ(target_parameters("/?code=a%2Fb+c&state=s&state=t&flag"), (Params{{"code", "a/b c"}, {"state", "t"}, {"flag", ""}}));
  EXPECT_EQ(target_parameters("/"), Params{});
  EXPECT_EQ(target_parameters(""), Params{});
  EXPECT_EQ(target_parameters("?state=s"), (Params{{"state", "s"}}));
  // A malformed escape is kept as it stands and does not fail the request.
  EXPECT_EQ(target_parameters("/?bad=%zz"), (Params{{"bad", "%zz"}}));
  // No value means another path, which differs from the empty map of a root path without
  // parameters.
  EXPECT_EQ(target_parameters("/favicon.ico"), std::nullopt);
  EXPECT_EQ(target_parameters("/callback?state=s&code=c"), std::nullopt);
  EXPECT_EQ(target_parameters("//?state=s&code=c"), std::nullopt);
}

TEST(LoopbackDecision, StateThenCodeThenError) {
  const OAuthProvider& g = *provider_from_key("google");
  const std::string state = "S1";
  struct Row {
    std::string target;
    bool refused;
    std::string outcome;  // the code, or the error text
    std::string_view page;
  };
  // The state is looked at first: a request with none, or with one that differs even in case, is
  // refused whatever else it holds. Then a non-empty code wins, even next to an error.
  // access_denied counts as cancelling; other errors show an AADSTS code found in the description,
  // or else the error's name, and an empty code alone reads "no answer".
  const std::vector<Row> rows = {
      {"/favicon.ico", true, "", ""},
      {"/?code=c", true, "", ""},
      {"/?code=c&state=S2", true, "", ""},
      {"/?code=c&state=s1", true, "", ""},
      {"/?code=C%2B1&state=S1&error=access_denied", false, "C+1", kSignedInMessage},
      {"/?error=access_denied&state=S1", false, "cancelled", kCancelledMessage},
      {"/?code=&state=S1", false, "Google did not sign you in (no answer).", kFailedMessage},
      {"/?state=S1&error=server_error&error_description=AADSTS50020%3A+nope", false,
       "Google did not sign you in (AADSTS50020).", kFailedMessage},
      {"/?state=S1&error=temporarily_unavailable&error_description=<script>", false,
       "Google did not sign you in (temporarily_unavailable).", kFailedMessage},
  };
  for (const Row& r : rows) {
    loopback::RequestDecision d = decide_request(r.target, state, g);
    EXPECT_EQ(d.refused, r.refused) << r.target;
    // A refused request carries no outcome to compare, so the row ends here.
    if (r.refused) continue;
    EXPECT_EQ(d.outcome.ok() ? d.outcome.value() : d.outcome.error().display(), r.outcome) << r.target;
    if (!d.outcome.ok()) {
      EXPECT_EQ(d.outcome.error().kind(), core::ErrorKind::SignIn);
    }
    EXPECT_EQ(d.answer, loopback::answer_page(r.page));
    // The page is chosen from fixed messages. The row with <script> in its description checks that
    // no text from the request reaches the answer.
    EXPECT_EQ(d.answer.find("script"), std::string::npos);
  }
}

TEST(AnswerPages, FixedBytes) {
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>Pelory</title><p style=\"font:16px system-ui;margin:3em auto;"
      "max-width:28em\">You are signed in. You can close this tab and go back to Pelory.</p>";
  // Compared byte for byte, with Content-Length worked out from the page, so a change to the
  // markup or the message has to be repeated here.
  EXPECT_EQ(loopback::answer_page(kSignedInMessage),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page);
  EXPECT_EQ(loopback::kNotFoundAnswer.size(), 64u);
}

TEST(SendAsEntry, FieldsFromTheGmailEntry) {
  auto parse = [](const char* text) { return parse_send_as_entry(nlohmann::json::parse(text)); };
  // Blanks around the address and the name are trimmed, and a missing smtpMsa means not external.
  auto a = parse(R"({"sendAsEmail":" ada@example.test ","displayName":" Ada ","isPrimary":true})");
  ASSERT_TRUE(a);
  EXPECT_EQ(send_as_json(*a).dump(), R"({"email":"ada@example.test","displayName":"Ada","isPrimary":true,"external":false})");
  // A blank name becomes null, isPrimary counts only as a JSON boolean, and an smtpMsa object
  // marks the entry external even when empty. In the next entry a null smtpMsa does not, and a
  // numeric name is treated like a missing one.
  auto b = parse(R"({"sendAsEmail":"b@x.test","displayName":"  ","isPrimary":"true","smtpMsa":{}})");
  ASSERT_TRUE(b);
  EXPECT_EQ(send_as_json(*b).dump(), R"({"email":"b@x.test","displayName":null,"isPrimary":false,"external":true})");
  auto c = parse(R"({"sendAsEmail":"c@x.test","displayName":5,"smtpMsa":null})");
  ASSERT_TRUE(c);
  EXPECT_EQ(send_as_json(*c).dump(), R"({"email":"c@x.test","displayName":null,"isPrimary":false,"external":false})");
  // Without a usable address there is no entry: blank, missing, not a string, or a value that is
  // not an object at all.
  EXPECT_FALSE(parse(R"({"sendAsEmail":"   "})"));
  EXPECT_FALSE(parse(R"({"displayName":"x"})"));
  EXPECT_FALSE(parse(R"({"sendAsEmail":1})"));
  EXPECT_FALSE(parse(R"("a@b.test")"));
}

}  // namespace
}  // namespace pelory::oauth
