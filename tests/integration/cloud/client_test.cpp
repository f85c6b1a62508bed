// cloud_call against the fake service: headers, bodies, statuses, the session capture and the offline text.
#include <gtest/gtest.h>

#include "cloud/client.h"
#include "fake_cloud.h"
#include "servers/coro.h"

namespace pelory::cloud {
namespace {

using testing::FakeCloud;
using testing::SessionStore;
using J = nlohmann::ordered_json;

// Fixture for the cloud_call tests. One FakeCloud serves the whole suite, while googletest makes a
// new fixture object for each test, so the token, fail flag and counters set in store_ do not
// carry over.
class CloudClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeCloud(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  // Builds settings for the fake's origin, or the given one, with this test's store, and returns
  // the finished answer. The coroutine captures the parameters by reference, so they must outlive
  // its run.
  core::Result<CloudAnswer> call(std::string method, std::string path, std::optional<J> body, bool auth,
                                 std::optional<std::string> origin = std::nullopt) {
    Settings s = testing::settings_for(origin ? *origin : fake_->origin(), store_);
    return test::run_coro([&]() -> core::Task<core::Result<CloudAnswer>> {
      auto c = cloud_call(s, method, path, body, auth);
      co_return co_await std::move(c);
    });
  }

  // An origin on which nothing listens.
  static std::string dead_origin() { return "https://127.0.0.1:" + std::to_string(test::free_port()); }

  static FakeCloud* fake_;
  SessionStore store_;
};
FakeCloud* CloudClient::fake_ = nullptr;

TEST_F(CloudClient, InfoWithoutAuthSendsNoAuthorizationAndReadsNoStore) {
  auto r = call("GET", "/v1/info", std::nullopt, false);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r.value().status, 200);
  EXPECT_EQ(r.value().body.dump(), R"({"web":{"apple":true,"google":true},"email":true})");

  // A stored token makes the next checks count: neither a header nor a load may appear when auth
  // is false.
  store_.token = "stored-session";
  auto echo = call("GET", "/v1/echo", std::nullopt, false);
  ASSERT_TRUE(echo.ok());
  EXPECT_TRUE(echo.value().body["authorization"].is_null());
  EXPECT_EQ(store_.loads, 0);
}

TEST_F(CloudClient, AuthCarriesTheStoredSessionAsBearer) {
  store_.token = "stored-session";
  auto r = call("GET", "/v1/echo", std::nullopt, true);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r.value().body["authorization"], "Bearer stored-session");
  EXPECT_EQ(store_.loads, 1);
}

TEST_F(CloudClient, AuthWithoutSessionAnswers401WithoutARequest) {
  // Nothing listens on the origin: an attempted request would give "offline".
  auto r = call("GET", "/v1/me", std::nullopt, true, dead_origin());
  // The missing session is an ordinary answer with status 401, not an error result.
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r.value().status, 401);
  EXPECT_EQ(r.value().body.dump(), R"({"error":"unauthorized"})");
}

// The dead origin shows the order: had the request been tried first, the error would be "offline"
// and not the store's.
TEST_F(CloudClient, StoreReadFailureEndsTheCallWithItsError) {
  store_.fail = true;
  auto r = call("GET", "/v1/me", std::nullopt, true, dead_origin());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "config: keyring get: locked");
}

TEST_F(CloudClient, BodiesAndMethods) {
  struct Row {
    const char* method;
    std::optional<J> body;
    const char* sent;           // the body text the server saw
    const char* content_type;   // null: none
  };
  // A JSON null and a missing body both send no bytes and no content type. Objects and arrays are
  // sent as compact JSON text.
  const Row rows[] = {
      {"POST", J{{"email", "ada@example.test"}}, R"({"email":"ada@example.test"})", "application/json"},
      {"PUT", J{{"enabled", true}}, R"({"enabled":true})", "application/json"},
      {"POST", J(nullptr), "", nullptr},
      {"POST", std::nullopt, "", nullptr},
      {"DELETE", std::nullopt, "", nullptr},
      {"PATCH", J::array({1, 2}), "[1,2]", "application/json"},
      {"GET", std::nullopt, "", nullptr},
  };
  for (const auto& row : rows) {
    auto r = call(row.method, "/v1/echo", row.body, false);
    ASSERT_TRUE(r.ok()) << row.method << ": " << r.error().display();
    EXPECT_EQ(r.value().body["method"], row.method);
    EXPECT_EQ(r.value().body["body"], row.sent) << row.method;
    if (row.content_type)
      EXPECT_EQ(r.value().body["content_type"], row.content_type) << row.method;
    else
      EXPECT_TRUE(r.value().body["content_type"].is_null()) << row.method;
  }
}

// The escape %2F must reach the service as written; decoding it would turn it into a slash and
// change the query.
TEST_F(CloudClient, PathGoesUnchangedQueryIncluded) {
  auto r = call("GET", "/v1/echo/sync?since=0&x=%2F", std::nullopt, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().body["path"], "/v1/echo/sync?since=0&x=%2F");
  // "/v1/" alone passes the check and is sent: the fake answers its 404.
  auto bare = call("GET", "/v1/", std::nullopt, false);
  ASSERT_TRUE(bare.ok()) << bare.error().display();
  EXPECT_EQ(bare.value().status, 404);
  EXPECT_EQ(bare.value().body.dump(), R"({"error":"not_found"})");
}

// Auth is on and the origin is dead, so a late check would show up as "offline" or as a store
// load. The zero loads at the end prove that path and method are checked before the session is
// read.
TEST_F(CloudClient, RefusedPathsAndMethodsNeverReachTheNetwork) {
  for (const char* path : {"/v1", "v1/info", "/v1/../admin", "/v1/info\r\nX: y"}) {
    auto r = call("GET", path, std::nullopt, true, dead_origin());
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().display(), "invalid path");
  }
  auto m = call("GE T", "/v1/info", std::nullopt, true, dead_origin());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().display(), "invalid method");
  EXPECT_EQ(store_.loads, 0);
}

TEST_F(CloudClient, UnreachableServiceIsOfflineExactly) {
  auto r = call("GET", "/v1/info", std::nullopt, false, dead_origin());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), core::ErrorKind::Cloud);
  EXPECT_EQ(r.error().display(), "offline");
  // A certificate that does not verify is no answer either.
  Settings s = testing::settings_for(fake_->origin(), store_);
  // The fake does listen here, but with another CA file its certificate does not verify, which
  // must give the same text as no connection.
  s.ca_file = testing::tls_dir() + "other-ca.crt";
  auto tls = test::run_coro([&]() -> core::Task<core::Result<CloudAnswer>> {
    auto c = cloud_call(s, "GET", "/v1/info", std::nullopt, false);
    co_return co_await std::move(c);
  });
  ASSERT_FALSE(tls.ok());
  EXPECT_EQ(tls.error().display(), "offline");
}

TEST_F(CloudClient, StatusesAndBodiesPassThrough) {
  struct Row {
    const char* name;
    int status;
    const char* body;
  };
  // A body that is not accepted as JSON becomes null while the status is kept. The bytes c3 a9 are
  // é in UTF-8, and ef bf bd is the replacement character U+FFFD. Its literal is split before b
  // because b is a hex digit and would otherwise join the escape.
  const Row rows[] = {
      {"html-500", 500, "null"},
      {"empty", 204, "null"},
      {"dup", 200, "null"},        // a repeated key is no JSON here
      {"dup-inner", 200, "null"},
      {"latin1", 200, "{\"name\":\"Ren\xc3\xa9\"}"},
      {"bad-utf8", 200, "{\"name\":\"a\xef\xbf\xbd" "b\"}"},
      {"order", 200, R"({"z":1,"a":2,"m":3})"},
      {"token-no-user", 200, R"({"token":"keep-me","x":1})"},
      {"user-null", 200, R"({"user":null})"},
  };
  for (const auto& row : rows) {
    auto r = call("GET", std::string("/v1/raw/") + row.name, std::nullopt, false);
    ASSERT_TRUE(r.ok()) << row.name << ": " << r.error().display();
    EXPECT_EQ(r.value().status, row.status) << row.name;
    // Comparing the dumped text also checks that the keys z, a, m keep their order.
    EXPECT_EQ(r.value().body.dump(), row.body) << row.name;
  }
  EXPECT_EQ(store_.saves, 0);  // none of these carried a storable session
}

// The token goes to the store and is absent from the body the caller sees, which keeps only user.
// The token-no-user row above shows the contrast: without a user the token stays in the body and
// nothing is saved.
TEST_F(CloudClient, SignInAnswerLeavesItsTokenInTheStore) {
  auto r = call("POST", "/v1/auth/web/redeem", J{{"ticket", "echo-1"}, {"verifier", "v"}}, false);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r.value().body.dump(), R"({"user":{"ticket":"echo-1"}})");
  EXPECT_EQ(store_.token, "sess-echo");
  EXPECT_EQ(store_.saves, 1);
}

// The sign-in is reported as failed rather than answered without its token being kept.
TEST_F(CloudClient, TokenThatCannotBeStoredFailsTheCall) {
  store_.fail = true;
  auto r = call("POST", "/v1/auth/web/redeem", J{{"ticket", "echo-1"}, {"verifier", "v"}}, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "config: keyring set: locked");
}

}  // namespace
}  // namespace pelory::cloud
