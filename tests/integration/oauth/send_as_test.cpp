// The Gmail send-as lookup against the fake Gmail API.
#include <gtest/gtest.h>

#include "fake_provider.h"
#include "oauth/send_as.h"
#include "servers/coro.h"

namespace pelory::oauth {
namespace {

// Looks up Gmail send-as addresses with google_send_as against the fake provider, which plays both
// the token endpoint and the Gmail API. A test puts a refresh token into the memory store under
// "oauth." plus an account id, then passes the matching password string to lookup(). The token's
// text selects the fake's answer, and lookup() turns result or error into one string to compare.
// The fake and its request log are shared by the suite, while store and cache are new for each
// test.
class SendAsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new testing::FakeProvider(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override { cache_ = std::make_unique<TokenCache>(testing::settings_for(fake_->origin(), store_)); }

  // The answer as JSON text, or the error's text.
  std::string lookup(const std::string& password) {
    // The task is kept in a named local and then moved into co_await; the references to cache_ and
    // password stay valid as run_coro returns after it is done.
    auto r = test::run_coro([&]() -> core::Task<core::Result<std::vector<SendAsIdentity>>> {
      auto t = google_send_as(*cache_, password);
      auto v = co_await std::move(t);
      co_return v;
    });
    if (!r.ok()) return r.error().display();
    // ordered_json keeps keys in the order they were inserted, so the dump can be compared as
    // text.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& id : r.value()) out.push_back(send_as_json(id));
    return out.dump();
  }

  static testing::FakeProvider* fake_;
  // Declared before cache_, so it is destroyed after it: the cache's settings hold callbacks that
  // point at this store.
  testing::MemoryStore store_;
  std::unique_ptr<TokenCache> cache_;
};
testing::FakeProvider* SendAsTest::fake_ = nullptr;

TEST_F(SendAsTest, ListsTheUsableAddresses) {
  store_.set("oauth.5", "rt-sendas-list");
  EXPECT_EQ(lookup("\x01oauth:google:5"),
            R"([{"email":"ada@example.test","displayName":"Ada","isPrimary":true,"external":false},)"
            R"({"email":"relay@example.test","displayName":null,"isPrimary":false,"external":true},)"
            R"({"email":"plain@example.test","displayName":null,"isPrimary":false,"external":false}])");
  // The fake logs API calls in the same list as token requests, so the last entry is the lookup
  // and not the refresh before it.
  auto last = fake_->requests()["token"].back();
  EXPECT_EQ(last["sendas"], "list");
  EXPECT_EQ(last["user_agent"], "Pelory/0.5.3");
}

TEST_F(SendAsTest, OtherAccountsGetNothingWithoutARequest) {
  store_.set("oauth.6", "rt-sendas-list");
  // The log holds requests of earlier tests too, so the count is compared with its value before
  // the lookups.
  const std::size_t before = fake_->token_requests();
  EXPECT_EQ(lookup("\x01oauth:microsoft:6"), "[]");
  EXPECT_EQ(lookup("a plain password"), "[]");
  // The provider name is matched with its case: "Google" is not "google".
  EXPECT_EQ(lookup("\x01oauth:Google:6"), "[]");
  EXPECT_EQ(fake_->token_requests(), before);
  EXPECT_EQ(store_.loads, 0);
}

TEST_F(SendAsTest, AnswersOfTheApi) {
  struct Row {
    std::string name, answer;
  };
  // Answers without a usable list give an empty one, while the failing statuses give an error that
  // names status and reason.
  const std::vector<Row> rows = {
      {"nolist", "[]"},
      {"html", "[]"},
      {"401", "Gmail settings could not be read (401 Unauthorized, UNAUTHENTICATED)."},
      {"500", "Gmail settings could not be read (500 Internal Server Error, unknown)."},
      {"other", "Gmail settings could not be read (403 Forbidden, PERMISSION_DENIED)."},
  };
  int id = 10;
  for (const Row& row : rows) {
    // Counts from 11 to 15, so a row has an account of its own and cannot be served with an access
    // token cached for the row before.
    const std::string key = std::to_string(++id);
    store_.set("oauth." + key, "rt-sendas-" + row.name);
    EXPECT_EQ(lookup("\x01oauth:google:" + key), row.answer) << row.name;
  }
}

TEST_F(SendAsTest, TokenErrorsPassThrough) {
  EXPECT_EQ(lookup("\x01oauth:google:77"), "Google signed this account out. Sign in again in Settings > Accounts.");
  // Account 77 has nothing stored, while 78 holds a token the provider turns down; both read as
  // signed out.
  store_.set("oauth.78", "rt-invalid");
  EXPECT_EQ(lookup("\x01oauth:google:78"), "Google signed this account out. Sign in again in Settings > Accounts.");
}

}  // namespace
}  // namespace pelory::oauth
