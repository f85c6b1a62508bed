// The shared HTTPS client against the local server: trust, limits, redirects, time limit, header checks.
#include "http/client.h"

#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "integration/updater/server.h"
#include "unit/updater/fixtures.h"

namespace pelory::http {
namespace {

namespace fs = std::filesystem;

// Runs the HTTPS client against one local server that the tests share. A test takes a Request from
// request(), changes the fields it is about and passes it to perform(), or to fetch() for the
// coroutine form, then checks the response or the exact error text. Several tests reuse the same
// Request for a second call, so fields set earlier, such as a body limit, still apply there. The
// last test needs no server and checks only the texts of status_error.
class HttpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("pelory-http");
    fs::create_directories(dir_->path() / "www");
    // These 16 bytes are the content length that the callback test expects; change both together.
    test::write_file(dir_->path() / "www" / "hello.txt", "hello over https");
    server_ = new updater::testing::HttpsServer(dir_->path() / "www");
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it serves from.
    delete server_;
    delete dir_;
  }

  // The path is appended as it is and may carry a query. Tests that set the URL themselves pass an
  // empty one. The proxy is off so that the machine's own settings can't divert a request meant
  // for the local server.
  static Request request(const std::string& path) {
    Request r;
    r.url = server_->base() + path;
    r.ca_file = updater::testing::test_ca();
    r.system_proxy = false;
    r.total_timeout = std::chrono::seconds(20);
    return r;
  }
  static std::string base() { return server_->base(); }

  static test::TempDir* dir_;
  static updater::testing::HttpsServer* server_;
};
test::TempDir* HttpClient::dir_ = nullptr;
updater::testing::HttpsServer* HttpClient::server_ = nullptr;

// The server echoes the request as JSON, so the checks look at what really arrived and not at what
// was asked for.
TEST_F(HttpClient, PostsHeadersAndBodyThroughAConnectToMapping) {
  Request r = request("");
  r.url = "https://localhost/echo";  // port 443, mapped to the server's port; the certificate is still checked
  // The first host and port are those of the URL, 443 being the default for https; the second pair
  // is where the connection really goes.
  r.connect_to = {"localhost:443:127.0.0.1:" + std::to_string(server_->port())};
  r.method = "POST";
  r.body = "hello";
  r.headers = {{"X-Test", "value one"}};
  r.user_agent = "PeloryTest/1";
  auto resp = perform(r);
  ASSERT_TRUE(resp.ok()) << resp.error().display();
  EXPECT_EQ(resp->status, 200);
  ASSERT_TRUE(resp->header("content-type"));
  // The same header under two spellings, since the lookup must ignore case.
  EXPECT_EQ(*resp->header("CONTENT-TYPE"), "application/json");
  auto echo = nlohmann::json::parse(resp->body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "hello");
  EXPECT_EQ(echo["headers"]["X-Test"], "value one");
  EXPECT_EQ(echo["headers"]["User-Agent"], "PeloryTest/1");
  // No form type that nobody asked for, and no 100-continue round trip.
  EXPECT_FALSE(echo["headers"].contains("Content-Type"));
  EXPECT_FALSE(echo["headers"].contains("Expect"));
}

TEST_F(HttpClient, AServerOutsideTheTrustedRootsIsRefusedWithoutTheQueryInTheText) {
  Request r = request("/files/hello.txt?token=s3cret");
  // Without the test CA the server's certificate leads to no trusted root, so the request has to
  // fail.
  r.ca_file.clear();
  auto resp = perform(r);
  ASSERT_FALSE(resp.ok());
  const std::string text = resp.error().display();
  // Only the start is compared, because the reason after it may differ between TLS libraries.
  EXPECT_EQ(text.rfind("http: request to " + base() + "/files/hello.txt failed: ", 0), 0u) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

// A line break inside a value would let it add headers of its own. The NUL row gives the string's
// length explicitly, as the constructor would otherwise stop at the NUL.
TEST_F(HttpClient, HeadersWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  struct Case {
    Header header;
    // Empty in the rows that test a header; the last row has a harmless header and a bad user
    // agent instead.
    std::string user_agent;
    std::string text;
  } cases[] = {
      {{"Authorization", "Bearer abc\r\nX-Evil: 1"}, "", "http: header Authorization holds a line break or NUL"},
      {{"X-Test", "a\nb"}, "", "http: header X-Test holds a line break or NUL"},
      {{"X-Test", std::string("a\0b", 3)}, "", "http: header X-Test holds a line break or NUL"},
      {{"X Test", "v"}, "", "http: a header name is not a token"},
      {{"X-Test", "v"}, "Pelory\r\nX-Evil: 1", "http: header User-Agent holds a line break or NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Request r = request("/echo");
    r.headers = {c.header};
    r.user_agent = c.user_agent;
    auto resp = perform(r);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().display(), c.text);
    // Only the first row's value holds "abc"; there it stands for a credential that must not reach
    // an error text.
    EXPECT_EQ(resp.error().display().find("abc"), std::string::npos);  // never the value
  }
}

// The limit works in two ways: a declared length above it is refused by that number, and a body
// without one is stopped once it grows past it.
TEST_F(HttpClient, BodyCapDeclaredAndStreamed) {
  Request r = request("/declare/5000");
  r.max_body = 1000;
  auto declared = perform(r);
  ASSERT_FALSE(declared.ok());
  EXPECT_EQ(declared.error().display(), "http: the response declares 5000 bytes, more than the limit of 1000");

  r.url = base() + "/stream/5000";
  auto streamed = perform(r);
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error().display(), "http: the response body exceeds the limit of 1000 bytes");

  // The same limit of 1000 still applies, and a body of exactly 1000 bytes passes, so the limit is
  // inclusive.
  r.url = base() + "/stream/1000";
  std::vector<std::uint64_t> seen;
  r.on_chunk = [&](std::string_view chunk, std::uint64_t received) {
    // received is the running total with this chunk included. How the body is cut into chunks is
    // not fixed, so only the last value is checked, against 1000.
    seen.push_back(received);
    EXPECT_FALSE(chunk.empty());
    return core::ok_status();
  };
  auto exact = perform(r);
  ASSERT_TRUE(exact.ok()) << exact.error().display();
  // The body is still collected when a chunk callback is set.
  EXPECT_EQ(exact->body, std::string(1000, 'x'));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1000u);
}

// An error returned by the callback comes back unchanged, with its config prefix and not an http
// one.
TEST_F(HttpClient, CallbacksStopTheTransferWithTheirOwnError) {
  Request r = request("/files/hello.txt");
  r.on_head = [](const Head& h) -> core::Status {
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.content_length, 16u);
    return core::AppError::config("refused by the caller");
  };
  auto resp = perform(r);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().display(), "config: refused by the caller");

  // Set before the transfer starts, so the outcome doesn't depend on timing.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  // Cleared so that its own error can't take the place of the cancellation.
  r.on_head = nullptr;
  r.cancel = cancel;
  resp = perform(r);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().display(), "http: request cancelled");
}

TEST_F(HttpClient, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttps) {
  const std::string target = base() + "/files/hello.txt";
  // With max_redirects left alone, the 302 is an ordinary successful answer that the caller can
  // inspect.
  Request r = request("/redirect?to=" + target);
  auto answered = perform(r);
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(answered->status, 302);
  ASSERT_TRUE(answered->header("Location"));
  EXPECT_EQ(*answered->header("location"), target);

  r.max_redirects = 10;
  std::vector<long> heads;
  r.on_head = [&](const Head& h) {
    heads.push_back(h.status);
    return core::ok_status();
  };
  auto followed = perform(r);
  ASSERT_TRUE(followed.ok()) << followed.error().display();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "hello over https");
  EXPECT_EQ(followed->url, target);
  EXPECT_EQ(heads, std::vector<long>{200});  // the redirect's own head is not the answer's

  // A fresh Request, which also drops the on_head callback; max_redirects must therefore be set
  // again.
  r = request("/redirect?to=http://localhost:" + std::to_string(server_->port()) + "/files/hello.txt");
  r.max_redirects = 10;
  auto refused = perform(r);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "http: request to " + base() + "/redirect failed: refusing a redirect to a URL that is not https");

  // Here the very first URL is plain http, which gives a different text from a refused redirect.
  Request plain = request("");
  plain.url = "http://localhost:" + std::to_string(server_->port()) + "/files/hello.txt";
  auto not_https = perform(plain);
  ASSERT_FALSE(not_https.ok());
  EXPECT_EQ(not_https.error().display(), "http: refusing a URL that is not https: " + plain.url);
}

TEST_F(HttpClient, TotalTimeLimitCoversTheBody) {
  Request r = request("/slow");
  // Replaces the 20 seconds from request(). The bound of 10 seconds below is loose enough for a
  // busy machine.
  r.total_timeout = std::chrono::milliseconds(800);
  auto start = std::chrono::steady_clock::now();
  auto resp = perform(r);
  ASSERT_FALSE(resp.ok());
  EXPECT_NE(resp.error().display().find("timed out"), std::string::npos) << resp.error().display();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The test thread only waits on the future, so core::io() has to be run by another thread. The
// lambdas capture locals by reference, which holds because the test waits for the result before it
// returns.
TEST_F(HttpClient, FetchRunsOnThePoolAndResumesTheCoroutine) {
  Request r = request("/files/hello.txt");
  std::thread::id transfer_thread;
  r.on_chunk = [&](std::string_view, std::uint64_t) {
    // The chunk callback runs where the transfer runs, which is how the test learns that thread's
    // id.
    transfer_thread = std::this_thread::get_id();
    return core::ok_status();
  };
  auto done = asio::co_spawn(
      core::io(),
      [&]() -> core::Task<std::pair<std::string, bool>> {
        auto resp = co_await fetch(r);
        // Back on the io_context, not on the pool thread that ran the transfer.
        bool on_home = std::this_thread::get_id() != transfer_thread;
        // On failure the error text takes the body's place, so the comparison below prints the
        // reason.
        co_return std::pair{resp.ok() ? resp->body : resp.error().display(), on_home};
      },
      asio::use_future);
  // A bounded wait, because get() alone would block forever if the coroutine never resumed.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [body, on_home] = done.get();
  EXPECT_EQ(body, "hello over https");
  EXPECT_TRUE(on_home);
}

// The 4xx and 5xx codes get different wording, and the query is cut from the URL. A code without a
// known reason phrase, such as 599, shows the number alone.
TEST(HttpStatusError, Texts) {
  EXPECT_EQ(status_error(404, "https://pelory.app/x?sig=1").display(),
            "http: HTTP status client error (404 Not Found) for url (https://pelory.app/x)");
  EXPECT_EQ(status_error(500, "https://pelory.app/x").display(),
            "http: HTTP status server error (500 Internal Server Error) for url (https://pelory.app/x)");
  EXPECT_EQ(status_error(599, "https://pelory.app/x").display(),
            "http: HTTP status server error (599) for url (https://pelory.app/x)");
}

}  // namespace
}  // namespace pelory::http
