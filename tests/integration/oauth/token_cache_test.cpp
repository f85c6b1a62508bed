// The token cache against the fake token endpoint, with an in-memory credential store.
#include <gtest/gtest.h>

#include "fake_provider.h"
#include "oauth/token.h"
#include "servers/coro.h"

namespace pelory::oauth {
namespace {

using testing::FakeProvider;
using testing::MemoryStore;

// The exact error text that a refused Google refresh must give; the table test and the forget test
// both compare against it in full.
const std::string kSignedOutGoogle = "Google signed this account out. Sign in again in Settings > Accounts.";

// The fake endpoint is shared by the whole suite, so its request list keeps growing from test to
// test. Tests therefore note token_requests() first and compare differences. The store, clock and
// cache are fresh for each test, so store_.saves and store_.loads can be checked as absolute
// counts.
class TokenCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeProvider(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    Settings s = testing::settings_for(fake_->origin(), store_);
    // The cache reads now_ through this callback, so a test ages a token by adding to now_ and
    // does not wait.
    s.clock = [this] { return now_; };
    cache_ = std::make_unique<TokenCache>(std::move(s));
  }

  // Reads the provider from the cache's settings at the time of the call, not from a copy made in
  // SetUp.
  const OAuthProvider& google() { return cache_->settings()->providers.google; }
  const OAuthProvider& microsoft() { return cache_->settings()->providers.microsoft; }

  // Blocks until the coroutine has produced its result, which is why the lambda may capture the
  // parameters by reference.
  core::Result<std::string> token(const OAuthProvider& p, const std::string& key) {
    return test::run_coro([&]() -> core::Task<core::Result<std::string>> {
      auto t = cache_->token_for_key(p, key);
      auto r = co_await std::move(t);
      co_return r;
    });
  }
  // Folds both outcomes into one string, so a comparison with an expected token prints the error
  // text when the call failed, and value() is not called on an error.
  std::string text(const core::Result<std::string>& r) { return r.ok() ? r.value() : r.error().display(); }
  // Writes an entry straight into the cache, passing by the endpoint and the store. This is how
  // the tests set up a sign-in that has no account id yet.
  void put(const std::string& key, TokenCacheEntry e) {
    test::run_coro([&]() -> core::Task<void> {
      auto p = cache_->put(key, e);
      co_await std::move(p);
    });
  }
  // nullopt means there is no entry under the key. That differs from an entry whose tokens are
  // unset, which a failed refresh leaves behind.
  std::optional<TokenCacheEntry> peek(const std::string& key) {
    return test::run_coro([&]() -> core::Task<std::optional<TokenCacheEntry>> {
      auto p = cache_->peek(key);
      auto r = co_await std::move(p);
      co_return r;
    });
  }
  // An entry with a refresh token and no access token, so asking for its key has to go to the
  // endpoint.
  static TokenCacheEntry pending(std::string refresh) {
    TokenCacheEntry e;
    e.refresh_token = std::move(refresh);
    return e;
  }

  static FakeProvider* fake_;
  // Members are destroyed in reverse order, so cache_ goes first, while the store and the clock
  // value it works with still exist.
  MemoryStore store_;
  Clock::time_point now_ = Clock::now();
  std::unique_ptr<TokenCache> cache_;
};
FakeProvider* TokenCacheTest::fake_ = nullptr;

// A build made without Google's client secret leaves the field out rather than sending it empty.
TEST_F(TokenCacheTest, AClientWithoutSecretSendsNoSecretField) {
  store_.set("oauth.18", "rt-ok");
  // A copy: dropping the secret here leaves the cache's own settings as they are, and
  // token_for_key works from the provider it is handed.
  OAuthProvider g = google();
  g.client_secret.reset();
  const std::size_t before = fake_->token_requests();
  auto r = token(g, "18");
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(fake_->token_requests(), before + 1);
  // The request list counts from zero, so the old count is the index of the first new request:
  // with 5 requests before, the new one is at [5].
  EXPECT_EQ(fake_->requests()["token"][before]["raw"], "grant_type=refresh_token&refresh_token=rt-ok&client_id=google-client");
}

TEST_F(TokenCacheTest, RefreshesOnceAndAnswersFromTheCacheWhileValid) {
  // The cache is asked for "17" while the store holds the refresh token under "oauth.17"; the
  // cache adds the prefix itself.
  store_.set("oauth.17", "rt-ok");
  const std::size_t before = fake_->token_requests();
  auto first = token(google(), "17");
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(first.value().rfind("at-", 0), 0u);
  // 3479 s into a life of 3600 s leaves 121 s, one second more than the margin, so the cached
  // token must still be given out.
  now_ += std::chrono::seconds(3600 - 121);
  auto second = token(google(), "17");
  EXPECT_EQ(text(second), first.value());
  ASSERT_EQ(fake_->token_requests(), before + 1);
  // The second answer did not read the store either; a load per call would make this 2.
  EXPECT_EQ(store_.loads, 1);

  auto sent = fake_->requests()["token"][before];
  EXPECT_EQ(sent["raw"], "grant_type=refresh_token&refresh_token=rt-ok&client_id=google-client&client_secret=google-secret");
  EXPECT_EQ(sent["user_agent"], "Pelory/0.5.3");
  EXPECT_EQ(sent["content_type"], "application/x-www-form-urlencoded");

  now_ += std::chrono::seconds(1);  // 120 s left: refreshed
  auto third = token(google(), "17");
  ASSERT_TRUE(third.ok());
  EXPECT_NE(third.value(), first.value());
  EXPECT_EQ(fake_->token_requests(), before + 2);
}

TEST_F(TokenCacheTest, MicrosoftSendsNoSecretAndShortTokensAreNeverReused) {
  // 60 s is less than the 120 s margin, so the second call has to refresh although the clock has
  // not moved.
  store_.set("oauth.3", "rt-short");  // lives 60 s, inside the margin
  const std::size_t before = fake_->token_requests();
  auto a = token(microsoft(), "3");
  auto b = token(microsoft(), "3");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(fake_->token_requests(), before + 2);
  EXPECT_EQ(fake_->requests()["token"][before]["raw"],
            "grant_type=refresh_token&refresh_token=rt-short&client_id=microsoft-client");
}

TEST_F(TokenCacheTest, WithoutExpiresInATokenLivesAnHour) {
  store_.set("oauth.4", "rt-noexp");
  auto a = token(google(), "4");
  ASSERT_TRUE(a.ok()) << a.error().display();
  // The answer carries no lifetime, so 3600 s is assumed and the margin works from that: with 121
  // s left the token is reused, and one second later, at 120 s, it is replaced.
  now_ += std::chrono::seconds(3600 - 121);
  EXPECT_EQ(text(token(google(), "4")), a.value());
  now_ += std::chrono::seconds(1);
  EXPECT_NE(text(token(google(), "4")), a.value());
}

TEST_F(TokenCacheTest, RotatedRefreshTokensAreKept) {
  // A kept account: the new token goes to the store.
  store_.set("oauth.5", "rt-rotate");
  ASSERT_TRUE(token(google(), "5").ok());
  auto stored = store_.get("oauth.5");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->rfind("rt-rotated-", 0), 0u);
  // Counts the cache's own writes; filling the store through set() does not add to it.
  EXPECT_EQ(store_.saves, 1);

  // A pending sign-in: the entry's token is replaced and the store is not touched.
  put("pending-p1", pending("rt-rotate"));
  ASSERT_TRUE(token(google(), "pending-p1").ok());
  auto e = peek("pending-p1");
  ASSERT_TRUE(e && e->refresh_token);
  EXPECT_EQ(e->refresh_token->rfind("rt-rotated-", 0), 0u);
  EXPECT_EQ(store_.saves, 1);
  // A pending key must not be treated like an account id, which would leave a refresh token in the
  // store for an account that may never be kept.
  EXPECT_FALSE(store_.get("oauth.pending-p1"));

  // The same token back, or an empty one: nothing is written.
  store_.set("oauth.6", "rt-same");
  store_.set("oauth.7", "rt-emptyrot");
  ASSERT_TRUE(token(google(), "6").ok());
  ASSERT_TRUE(token(google(), "7").ok());
  // Writing the same token again would not show in the store's contents, so the count has to prove
  // that no write took place.
  EXPECT_EQ(store_.saves, 1);
  EXPECT_EQ(store_.get("oauth.7"), "rt-emptyrot");
}

TEST_F(TokenCacheTest, AFailedRotationWriteFailsTheCallAndCachesNothing) {
  store_.set("oauth.8", "rt-rotate");
  // Reads still work, so the refresh itself goes through and just the write of the rotated token
  // fails.
  store_.fail_saves = true;
  auto r = token(google(), "8");
  EXPECT_EQ(text(r), "config: keyring set: the collection is locked");
  auto e = peek("8");
  ASSERT_TRUE(e);
  // Had the new access token been cached, later calls would succeed and hide that the rotated
  // refresh token was lost. With the entry empty, the next call starts again from the stored
  // token.
  EXPECT_FALSE(e->access_token);
  EXPECT_EQ(store_.get("oauth.8"), "rt-rotate");
}

TEST_F(TokenCacheTest, EndpointAnswersBecomeTheirTexts) {
  struct Row {
    std::string refresh;
    bool microsoft;
    core::ErrorKind kind;
    std::string text;
  };
  // The refresh token selects how the fake endpoint answers. Refusals become SignIn errors that
  // name the provider, so "rt-invalid" runs against both; answers that cannot be read as a token
  // answer become Http errors with one common text.
  const std::vector<Row> rows = {
      {"rt-invalid", false, core::ErrorKind::SignIn, kSignedOutGoogle},
      {"rt-invalid", true, core::ErrorKind::SignIn,
       "Microsoft signed this account out. Sign in again in Settings > Accounts."},
      {"rt-aadsts", true, core::ErrorKind::SignIn, "Microsoft sign-in failed (AADSTS70000)."},
      {"rt-error200", false, core::ErrorKind::SignIn, "Google sign-in failed (temporarily_unavailable)."},
      {"rt-noaccess", false, core::ErrorKind::SignIn, kSignedOutGoogle},
      {"rt-500", false, core::ErrorKind::Http, "http: error decoding response body"},
      {"rt-textexp", false, core::ErrorKind::Http, "http: error decoding response body"},
      {"rt-dup", false, core::ErrorKind::Http, "http: error decoding response body"},
  };
  int id = 100;
  for (const Row& row : rows) {
    // A key per row, starting at "101", keeps an entry left by one row from answering the next.
    const std::string key = std::to_string(++id);
    store_.set("oauth." + key, row.refresh);
    auto r = token(row.microsoft ? microsoft() : google(), key);
    ASSERT_FALSE(r.ok()) << row.refresh;
    EXPECT_EQ(r.error().kind(), row.kind) << row.refresh;
    EXPECT_EQ(r.error().display(), row.text) << row.refresh;
    // A failed refresh leaves the entry the lookup made, empty.
    auto e = peek(key);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->access_token || e->refresh_token);
  }
}

TEST_F(TokenCacheTest, UnreachableEndpointIsAnHttpError) {
  Settings s = *cache_->settings();
  // Port 1 on the loopback address, where no server is expected, so the connection fails without
  // leaving the machine.
  s.providers.google.token_endpoint = "https://127.0.0.1:1/token";
  cache_->replace_settings(s);
  store_.set("oauth.9", "rt-ok");
  // The provider is taken after replace_settings; one fetched earlier would still carry the
  // working endpoint.
  auto r = token(cache_->settings()->providers.google, "9");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), core::ErrorKind::Http);
}

TEST_F(TokenCacheTest, ATokenEndpointWithACertificateOfAnotherCaIsRefused) {
  Settings s = *cache_->settings();
  // Trusting a different authority makes the TLS handshake fail, and that comes before any HTTP
  // request is written.
  s.ca_file = testing::tls_dir() + "other-ca.crt";
  cache_->replace_settings(s);
  store_.set("oauth.10", "rt-ok");
  const std::size_t before = fake_->token_requests();
  auto r = token(cache_->settings()->providers.google, "10");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), core::ErrorKind::Http);
  // The kind alone would also fit a refused connection; the word ties the failure to the
  // certificate check.
  EXPECT_NE(r.error().display().find("certificate"), std::string::npos) << r.error().display();
  EXPECT_EQ(fake_->token_requests(), before);  // the refresh token never left
}

TEST_F(TokenCacheTest, ConcurrentLoginsShareOneRefresh) {
  store_.set("oauth.20", "rt-slow");
  const std::size_t before = fake_->token_requests();
  // run_coro finishes one coroutine before the next can start, so this test runs its own context
  // to have four logins waiting at the same time.
  asio::io_context io;
  std::vector<std::string> got;
  std::mutex m;
  for (int i = 0; i < 4; ++i) {
    asio::co_spawn(
        io,
        [&]() -> core::Task<void> {
          // The user name carries the provider and the account id: this one leads to the Google
          // provider and the store key "oauth.20".
          auto t = cache_->access_token("\x01oauth:google:20", "127.0.0.1");
          auto r = co_await std::move(t);
          std::lock_guard g(m);
          // A token, an answer without a token and an error each become a string. Four equal
          // errors would pass the equality check below, so the "at-" prefix is checked as well.
          got.push_back(r.ok() && r.value() ? *r.value() : (r.ok() ? "none" : r.error().display()));
        },
        asio::detached);
  }
  // Returns early once all four are done; after 20 s it gives up and the size check reports the
  // missing answers.
  io.run_for(std::chrono::seconds(20));
  ASSERT_EQ(got.size(), 4u);
  for (const auto& t : got) EXPECT_EQ(t, got[0]);
  EXPECT_EQ(got[0].rfind("at-", 0), 0u) << got[0];
  EXPECT_EQ(fake_->token_requests(), before + 1);
  EXPECT_EQ(store_.loads, 1);
}

TEST_F(TokenCacheTest, KeepDiscardAndForget) {
  TokenCacheEntry e = pending("rt-kept");
  e.access_token = "at-pending";
  // An hour ahead is well outside the 120 s margin, so the access token can be reused after keep.
  e.expires_at = now_ + std::chrono::seconds(3600);
  put("pending-h1", e);

  auto keep = [&](std::string handle, std::int64_t id) {
    return test::run_coro([&]() -> core::Task<core::Status> {
      // keep takes the bare handle: "h1" stands for the cache key "pending-h1", and the id becomes
      // both the new cache key "30" and the store key "oauth.30".
      auto k = cache_->keep(handle, id);
      auto st = co_await std::move(k);
      co_return st;
    });
  };
  ASSERT_TRUE(keep("h1", 30).ok());
  EXPECT_EQ(store_.get("oauth.30"), "rt-kept");
  EXPECT_FALSE(peek("pending-h1"));
  auto kept = peek("30");
  ASSERT_TRUE(kept);
  // After keep the refresh token lives in the store alone; the entry carries over just the access
  // token and its expiry.
  EXPECT_FALSE(kept->refresh_token);
  // The next login uses the pending sign-in's access token without a refresh.
  const std::size_t before = fake_->token_requests();
  EXPECT_EQ(text(token(google(), "30")), "at-pending");
  EXPECT_EQ(fake_->token_requests(), before);

  // The first keep consumed the handle, so a repeat is refused and must leave the stored token
  // alone.
  auto again = keep("h1", 30);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "The sign-in has expired. Sign in again.");
  EXPECT_EQ(store_.get("oauth.30"), "rt-kept");

  // A second sign-in for the same account replaces both tokens.
  TokenCacheEntry e2 = pending("rt-second");
  e2.access_token = "at-second";
  e2.expires_at = now_ + std::chrono::seconds(3600);
  put("pending-h2", e2);
  ASSERT_TRUE(keep("h2", 30).ok());
  EXPECT_EQ(store_.get("oauth.30"), "rt-second");
  // "at-pending" had not expired, so it would still be served here if keep had updated the store
  // and not the cached entry.
  EXPECT_EQ(text(token(google(), "30")), "at-second");

  // A failed write loses the pending sign-in.
  put("pending-h3", pending("rt-third"));
  store_.fail_saves = true;
  // The entry is removed even though nothing was saved, so this handle cannot be retried and the
  // user has to sign in again.
  EXPECT_EQ(keep("h3", 31).error().display(), "config: keyring set: the collection is locked");
  store_.fail_saves = false;
  EXPECT_FALSE(peek("pending-h3"));

  // Discarding: with and without a pending sign-in.
  put("pending-h4", pending("rt-fourth"));
  test::run_coro([&]() -> core::Task<void> {
    auto d1 = cache_->discard("h4");
    co_await std::move(d1);
    // An unknown handle has to be accepted quietly, because discard returns no status to report it
    // with.
    auto d2 = cache_->discard("never-there");
    co_await std::move(d2);
  });
  EXPECT_FALSE(peek("pending-h4"));

  // Forgetting: the entry and the stored token go; the next login is signed out. Pending sign-ins stay.
  put("pending-h5", pending("rt-fifth"));
  auto forget = [&](std::int64_t id) {
    return test::run_coro([&]() -> core::Task<core::Status> {
      auto f = cache_->forget(id);
      auto st = co_await std::move(f);
      co_return st;
    });
  };
  ASSERT_TRUE(forget(30).ok());
  EXPECT_FALSE(store_.get("oauth.30"));
  EXPECT_TRUE(peek("pending-h5"));
  EXPECT_EQ(text(token(google(), "30")), kSignedOutGoogle);
  EXPECT_TRUE(forget(999).ok());  // never signed in with OAuth
}

}  // namespace
}  // namespace pelory::oauth
