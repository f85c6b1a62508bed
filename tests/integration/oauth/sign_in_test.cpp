// oauth_sign_in with test code playing the browser against the fake provider, and scripted XOAUTH2 mail servers
// for the proof logins.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "fake_provider.h"
#include "imap/session/connect.h"
#include "oauth/signin/sign_in.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"
#include "servers/test_tls.h"

namespace pelory::oauth {
namespace {

using testing::FakeProvider;
using testing::MemoryStore;
using namespace pelory::test::script;

// The browser: runs a script on its own thread with the URL it was handed; keeps what the listener answered.
class Browser {
 public:
  using Script = std::function<std::string(const std::string& url)>;
  explicit Browser(Script script) : script_(std::move(script)) {}
  // A std::thread that is destroyed while joinable ends the process, and the script may still use
  // variables of the test.
  ~Browser() { join(); }
  // The opener captures this object, so the Browser has to outlive any sign-in that uses the
  // settings.
  void attach(SignInSettings& s) {
    s.open_url = [this](const std::string& url, std::function<void(std::string)> done) {
      {
        std::lock_guard g(m_);
        urls_.push_back(url);
      }
      // A sign-in can open the browser twice. The earlier visit is joined first, because assigning
      // to a joinable thread would end the process.
      join();
      // The script waits for an answer of the sign-in's listener, which starts waiting after
      // done() is called. Run here, the script would hold up the very sign-in that has to answer
      // it.
      thread_ = std::thread([this, url] {
        std::string page = script_(url);
        // Locked after the script has run, so urls() can be called during a slow exchange.
        std::lock_guard g(m_);
        pages_.push_back(page);
      });
      done(fail_with_);
    };
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Joins first, so the page of the visit under way is included.
  std::vector<std::string> pages() {
    join();
    std::lock_guard g(m_);
    return pages_;
  }
  // Does not join: a test may ask while a script is still running.
  std::vector<std::string> urls() {
    std::lock_guard g(m_);
    return urls_;
  }
  // Handed to done() as the opener's result. Empty means the browser opened; other text is the
  // reason it did not. Set it before the sign-in starts.
  std::string fail_with_;

 private:
  Script script_;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> urls_, pages_;
};

// Visits the authorization URL at the fake (with a scenario for it) and follows its redirect to the listener.
std::string follow(const std::string& url, const std::string& scenario = "ok") {
  http::Request req;
  req.url = url + "&scenario=" + scenario;
  req.ca_file = testing::tls_dir() + "ca.crt";
  req.system_proxy = false;
  auto r = http::perform(req);
  // Failures come back in angle brackets as if they were the page, so a comparison in the test
  // fails and shows the cause.
  if (!r.ok()) return "<" + r.error().display() + ">";
  const std::string* location = r.value().header("Location");
  if (!location) return "<no redirect>";
  // "http://127.0.0.1:PORT?code=…": the redirect URI has no path, so the browser asks for "/?code=…".
  std::size_t at = location->find_first_of("/?", std::string("http://").size());
  if (at == std::string::npos) return "<odd redirect " + *location + ">";
  std::string target = location->substr(at);
  if (target[0] == '?') target = "/" + target;
  // The port comes from the redirect_uri of the authorization URL, the one the sign-in listens on.
  return testing::http_get(testing::redirect_port(url), target);
}

std::string xoauth2_blob(const std::string& user, const std::string& token) {
  return imap::xoauth2_initial_response(user, token);
}

// Gives a sign-in its settings, a token cache and mail servers to prove against. The fake provider
// is shared by a suite; store, cache and counter are new for each test. Unless a test sets other
// ports, the mail servers stand at port 1 of the loopback address, so a sign-in that gets its
// tokens fails at the first proof.
class SignInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeProvider(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  void SetUp() override { cache_ = std::make_unique<TokenCache>(testing::settings_for(fake_->origin(), store_)); }

  // The result refers to the browser and to this fixture, so it must not outlive them. Tests
  // tighten the limits on the copy they get.
  SignInSettings settings(Browser& browser) {
    SignInSettings s;
    browser.attach(s);
    // Counted, because the window should come forward after a sign-in page of success and stay put
    // after a failure.
    s.raise_main_window = [this] { ++raised_; };
    s.limits.total = std::chrono::seconds(20);
    s.limits.each_read = std::chrono::seconds(5);
    s.smtp.tls = test::test_ca_tls();
    s.smtp.connect = std::chrono::seconds(5);
    s.smtp.reply = std::chrono::seconds(5);
    return s;
  }

  // The sign-in on `cache` (this test's own unless given), proving with a connector that trusts the test CA and
  // takes its tokens from that cache.
  core::Result<SignInResult> run(SignInSettings s, std::string provider = "google",
                                 std::optional<std::string> hint = std::nullopt, TokenCache* cache = nullptr) {
    TokenCache& c = cache ? *cache : *cache_;
    return test::run_coro(
        [&]() -> core::Task<core::Result<SignInResult>> {
          imap::ConnectorOptions o;
          o.session.tls = test::test_ca_tls();
          // Takes tokens from the same cache that holds the pending sign-in; another cache would
          // not know the token being proved.
          o.token = [&c](std::string password, std::string host) -> core::Task<core::Result<std::optional<std::string>>> {
            auto t = c.access_token(std::move(password), std::move(host));
            auto r = co_await std::move(t);
            co_return r;
          };
          // Built inside the coroutine because it needs the executor the sign-in runs on. The
          // settings keep a bare pointer to it, which holds until the co_await below has finished.
          imap::Connector connector(co_await asio::this_coro::executor, o);
          s.connector = &connector;
          auto signing_in = oauth_sign_in(c, s, provider, hint);
          auto r = co_await std::move(signing_in);
          co_return r;
        },
        std::chrono::seconds(60));
  }

  // Lists what the cache holds, which is how tests see whether a pending entry was left behind.
  std::vector<std::string> cache_keys(TokenCache& c) {
    return test::run_coro([&]() -> core::Task<std::vector<std::string>> {
      auto k = c.keys();
      auto r = co_await std::move(k);
      co_return r;
    });
  }

  void point_mail_servers_at(TokenCache& c, std::uint16_t imap_port, std::uint16_t smtp_port, bool starttls = false) {
    // Changes a copy and swaps it in whole, so the providers' other fields stay as they were. It
    // must run before the sign-in that should use the ports.
    Settings s = *c.settings();
    for (OAuthProvider* p : {&s.providers.google, &s.providers.microsoft}) {
      p->imap_port = imap_port;
      p->smtp_port = smtp_port;
      p->smtp_starttls = starttls;
    }
    c.replace_settings(std::move(s));
  }

  static FakeProvider* fake_;
  // Declared before cache_, whose settings hold callbacks into it, so it is destroyed later.
  MemoryStore store_;
  std::unique_ptr<TokenCache> cache_;
  // Atomic, since sign-ins may run on several threads.
  std::atomic<int> raised_{0};
};
FakeProvider* SignInTest::fake_ = nullptr;

// Puts success and failure into one string, so an unexpected success shows up in a failed
// comparison as "ok" and the address.
std::string text(const core::Result<SignInResult>& r) { return r.ok() ? "ok " + r.value().email : r.error().display(); }

TEST_F(SignInTest, UnknownProviderFailsBeforeAnything) {
  Browser browser([](const std::string& url) { return follow(url); });
  // "Google" fails like an unknown name, so the match minds the case; so does an empty name.
  for (const char* p : {"yahoo", "Google", ""}) {
    auto r = run(settings(browser), p);
    EXPECT_EQ(text(r), "Unknown provider.");
    EXPECT_EQ(r.error().kind(), core::ErrorKind::SignIn);
  }
  // No URL was handed over, so the name is checked before the browser is opened.
  EXPECT_TRUE(browser.urls().empty());
}

TEST_F(SignInTest, AFailedOpenerEndsTheSignIn) {
  Browser browser([](const std::string&) { return std::string(); });
  browser.fail_with_ = "no handler for https";
  auto r = run(settings(browser));
  EXPECT_EQ(text(r), "Could not open the browser: no handler for https");
  // The URL is recorded even when opening fails, which gives the port the listener had.
  unsigned port = testing::redirect_port(browser.urls().at(0));
  EXPECT_EQ(testing::http_get(port, "/"), "<connect failed>");  // the listener is gone
}

TEST_F(SignInTest, TheAuthorizationRequestAndTheCodeExchange) {
  // No IMAP server: the sign-in gets as far as its first proof and removes its pending entry again.
  std::string icon, wrong_state, no_state;
  Browser browser([&](const std::string& url) {
    // Three stray requests come before the real one. They get "not found" and leave the listener
    // waiting; a request counts when it carries the right state.
    unsigned port = testing::redirect_port(url);
    icon = testing::http_get(port, "/favicon.ico");
    // 22 characters, as long as the real state, so it is the value and not the length that fails.
    wrong_state = testing::http_get(port, "/?code=stolen&state=" + std::string(22, 'x'));
    no_state = testing::http_get(port, "/?code=stolen");
    return follow(url);
  });
  // The blanks around the address are to be trimmed and its capitals kept, as login_hint shows
  // below.
  auto r = run(settings(browser), "google", std::string("  Ada@Example.test "));
  EXPECT_EQ(text(r).rfind("Google signed you in, but its mail server did not: ", 0), 0u) << text(r);
  EXPECT_EQ(icon, loopback::kNotFoundAnswer);
  EXPECT_EQ(wrong_state, loopback::kNotFoundAnswer);
  EXPECT_EQ(no_state, loopback::kNotFoundAnswer);
  auto pages = browser.pages();
  // Fatal, because pages[0] follows.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], loopback::answer_page(kSignedInMessage));
  // The page and the window belong to the browser's part, which worked although the mail proof
  // then failed.
  EXPECT_EQ(raised_, 1);
  EXPECT_TRUE(cache_keys(*cache_).empty());

  const std::string url = browser.urls().at(0);
  // The redirect URI is percent-encoded, and the prefix ends before the port, which differs from
  // run to run.
  EXPECT_EQ(url.rfind(fake_->origin() + "/authorize?client_id=google-client&redirect_uri=http%3A%2F%2F127.0.0.1%3A", 0), 0u)
      << url;
  EXPECT_EQ(testing::query_value(url, "response_type"), "code");
  EXPECT_EQ(testing::query_value(url, "scope"), cache_->settings()->providers.google.scopes);
  // An S256 challenge is a SHA-256 hash in unpadded base64url: 256 bits at 6 bits a character take
  // 43.
  EXPECT_EQ(testing::query_value(url, "code_challenge").size(), 43u);
  EXPECT_EQ(testing::query_value(url, "code_challenge_method"), "S256");
  EXPECT_EQ(testing::query_value(url, "state").size(), 22u);
  EXPECT_EQ(testing::query_value(url, "access_type"), "offline");
  EXPECT_EQ(testing::query_value(url, "prompt"), "consent select_account");
  EXPECT_EQ(testing::query_value(url, "login_hint"), "Ada@Example.test");

  // The fake answered the exchange only because the verifier matched the challenge; the form is in order.
  auto token_requests = fake_->requests()["token"];
  const auto& last = token_requests.back();
  // The form is logged as [name, value] pairs in the order sent, so [0][1] is the value of
  // grant_type.
  EXPECT_EQ(last["form"][0][1], "authorization_code");
  std::vector<std::string> names;
  for (const auto& pair : last["form"]) names.push_back(pair[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"grant_type", "code", "code_verifier", "redirect_uri", "client_id",
                                             "client_secret"}));
  // Pair 2 is code_verifier; 43 is the shortest length PKCE allows.
  EXPECT_EQ(std::string(last["form"][2][1]).size(), 43u);
  // OAuth wants the same redirect URI in the exchange as in the authorization request, port
  // included.
  EXPECT_EQ(last["form"][3][1], testing::query_value(url, "redirect_uri"));
}

TEST_F(SignInTest, BrowserAnswersThatEndTheWait) {
  struct Row {
    std::string provider;
    std::string query;  // after state=…
    std::string text;
    std::string_view page;
  };
  // MARK stands for provider text that must not reach the page. In the invalid_request row the
  // description decodes to "AADSTS50011: MARK", and the code before the colon is what the message
  // keeps. An empty code counts as no answer.
  const std::vector<Row> rows = {
      {"google", "&error=access_denied&error_description=%3Cb%3EMARK", "cancelled", kCancelledMessage},
      {"google", "&error=server_error&x=MARK", "Google did not sign you in (server_error).", kFailedMessage},
      {"microsoft", "&error=invalid_request&error_description=AADSTS50011%3A+MARK",
       "Microsoft did not sign you in (AADSTS50011).", kFailedMessage},
      {"microsoft", "&code=&x=MARK", "Microsoft did not sign you in (no answer).", kFailedMessage},
  };
  for (const Row& row : rows) {
    // The counter belongs to the fixture and would carry over from the row before.
    raised_ = 0;
    Browser browser([&](const std::string& url) {
      // Sends the true state, so the listener takes the request as its answer and the rest of the
      // query decides the outcome.
      return testing::http_get(testing::redirect_port(url), "/?state=" + testing::query_value(url, "state") + row.query);
    });
    auto r = run(settings(browser), row.provider);
    EXPECT_EQ(text(r), row.text);
    auto pages = browser.pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], loopback::answer_page(row.page));
    EXPECT_EQ(pages[0].find("MARK"), std::string::npos);
    EXPECT_EQ(raised_, 0);
  }
}

TEST_F(SignInTest, MicrosoftRedirectsToLocalhost) {
  Browser browser([&](const std::string& url) { return follow(url); });
  auto r = run(settings(browser), "microsoft", std::string("   "));
  EXPECT_EQ(text(r).rfind("Microsoft signed you in, but its mail server did not: ", 0), 0u) << text(r);
  const std::string url = browser.urls().at(0);
  // The host is localhost here, where the Google request names 127.0.0.1.
  EXPECT_EQ(testing::query_value(url, "redirect_uri").rfind("http://localhost:", 0), 0u);
  EXPECT_EQ(testing::query_value(url, "prompt"), "select_account");
  EXPECT_EQ(url.find("login_hint"), std::string::npos);  // blanks only: no hint
  EXPECT_EQ(url.find("access_type"), std::string::npos);
}

TEST_F(SignInTest, CancelWakesTheWaitingSignIn) {
  std::atomic<bool> opened{false};
  Browser browser([&](const std::string&) {
    opened = true;
    return std::string();
  });
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait starts just after the opener answers; a cancel before it does nothing, so keep firing.
    while (!done) {
      fire_oauth_cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto r = run(settings(browser));
  // Set before join(), or the canceller would keep firing and join() would not return.
  done = true;
  canceller.join();
  EXPECT_EQ(text(r), "cancelled");
  EXPECT_EQ(r.error().kind(), core::ErrorKind::SignIn);
  EXPECT_EQ(raised_, 0);
  // A cancelled sign-in must close its listener as well.
  EXPECT_EQ(testing::http_get(testing::redirect_port(browser.urls().at(0)), "/"), "<connect failed>");
}

TEST_F(SignInTest, OneCancelWakesEverySignInThatWaits) {
  std::atomic<int> opened{0};
  Browser first([&](const std::string&) {
    ++opened;
    return std::string();
  });
  Browser second([&](const std::string&) {
    ++opened;
    return std::string();
  });
  // Empty until the threads fill them; they are read after both joins, so no lock is needed.
  std::optional<core::Result<SignInResult>> a, b;
  std::thread ta([&] { a.emplace(run(settings(first), "google")); });
  std::thread tb([&] { b.emplace(run(settings(second), "microsoft")); });
  while (oauth_cancel_signal().waiting() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Both are waiting by now, so both browsers have been opened, one time each.
  EXPECT_EQ(first.urls().size() + second.urls().size(), 2u);
  // Fired a single time: the loop above has made sure that both are waiting, and a signal before
  // that would be lost.
  fire_oauth_cancel();
  ta.join();
  tb.join();
  EXPECT_EQ(text(*a), "cancelled");
  EXPECT_EQ(text(*b), "cancelled");
}

TEST_F(SignInTest, TimeoutAndTheReadLimit) {
  Browser idle([](const std::string&) { return std::string(); });
  SignInSettings s = settings(idle);
  // The browser does nothing, so the total limit is what ends this wait.
  s.limits.total = std::chrono::milliseconds(300);
  EXPECT_EQ(text(run(s)), "timeout");

  // A request without its blank line is taken as it stands once a read has waited too long.
  Browser stalling([](const std::string& url) {
    // The headers stop after the Host line, without the blank line that ends a request.
    return testing::raw_exchange(testing::redirect_port(url),
                                 "GET /?error=access_denied&state=" + testing::query_value(url, "state") +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                                 std::chrono::milliseconds(0));
  });
  SignInSettings t = settings(stalling);
  // The total stays at 20 s, so the read limit is the one that is reached.
  t.limits.each_read = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(text(run(t)), "cancelled");
  // Shows that the incomplete request was answered after the read limit had run out, not as soon
  // as its first line was in.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(stalling.pages().at(0), loopback::answer_page(kCancelledMessage));
}

TEST_F(SignInTest, ScopeAndTokenChecks) {
  struct Row {
    std::string provider, scenario;
    std::size_t attempts;
    std::string text;  // a prefix
  };
  const std::string no_imap_g = "Google signed you in, but its mail server did not: ";
  const std::string no_imap_m = "Microsoft signed you in, but its mail server did not: ";
  // attempts is how often the browser is opened. For Google a missing scope leads to a second
  // visit: "noscope" fails again, while "noscope-once" goes on to the mail proof. For Microsoft
  // the first answer is final. Rows that end in a mail server error have passed the token checks,
  // as no mail server listens.
  const std::vector<Row> rows = {
      {"google", "noscope", 2, "Pelory needs access to your Gmail. Sign in again and tick the box to allow it."},
      {"google", "noscope-once", 2, no_imap_g},
      {"microsoft", "noscope", 1, "Pelory needs access to your mail. Sign in again and allow it."},
      {"microsoft", "bare", 1, no_imap_m},
      {"google", "noscope-field", 1, no_imap_g},
      {"google", "norefresh", 1, "Google did not give Pelory lasting access. Try again."},
      {"google", "unverified", 1, "Google did not say which account signed in."},
      {"microsoft", "noid", 1, "Microsoft did not say which account signed in."},
      {"microsoft", "refused", 1, "Microsoft sign-in failed (AADSTS7000215)."},
  };
  for (const Row& row : rows) {
    Browser browser([&](const std::string& url) { return follow(url, row.scenario); });
    auto r = run(settings(browser), row.provider);
    // A prefix is enough, since the mail server errors go on with the connection's own text.
    EXPECT_EQ(text(r).rfind(row.text, 0), 0u) << row.scenario << ": " << text(r);
    auto urls = browser.urls();
    EXPECT_EQ(urls.size(), row.attempts) << row.scenario;
    if (urls.size() == 2) {
      // The second visit names the account the first one signed in, and asks for no new consent.
      EXPECT_EQ(testing::query_value(urls[1], "login_hint"), "ada@example.test");
      EXPECT_EQ(urls[1].find("prompt="), std::string::npos);
      // State and challenge must be new for the second visit; those of the first belong to an
      // exchange that is over.
      EXPECT_NE(testing::query_value(urls[0], "state"), testing::query_value(urls[1], "state"));
      EXPECT_NE(testing::query_value(urls[0], "code_challenge"), testing::query_value(urls[1], "code_challenge"));
    }
    // Whatever way the sign-in failed, no pending entry with tokens may stay in the cache.
    EXPECT_TRUE(cache_keys(*cache_).empty()) << row.scenario;
  }
}

// The whole road, with XOAUTH2 servers that check the token the sign-in obtained. The SMTP proof takes its token
// from the process's cache, which only a test-settings build lets a test point at the fake.
class FullSignInTest : public SignInTest {
 protected:
  void SetUp() override {
#ifndef PELORY_OAUTH_TEST_SEAMS
    // Returns from SetUp and keeps the test body from running, so cache_ and the process's
    // settings are not touched.
    GTEST_SKIP() << "needs a build configured with -DPELORY_TEST_SETTINGS=ON";
#else
    SignInTest::SetUp();
    // Done for each test, because the callbacks in these settings point at the store of the
    // current fixture.
    use_process_settings(testing::settings_for(fake_->origin(), store_));
#endif
  }
};

// The IMAP side of a provider: XOAUTH2 with whatever token comes; the test compares it afterwards.
test::Script imap_script() {
  // The client must wait for "+ " before it sends the token, and must log out cleanly. The pattern
  // takes any base64 line, as the token is not known when the script is written.
  return {send("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready\r\n"), expect("A1 AUTHENTICATE XOAUTH2"),
          send("+ \r\n"), expect_match(R"([A-Za-z0-9+/=]+)"), send("A1 OK signed in\r\n"), expect("A2 LOGOUT"),
          send("* BYE\r\nA2 OK bye\r\n"), expect_close()};
}

TEST_F(FullSignInTest, ProvesTheTokenAndHoldsThePendingSignIn) {
  // The process-wide cache, not cache_: it outlives the test and is also what oauth_access_token
  // uses below.
  TokenCache& c = token_cache();
  test::ScriptedServerOptions tls;
  tls.tls_from_start = true;
  test::ScriptedServer imap_server(imap_script(), tls);
  test::ScriptedServer smtp_server({send("220 fake ESMTP\r\n"), expect("EHLO [127.0.0.1]"),
                                    send("250-fake\r\n250 AUTH XOAUTH2\r\n"), expect_match(R"(AUTH XOAUTH2 (\S+))"),
                                    send("235 accepted\r\n"), expect("NOOP"), send("250 ok\r\n"), expect("QUIT"),
                                    send("221 bye\r\n")},
                                   tls);
  // The servers have to exist first, as their ports are known once they listen; the sign-in reads
  // the settings afterwards.
  point_mail_servers_at(c, imap_server.port(), smtp_server.port());

  Browser browser([&](const std::string& url) { return follow(url); });
  // Passes the process's cache, so sign-in, IMAP proof and SMTP proof work on the same pending
  // entry.
  auto r = run(settings(browser), "google", std::string("ada@example.test"), &c);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r.value().email, "ada@example.test");
  EXPECT_EQ(r.value().handle.size(), 22u);
  EXPECT_EQ(sign_in_result_json(r.value()).dump(),
            R"({"handle":")" + r.value().handle + R"(","email":"ada@example.test"})");
  // An empty string means the script was played to its end; otherwise the text says what went
  // wrong.
  EXPECT_EQ(imap_server.wait(), "");
  EXPECT_EQ(smtp_server.wait(), "");
  EXPECT_EQ(raised_, 1);

  // The pending entry holds both tokens; nothing was stored yet.
  auto entry = test::run_coro([&]() -> core::Task<std::optional<TokenCacheEntry>> {
    auto p = c.peek("pending-" + r.value().handle);
    auto e = co_await std::move(p);
    co_return e;
  });
  // Fatal, because the optionals are dereferenced from here on.
  ASSERT_TRUE(entry && entry->refresh_token && entry->access_token);
  EXPECT_EQ(entry->refresh_token->rfind("rt-code-", 0), 0u);
  EXPECT_EQ(entry->access_token->rfind("at-code-", 0), 0u);
  EXPECT_TRUE(store_.items.empty());
  // Both servers were shown that access token, for the address the provider named.
  const std::string blob = xoauth2_blob("ada@example.test", *entry->access_token);
  // The line breaks on both sides make sure that the blob was a whole line of its own.
  EXPECT_NE(imap_server.received().find("\r\n" + blob + "\r\n"), std::string::npos) << imap_server.received();
  EXPECT_NE(smtp_server.received().find("AUTH XOAUTH2 " + blob + "\r\n"), std::string::npos) << smtp_server.received();

  // Kept for account 12: the refresh token is stored and the account logs in with the same access token.
  auto kept = test::run_coro([&]() -> core::Task<core::Status> {
    auto k = c.keep(r.value().handle, 12);
    auto st = co_await std::move(k);
    co_return st;
  });
  ASSERT_TRUE(kept.ok());
  // The key is "oauth." plus the account id, and the value is the refresh token the pending entry
  // held.
  EXPECT_EQ(store_.get("oauth.12"), entry->refresh_token);
  auto login = test::run_coro([&]() -> core::Task<core::Result<std::optional<std::string>>> {
    // The host is given with blanks around it and must still match the provider's IMAP host.
    auto t = oauth_access_token("\x01oauth:google:12", " 127.0.0.1 ");
    auto v = co_await std::move(t);
    co_return v;
  });
  ASSERT_TRUE(login.ok() && login.value());
  // The same access token shows that keep() carried it over to the account and that no refresh was
  // made.
  EXPECT_EQ(*login.value(), *entry->access_token);
}

TEST_F(FullSignInTest, AFailedSmtpProofLeavesNothingBehind) {
  TokenCache& c = token_cache();
  test::ScriptedServerOptions tls;
  tls.tls_from_start = true;
  test::ScriptedServer imap_server(imap_script(), tls);
  test::ScriptedServer smtp_server({send("220 fake ESMTP\r\n"), expect("EHLO [127.0.0.1]"),
                                    send("250-fake\r\n250 AUTH XOAUTH2\r\n"), expect_match(R"(AUTH XOAUTH2 (\S+))"),
                                    send("535 5.7.8 Username and Password not accepted\r\n"), expect_close()},
                                   tls);
  point_mail_servers_at(c, imap_server.port(), smtp_server.port());
  // The process's cache may still hold accounts from an earlier test, so the keys are compared
  // before and after instead of being expected empty.
  auto before = cache_keys(c);

  Browser browser([&](const std::string& url) { return follow(url); });
  auto r = run(settings(browser), "google", std::nullopt, &c);
  EXPECT_EQ(text(r).rfind("Incoming mail works, but sending through Google failed: smtp: ", 0), 0u) << text(r);
  // The IMAP script ran to its end, logout included, although the SMTP login was refused.
  EXPECT_EQ(imap_server.wait(), "");
  EXPECT_EQ(cache_keys(c), before);
}

}  // namespace
}  // namespace pelory::oauth
