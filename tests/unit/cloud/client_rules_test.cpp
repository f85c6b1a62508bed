// The cloud client's pure rules: the path and method checks, body decoding and the session capture.
#include <gtest/gtest.h>

#include "cloud/client.h"
#include "core/json_strict.h"

namespace pelory::cloud {
namespace {

TEST(CloudPath, Table) {
  // The path is a std::string, not a char pointer, so that the row with an embedded NUL keeps all
  // nine of its characters; a pointer would end it at "/v1/in".
  struct Row {
    std::string path;
    bool ok;
  };
  const Row rows[] = {
      {"/v1/", true},
      {"/v1/info", true},
      {"/v1/sync/accounts?since=0", true},
      {"/v1/me/sync", true},
      {"/v1/a..b", true},          // dots inside a name are no segment
      {"/v1/x?path=../..", true},  // the query is not a path
      {"/v1", false},
      {"v1/info", false},
      {"", false},
      {"/v2/info", false},
      {"/V1/info", false},
      {"//v1/info", false},
      {"/v1/../admin", false},
      {"/v1/./info", false},
      {"/v1/..", false},
      {"/v1/%2e%2E/admin", false},
      {"/v1/me/.%2e", false},
      {std::string("/v1/in\0fo", 9), false},
      {"/v1/info\r\nX-Injected: 1", false},
      {"/v1/info\n", false},
      {"/v1/in\tfo", false},
      {"/v1/in fo", false},
      {"/v1/info\x7f", false},
  };
  for (const auto& r : rows) {
    auto st = check_path(r.path);
    EXPECT_EQ(st.ok(), r.ok) << r.path;
    // The text is the same whichever rule was broken, so a caller can't tell the reasons apart.
    if (!st.ok()) {
      EXPECT_EQ(st.error().kind(), core::ErrorKind::Cloud);
      EXPECT_EQ(st.error().display(), "invalid path");
    }
  }
}

// Any token is allowed, not just a list of known methods, and case is left alone: "get" passes.
// What fails is the empty text, spaces, line breaks, separators such as "(" and "/", and non-ASCII
// bytes.
TEST(CloudMethod, TokensPassOthersAreRefused) {
  for (const char* m : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "X-CUSTOM", "get"})
    EXPECT_TRUE(check_method(m).ok()) << m;
  for (const char* m : {"", "GE T", "GET\r\n", "G(ET)", "P/UT", "\xc3\xa9"}) {
    auto st = check_method(m);
    ASSERT_FALSE(st.ok()) << m;
    EXPECT_EQ(st.error().display(), "invalid method");
  }
}

// Unreadable bodies are no error here: the answer is a JSON null. White space around a value is
// fine, but other text after it makes the whole body null. The null pointer stands for an absent
// Content-Type.
TEST(CloudBody, NotJsonIsNull) {
  EXPECT_TRUE(decode_body("", nullptr).is_null());
  EXPECT_TRUE(decode_body("<html></html>", nullptr).is_null());
  EXPECT_TRUE(decode_body("{\"a\":1", nullptr).is_null());
  EXPECT_TRUE(decode_body("{\"a\":1} trailing", nullptr).is_null());
  EXPECT_EQ(decode_body("  [1, 2]  ", nullptr), nlohmann::ordered_json({1, 2}));
}

// A plain parse would quietly keep one of the two values. The repeat is looked for in each object
// on its own, at the top, inside a member and inside an array element.
TEST(CloudBody, DuplicateKeysAreRefusedAtAnyDepth) {
  EXPECT_TRUE(decode_body(R"({"a":1,"a":2})", nullptr).is_null());
  EXPECT_TRUE(decode_body(R"({"user":{"id":1,"id":1}})", nullptr).is_null());
  EXPECT_TRUE(decode_body(R"([{"x":1},{"y":1,"y":2}])", nullptr).is_null());
  // The same name in sibling objects is no repeat.
  auto ok = decode_body(R"([{"x":1},{"x":2}])", nullptr);
  // Fatal, because indexing into a null value on the next line would not be valid.
  ASSERT_TRUE(ok.is_array());
  EXPECT_EQ(ok[1]["x"], 2);
}

// Numbers, null and nested members come out as they went in, and "z" stays ahead of "a", which a
// sorting JSON type would reverse.
TEST(CloudBody, KeepsMemberOrderAndNesting) {
  auto v = decode_body(R"({"z":{"b":[1,{"q":null}],"a":true},"a":"x","m":1.5})", nullptr);
  EXPECT_EQ(v.dump(), R"({"z":{"b":[1,{"q":null}],"a":true},"a":"x","m":1.5})");
}

TEST(CloudBody, TooDeepIsRefused) {
  // The brackets are balanced in both texts, so depth is the only possible reason for a refusal:
  // exactly kMaxJsonDepth levels pass and one more doesn't.
  std::string deep(core::kMaxJsonDepth + 1, '[');
  deep += std::string(core::kMaxJsonDepth + 1, ']');
  EXPECT_TRUE(decode_body(deep, nullptr).is_null());
  std::string fine(core::kMaxJsonDepth, '[');
  fine += std::string(core::kMaxJsonDepth, ']');
  EXPECT_TRUE(decode_body(fine, nullptr).is_array());
}

TEST(CloudBody, CharsetOfTheContentType) {
  const std::string latin1 = "application/json; charset=ISO-8859-1";
  // In ISO-8859-1 the byte 0xe9 is é, which UTF-8 writes as c3 a9. The body is converted before it
  // is parsed.
  EXPECT_EQ(decode_body("{\"n\":\"Ren\xe9\"}", &latin1)["n"], "Ren\xc3\xa9");
  // Malformed UTF-8 is replaced instead of making the body unreadable.
  EXPECT_EQ(decode_body("{\"n\":\"a\xff" "b\"}", nullptr)["n"], "a\xef\xbf\xbd" "b");
  // The charset name may be quoted and in lower case; the valid UTF-8 text then passes through
  // unchanged.
  const std::string utf8 = "application/json; charset=\"utf-8\"";
  EXPECT_EQ(decode_body("{\"n\":\"\xc3\xa9\"}", &utf8)["n"], "\xc3\xa9");
}

TEST(CloudSession, CapturedOnlyFromObjectsWithAUser) {
  using J = nlohmann::ordered_json;
  // left is the body after the call, since take_session_token edits it in place. Without a user
  // member the token stays where it is. A user of null still leads to removal, and the token 5 is
  // dropped without being returned because it isn't text. An array is left alone even if its
  // element would qualify.
  struct Row {
    const char* body;
    std::optional<std::string> token;
    const char* left;
  };
  const Row rows[] = {
      {R"({"user":{"id":"u"},"token":"abc"})", "abc", R"({"user":{"id":"u"}})"},
      {R"({"token":"abc","user":{"id":"u"},"x":1})", "abc", R"({"user":{"id":"u"},"x":1})"},
      {R"({"token":"abc","x":1})", std::nullopt, R"({"token":"abc","x":1})"},
      {R"({"user":null,"token":5})", std::nullopt, R"({"user":null})"},
      {R"({"user":false})", std::nullopt, R"({"user":false})"},
      {R"([{"user":1,"token":"t"}])", std::nullopt, R"([{"user":1,"token":"t"}])"},
      {"null", std::nullopt, "null"},
  };
  for (const auto& r : rows) {
    J body = J::parse(r.body);
    EXPECT_EQ(take_session_token(body), r.token) << r.body;
    EXPECT_EQ(body.dump(), r.left) << r.body;
  }
}

// The dump is compared as text, so the order of status and body is part of the check.
TEST(CloudResponse, StatusThenBody) {
  CloudAnswer a;
  a.status = 409;
  a.body = nlohmann::ordered_json{{"error", "sync_disabled"}};
  EXPECT_EQ(cloud_response_json(a).dump(), R"({"status":409,"body":{"error":"sync_disabled"}})");
}

}  // namespace
}  // namespace pelory::cloud
