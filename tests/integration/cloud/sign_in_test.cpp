// cloud_browser_sign_in against the fake service, with a scripted browser in place of the system's.
#include <gtest/gtest.h>

#include "cloud/client.h"
#include "cloud/sign_in.h"
#include "fake_cloud.h"
#include "http/client.h"
#include "servers/coro.h"

namespace pelory::cloud {
namespace {

using testing::FakeCloud;
using testing::SessionStore;
using J = nlohmann::ordered_json;

// The browser: runs a script on its own thread with the URL it was handed; keeps what the listener answered.
class Browser {
 public:
  using Script = std::function<std::string(const std::string& url)>;
  explicit Browser(Script script) : script_(std::move(script)) {}
  ~Browser() {
    if (thread_.joinable()) thread_.join();
  }
  // One Browser serves one sign-in: assigning a new thread over one that is still joinable would
  // end the process. The script starts before done is called and runs beside the waiting client,
  // so it can talk to the listener while run() blocks.
  void attach(Settings& s) {
    s.open_url = [this](const std::string& url, std::function<void(std::string)> done) {
      url_ = url;
      thread_ = std::thread([this, url] { page_ = script_(url); });
      done("");
    };
  }
  // Joining first makes page_ readable without a lock, and likewise whatever locals the script
  // wrote. A second call finds nothing to join and returns the same text.
  std::string page() {
    if (thread_.joinable()) thread_.join();
    return page_;
  }
  std::string url_;

 private:
  Script script_;
  std::thread thread_;
  std::string page_;
};

// Follows the service's redirect to the loopback address, as a browser would.
std::string follow(const std::string& url) {
  http::Request req;
  req.url = url;
  // The start URL is https but the redirect leads to plain http on the loopback address, which an
  // https-only request could not follow.
  req.https_only = false;
  req.max_redirects = 2;
  req.ca_file = testing::tls_dir() + "ca.crt";
  req.system_proxy = false;
  auto r = http::perform(req);
  // A failed request becomes a text in angle brackets, so the cause shows up where a test prints
  // the page.
  return r.ok() ? r.value().body : "<" + r.error().display() + ">";
}

// The service is started once for the whole suite, while the store and the counter are new for
// each test because gtest builds a fresh fixture object every time. A session saved in one test is
// therefore absent from the next.
class CloudSignIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeCloud(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  // The returned settings hold pointers to the browser and to this fixture, so both must outlive
  // the sign-in. A test may replace a hook afterwards, or pass another origin to aim the client
  // away from the fake service.
  Settings settings(Browser& browser, std::optional<std::string> origin = std::nullopt) {
    Settings s = testing::settings_for(origin ? *origin : fake_->origin(), store_);
    browser.attach(s);
    s.raise_main_window = [this] { ++raised_; };
    return s;
  }

  static core::Result<J> run(Settings s, std::string provider = "google") {
    // The coroutine refers to s and provider in this frame; that holds because run_coro returns
    // with the finished result.
    return test::run_coro([&]() -> core::Task<core::Result<J>> {
      auto c = cloud_browser_sign_in(s, provider);
      co_return co_await std::move(c);
    });
  }

  static FakeCloud* fake_;
  SessionStore store_;
  std::atomic<int> raised_{0};
};
FakeCloud* CloudSignIn::fake_ = nullptr;

TEST_F(CloudSignIn, SignsInThroughTheServiceAndStoresTheSession) {
  Browser browser(follow);
  auto r = run(settings(browser));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r.value().dump(),
            R"({"user":{"id":"u1","email":"ada@example.test","providers":["google"],"sync":false}})");
  EXPECT_EQ(raised_, 1);
  ASSERT_TRUE(store_.token.has_value());
  // Searching backwards from position 0 can match at the very start and nowhere else, so this is a
  // prefix test.
  EXPECT_EQ(store_.token->rfind("sess", 0), 0u);
  std::string page = browser.page();
  EXPECT_NE(page.find(kSignedInMessage), std::string::npos) << page;
  EXPECT_EQ(page.find("tk"), std::string::npos);  // the ticket is not echoed
  EXPECT_EQ(browser.url_.rfind(fake_->origin() + "/v1/web/start/google?port=", 0), 0u) << browser.url_;

  // The stored session now opens the user's own calls.
  Settings s = testing::settings_for(fake_->origin(), store_);
  auto me = test::run_coro([&]() -> core::Task<core::Result<CloudAnswer>> {
    auto c = cloud_call(s, "GET", "/v1/me", std::nullopt, true);
    co_return co_await std::move(c);
  });
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(me.value().status, 200);
}

TEST_F(CloudSignIn, IconRequestIsRefusedAndTheWaitGoesOn) {
  std::string refusal;
  // Two connections reach the same listener in turn: the icon request gets its refusal, then the
  // real redirect must still be accepted. The lambda writes refusal on the browser's thread, hence
  // the page() call before it is compared.
  Browser browser([&](const std::string& url) {
    refusal = testing::http_get(testing::port_of(url), "/favicon.ico");
    return follow(url);
  });
  auto r = run(settings(browser), "apple");
  ASSERT_TRUE(r.ok()) << r.error().display();
  browser.page();
  EXPECT_EQ(refusal, loopback::kNotFoundAnswer);
  EXPECT_EQ(raised_, 1);
}

TEST_F(CloudSignIn, AnswersOfTheBrowserDecide) {
  struct Row {
    std::string target;
    const char* error;  // null: success
    std::string_view message;
  };
  // MARK is planted in every target and must not turn up in the page, so no part of the query is
  // echoed. An error value other than cancelled counts as failed, and so does an empty ticket or a
  // query with neither key.
  const Row rows[] = {
      {"/pelory?error=cancelled&x=MARK%3Cb%3E", "cancelled", kCancelledMessage},
      {"/pelory?error=MARK<script>", "failed", kFailedMessage},
      {"/pelory?ticket=&error=MARK", "failed", kFailedMessage},
      {"/pelory?other=MARK", "failed", kFailedMessage},
      {"/pelory?ticket=created-MARK", "failed", kSignedInMessage},  // redeemed with 201: not exactly 200
  };
  for (const auto& row : rows) {
    // The fixture lives through all rows, so the counter starts again for each one.
    raised_ = 0;
    Browser browser([&](const std::string& url) { return testing::http_get(testing::port_of(url), row.target); });
    auto r = run(settings(browser));
    std::string page = browser.page();
    if (row.error) {
      ASSERT_FALSE(r.ok()) << row.target;
      EXPECT_EQ(r.error().kind(), core::ErrorKind::Cloud);
      EXPECT_EQ(r.error().display(), row.error) << row.target;
    }
    EXPECT_EQ(page, loopback::answer_page(row.message)) << row.target;
    EXPECT_EQ(page.find("MARK"), std::string::npos) << row.target;
    // The window follows the page and not the outcome: the last row shows the signed-in page and
    // raises once, although its redemption then fails.
    EXPECT_EQ(raised_, row.message == kSignedInMessage ? 1 : 0) << row.target;
  }
  // Only the 201 answer carried a session; the client keeps it whatever the status, the sign-in still fails.
  EXPECT_EQ(store_.token, "sess-created");
}

TEST_F(CloudSignIn, TicketIsRedeemedRawAndTheErrorPieceIsNotLookedAt) {
  Browser browser([](const std::string& url) {
    return testing::http_get(testing::port_of(url), "/pelory?foo=1&ticket=echo%2Fx&error=cancelled");
  });
  auto r = run(settings(browser));
  ASSERT_TRUE(r.ok()) << r.error().display();
  // %2F stands for a slash, so a client that decoded the ticket before redeeming it would have
  // sent echo/x.
  EXPECT_EQ(r.value()["user"]["ticket"], "echo%2Fx");
}

TEST_F(CloudSignIn, TicketBoundToAnotherChallengeIsRefused) {
  // A ticket issued for someone else's challenge: this program's verifier does not match it.
  Browser browser([](const std::string& url) {
    // The search finds where "challenge=" begins and adding its 10 characters keeps the key
    // itself. Everything after it is replaced by 64 letters, so the port stays valid and the
    // redirect still arrives.
    std::string forged = url.substr(0, url.find("challenge=") + 10) + std::string(64, 'a');
    return follow(forged);
  });
  auto r = run(settings(browser));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "failed");
  EXPECT_FALSE(store_.token.has_value());
}

TEST_F(CloudSignIn, StalledRequestIsReadForOneReadLimitThenUsed) {
  Browser browser([](const std::string& url) {
    // The header block lacks its closing blank line, so the listener cannot tell that the request
    // is complete and has to run into the read limit.
    return testing::raw_exchange(testing::port_of(url), "GET /pelory?ticket=echo-stalled HTTP/1.1\r\nHost: x\r\n");
  });
  Settings s = settings(browser);
  s.read_limit = std::chrono::milliseconds(300);
  auto r = run(s);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r.value()["user"]["ticket"], "echo-stalled");
  EXPECT_NE(browser.page().find(kSignedInMessage), std::string::npos);
}

TEST_F(CloudSignIn, OversizedRequestIsCutAtTheBuffer) {
  // 8,192 bytes without a blank line: read no further, the target is what the first line held.
  Browser browser([](const std::string& url) {
    // The request is 20,041 bytes long, well over the buffer, but its first line takes up just 36
    // of them, so the ticket is inside what gets read.
    std::string req = "GET /pelory?ticket=echo-big HTTP/1.1\r\nX: " + std::string(20000, 'a');
    return testing::raw_exchange(testing::port_of(url), req);
  });
  auto r = run(settings(browser));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r.value()["user"]["ticket"], "echo-big");
}

TEST_F(CloudSignIn, CancelWakesTheWait) {
  std::atomic<bool> done{false};
  Browser browser([&](const std::string&) {
    // The script can run before the client has begun to wait, and a cancel fired then is lost.
    // Repeating it every 20 ms makes sure that one lands during the wait.
    while (!done) {
      fire_cloud_cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::string();
  });
  auto r = run(settings(browser));
  // Must come before page(), which joins the thread: the script loops until it sees this flag.
  done = true;
  browser.page();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), core::ErrorKind::Cloud);
  EXPECT_EQ(r.error().display(), "cancelled");
  EXPECT_EQ(raised_, 0);
}

TEST_F(CloudSignIn, CancelBeforeTheWaitHasNoEffectOnIt) {
  fire_cloud_cancel();  // nobody waits: nothing is kept
  Browser browser(follow);
  auto r = run(settings(browser));
  ASSERT_TRUE(r.ok()) << r.error().display();
}

TEST_F(CloudSignIn, TimesOutAndClosesTheListener) {
  std::string url;
  Browser browser([&](const std::string& u) {
    url = u;
    return std::string();
  });
  Settings s = settings(browser);
  s.sign_in_limit = std::chrono::milliseconds(300);
  auto r = run(s);
  // The join comes before url is read, since the script stores it on its own thread.
  browser.page();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "timeout");
  EXPECT_EQ(raised_, 0);
  EXPECT_EQ(testing::http_get(testing::port_of(url), "/pelory?ticket=late"), "<connect failed>");
}

TEST_F(CloudSignIn, FailuresBeforeTheWait) {
  {
    Browser browser(follow);
    bool opened = false;
    Settings s = settings(browser);
    s.open_url = [&](const std::string&, std::function<void(std::string)> done) {
      opened = true;
      done("");
    };
    // The provider name is case-sensitive: the capital G is turned down before any browser is
    // opened.
    auto r = run(s, "Google");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "failed");
    EXPECT_FALSE(opened);
  }
  {
    Browser browser(follow);
    Settings s = settings(browser);
    s.open_url = [](const std::string&, std::function<void(std::string)> done) { done("no handler for https"); };
    auto r = run(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "failed");
  }
}

TEST_F(CloudSignIn, RedemptionThatCannotReachTheServiceIsOffline) {
  Browser browser([](const std::string& url) { return testing::http_get(testing::port_of(url), "/pelory?ticket=t1"); });
  // The browser still reaches the loopback listener, but the ticket has to be redeemed at a port
  // where nothing is expected to listen. The window is raised all the same, because that does not
  // wait for the redemption.
  auto r = run(settings(browser, "https://127.0.0.1:" + std::to_string(test::free_port())));
  browser.page();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "offline");
  EXPECT_EQ(raised_, 1);
}

}  // namespace
}  // namespace pelory::cloud
