// Kept and forgotten sign-ins, and a refresh that rotates its token, on a real gnome-keyring (run.sh keyring).
#include <gtest/gtest.h>

#include "fake_provider.h"
#include "oauth/token.h"
#include "secrets/credential_store.h"
#include "servers/coro.h"

namespace pelory::oauth {
namespace {

// Runs TokenCache with its credentials in the real keyring and its token requests going to the
// fake provider. The fake is started once for the suite, while SetUp builds a new cache per test,
// so what passes from one cache to another does so through the keyring. Account ids differ between
// the tests, and each removes the credential it stored. stored() reads the keyring past the cache,
// which shows what was really written.
class KeyringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new testing::FakeProvider(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    // An unset variable counts as empty. Outside the script the test ends here, before a cache
    // exists that could write to a keyring.
    ASSERT_EQ(std::getenv("PELORY_SECRETS_TEST_MODE") ? std::string(std::getenv("PELORY_SECRETS_TEST_MODE")) : "",
              "keyring")
        << "run through tests/integration/secrets/run.sh keyring";
    // settings_for binds its callbacks to this local store. All three must be replaced below, as
    // one left in place would point at a destroyed object once SetUp returns.
    testing::MemoryStore unused;
    Settings s = testing::settings_for(fake_->origin(), unused);
    Settings real = production_settings();
    s.load_credential = real.load_credential;
    s.save_credential = real.save_credential;
    s.delete_credential = real.delete_credential;
    cache_ = std::make_unique<TokenCache>(std::move(s));
  }

  // T cannot be deduced and is named by the caller. The closure is a parameter of this function,
  // so it lives until run_coro has finished the task.
  template <class T, class F>
  T run(F make) {
    return test::run_coro([&]() -> core::Task<T> {
      auto task = make();
      T r = co_await std::move(task);
      co_return r;
    });
  }
  std::optional<std::string> stored(const std::string& key) {
    auto r = secrets::credential_load(key);
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? r.value() : std::nullopt;
  }

  static testing::FakeProvider* fake_;
  std::unique_ptr<TokenCache> cache_;
};
testing::FakeProvider* KeyringTest::fake_ = nullptr;

TEST_F(KeyringTest, KeepStoresTheRefreshTokenAndForgetDeletesIt) {
  TokenCacheEntry e;
  e.refresh_token = "rt-ok-kept";
  e.access_token = "at-pending";
  e.expires_at = Clock::now() + std::chrono::hours(1);
  test::run_coro([&]() -> core::Task<void> {
    // The key is "pending-" plus the handle, which is how keep("k1", 41) finds the entry.
    auto p = cache_->put("pending-k1", e);
    co_await std::move(p);
  });
  auto kept = run<core::Status>([&] { return cache_->keep("k1", 41); });
  ASSERT_TRUE(kept.ok()) << kept.error().display();
  EXPECT_EQ(stored("oauth.41"), "rt-ok-kept");

  // The first keep used up the pending entry, so the same handle cannot be kept twice.
  auto again = run<core::Status>([&] { return cache_->keep("k1", 41); });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "The sign-in has expired. Sign in again.");

  auto forgotten = run<core::Status>([&] { return cache_->forget(41); });
  ASSERT_TRUE(forgotten.ok()) << forgotten.error().display();
  EXPECT_EQ(stored("oauth.41"), std::nullopt);
  // The key "oauth.41" carries no provider; the name in the password string decides which one the
  // error speaks of.
  auto login = run<core::Result<std::optional<std::string>>>(
      [&] { return cache_->access_token("\x01oauth:microsoft:41", "127.0.0.1"); });
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().display(), "Microsoft signed this account out. Sign in again in Settings > Accounts.");

  // Forgetting an account that has nothing stored is a success.
  auto never = run<core::Status>([&] { return cache_->forget(4242); });
  EXPECT_TRUE(never.ok());
}

TEST_F(KeyringTest, ARefreshReadsTheStoreAndWritesARotatedToken) {
  // Written past the cache, so the refresh has to load it from the store.
  ASSERT_TRUE(secrets::credential_save("oauth.43", "rt-rotate").ok());
  auto token = run<core::Result<std::string>>(
      [&] { return cache_->token_for_key(cache_->settings()->providers.google, "43"); });
  ASSERT_TRUE(token.ok()) << token.error().display();
  auto now_stored = stored("oauth.43");
  ASSERT_TRUE(now_stored);
  EXPECT_EQ(now_stored->rfind("rt-rotated-", 0), 0u);
  ASSERT_TRUE(secrets::credential_delete("oauth.43").ok());
}

}  // namespace
}  // namespace pelory::oauth
