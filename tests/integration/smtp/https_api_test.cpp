// Resend and one-click unsubscribe against a local HTTPS server (api_server.py) trusting the test CA.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>

#include "servers/common/process.h"
#include "send/senders.h"
#include "servers/coro.h"
#include "servers/sent_copies.h"
#include "smtp/commands.h"
#include "smtp/resend.h"
#include "smtp/unsubscribe.h"

namespace pelory::smtp {
namespace {

// The trailing slash lets file names be appended directly.
const std::string kTls = std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/tls/";

// Runs the HTTPS server as a child process and reads back what it received. The two sides share
// only the log file: the child writes one JSON object per line, and requests() parses the lines.
class ApiServer {
 public:
  // dir_ is created first because both the request log and the server's own log live in it. The
  // port is known only once the start helper returns, so url() and named_url() build their
  // addresses on demand.
  ApiServer() : dir_("pelory-smtp-api") {
    log_ = dir_.path() / "requests.jsonl";
    auto started = test::start_https_stand_in(PELORY_TEST_API_SERVER, {"--log", log_.string()},
                                              dir_.path() / "server.log", "the HTTPS test server", kTls + "server.crt",
                                              kTls + "server.key");
    port_ = started.port;
    child_ = std::move(started.child);
  }
  // The child is stopped in the destructor's body, before any member is destroyed, so the
  // temporary directory is still there while the server shuts down.
  ~ApiServer() { child_.stop(SIGTERM, std::chrono::seconds(2)); }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // The unsubscribe refuses loopback literals, so its tests name the server.
  std::string named_url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
  std::uint16_t port() const { return port_; }

  // Reads the log from the beginning on each call and returns a fresh vector in the order of the
  // log, so back() is the latest request. A log that cannot be opened gives an empty vector. The
  // count covers the whole suite, so tests compare it with a count taken earlier.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream f(log_);
    std::string line;
    while (std::getline(f, line))
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  // Members are destroyed in reverse order, so child_ goes before dir_; keep the directory
  // declared first.
  test::TempDir dir_;
  std::filesystem::path log_;
  std::uint16_t port_ = 0;
  test::Child child_;
};

class HttpsApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ApiServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The scenario becomes the first part of the path and so picks the server's answer: "ok" gives
  // an origin ending in /ok, and a send then posts to /ok/emails. The test CA has to be named
  // because the server's certificate is signed by it.
  ResendSettings resend(const std::string& scenario) const {
    ResendSettings s;
    s.origin = server_->url("/" + scenario);
    s.ca_file = kTls + "ca.crt";
    return s;
  }
  UnsubscribeSettings unsub() const {
    UnsubscribeSettings s;
    s.ca_file = kTls + "ca.crt";
    return s;
  }
  static ApiServer* server_;
};
ApiServer* HttpsApiTest::server_ = nullptr;

// The quotes in the subject make the request body depend on correct JSON escaping.
OutgoingMessage message() {
  OutgoingMessage m;
  m.from = "Alice <alice@example.test>";
  m.to = {"bob@example.test"};
  m.subject = "Say \"hi\"";
  m.text = "hello";
  return m;
}

TEST_F(HttpsApiTest, ResendSendPostsTheMessageWithTheKey) {
  std::size_t before = server_->requests().size();
  auto r = test::run_coro([&]() { return send::resend_send("re_key_1", message(), std::nullopt, std::nullopt, resend("ok")); });
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(send_result_json(r.value()).dump(), R"({"messageId":"email-123"})");
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), before + 1);
  // The reference stays valid because reqs is a named vector; a reference into the temporary
  // returned by requests() would dangle.
  const auto& q = reqs.back();
  EXPECT_EQ(q["method"], "POST");
  EXPECT_EQ(q["path"], "/ok/emails");
  EXPECT_EQ(q["headers"]["authorization"], "Bearer re_key_1");
  EXPECT_EQ(q["headers"]["content-type"], "application/json");
  // count() looks for the header without adding it. Neither a user agent nor, when no key is
  // given, an idempotency key may be sent.
  EXPECT_EQ(q["headers"].count("user-agent"), 0u);
  EXPECT_EQ(q["headers"].count("idempotency-key"), 0u);
  // The body is parsed before the comparison, so key order and spacing do not matter, but an extra
  // or missing field does.
  EXPECT_EQ(nlohmann::json::parse(q["body"].get<std::string>()),
            nlohmann::json::parse(R"({"from":"Alice <alice@example.test>","to":["bob@example.test"],
                                      "subject":"Say \"hi\"","text":"hello"})"));
}

// A queued message names every attempt with one key, so a retry after a lost answer is taken only once.
TEST_F(HttpsApiTest, ResendSendCarriesTheIdempotencyKey) {
  std::size_t before = server_->requests().size();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = test::run_coro(
        [&]() { return send::resend_send("k", message(), std::nullopt, std::string("outbox-7-a1b2"), resend("ok")); });
    ASSERT_TRUE(r.ok()) << r.error().display();
  }
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), before + 2);
  // Both attempts are found by their offset from before, as earlier tests have left their own
  // requests in the log.
  EXPECT_EQ(reqs[before]["headers"]["idempotency-key"], "outbox-7-a1b2");
  EXPECT_EQ(reqs[before + 1]["headers"]["idempotency-key"], "outbox-7-a1b2");

  // A key that would break the header line never reaches the wire.
  for (const std::string& key : std::vector<std::string>{"k\r\nX-Evil: 1", ""}) {
    auto r = test::run_coro([&]() { return send::resend_send("k", message(), std::nullopt, key, resend("ok")); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "http: the idempotency key is empty or holds a control character");
  }
  // Still before + 2: neither of the two refused keys caused a request. An empty key is an error,
  // unlike std::nullopt, which just leaves the header out.
  EXPECT_EQ(server_->requests().size(), before + 2);
}

// One table covers success and failure: text is compared with the result's JSON or with the
// error's display, depending on how the call ended, and ok is checked separately. The status line
// is part of the error, and a code without a known name, such as 599, gets a placeholder.
TEST_F(HttpsApiTest, ResendAnswers) {
  struct Case {
    const char* scenario;
    bool ok;
    std::string text;  // the error's display, or the SendResult JSON
  } cases[] = {
      {"unauth", false,
       R"(resend: 401 Unauthorized: {"statusCode":401,"message":"API key is invalid","name":"validation_error"})"},
      {"html", false, "resend: 502 Bad Gateway: <html><body>Bad gateway</body></html>"},
      {"odd", false, "resend: 599 <unknown status code>: odd"},
      // Accepted by the API although its answer cannot be read: sent, without an id.
      {"broken", true, R"({"messageId":null})"},
      {"noid", true, R"({"messageId":null})"},
  };
  for (const auto& c : cases) {
    auto r = test::run_coro([&]() { return send::resend_send("k", message(), std::nullopt, std::nullopt, resend(c.scenario)); });
    EXPECT_EQ(r.ok(), c.ok) << c.scenario;
    EXPECT_EQ(r.ok() ? send_result_json(r.value()).dump() : r.error().display(), c.text) << c.scenario;
  }
  // Nobody listening: the client's sending error.
  ResendSettings gone = resend("ok");
  // The origin names a port taken from free_port(), where no server was started, so the call fails
  // while connecting. The error names the full address, with /emails added to the origin.
  gone.origin = "https://127.0.0.1:" + std::to_string(test::free_port());
  auto r = test::run_coro([&]() { return send::resend_send("k", message(), std::nullopt, std::nullopt, gone); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "http: error sending request for url (" + gone.origin + "/emails)");
}

TEST_F(HttpsApiTest, KeyWithControlCharactersIsRefusedBeforeSending) {
  std::size_t before = server_->requests().size();
  // The second key needs the explicit length 4: built from a plain literal, the string would end
  // at the NUL and become "re", which holds no control character. The tab shows that the rule is
  // not limited to line breaks.
  for (const std::string& key : std::vector<std::string>{"re_1\r\nX-Evil: 1", std::string("re\0x", 4), "re\tx"}) {
    auto r = test::run_coro([&]() { return resend_list_templates(key, resend("ok")); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "http: the API key holds a control character");
  }
  EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(HttpsApiTest, SentCopyFailureOfResendIsAWarning) {
  auto m = message();
  // The attachment's content is not valid Base64. The request still carries it exactly as given,
  // which the last check of this test confirms, so a problem in making the copy cannot change what
  // the API receives.
  m.attachments.push_back({"a.bin", "", std::nullopt, "!!not base64", std::nullopt});
  SaveToSent save{ImapConfig{"127.0.0.1", 1, "u", "p", Security::Ssl}, "Sent"};
  auto r = test::run_coro([&]() -> asio::awaitable<core::Result<SendResult>> {
    auto sent = co_await send::resend_send("k", m, save, std::nullopt, resend("ok"));
    // Waits for the background copy before the coroutine ends. The answer is already held in sent,
    // and the failed copy does not alter it.
    co_await pelory::test::sent_copies_settled();
    co_return sent;
  });
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(send_result_json(r.value()).dump(), R"({"messageId":"email-123"})");
  auto body = nlohmann::json::parse(server_->requests().back()["body"].get<std::string>());
  EXPECT_EQ(body["attachments"][0]["content"], "!!not base64");
}

TEST_F(HttpsApiTest, TemplateSendAndList) {
  auto r = test::run_coro([&]() {
    // nullptr becomes a JSON null, so the body holds "variables":null and does not lose the key.
    return resend_send_template("k", "t1", "a@example.test", {"b@example.test"}, nullptr, resend("ok"));
  });
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(send_result_json(r.value()).dump(), R"({"messageId":"email-123"})");
  auto body = nlohmann::json::parse(server_->requests().back()["body"].get<std::string>());
  EXPECT_EQ(body, nlohmann::json::parse(R"({"from":"a@example.test","to":["b@example.test"],"template_id":"t1","variables":null})"));

  auto list = test::run_coro([&]() { return resend_list_templates("k", resend("ok")); });
  ASSERT_TRUE(list.ok()) << list.error().display();
  // A template without a subject keeps the key with null, as the second entry shows.
  EXPECT_EQ(templates_json(list.value()).dump(),
            R"([{"id":"t1","name":"Welcome","subject":"Hi there"},{"id":"t2","name":"Bare","subject":null}])");
  EXPECT_EQ(server_->requests().back()["method"], "GET");

  auto empty = test::run_coro([&]() { return resend_list_templates("k", resend("empty")); });
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(templates_json(empty.value()).dump(), "[]");

  // An unreadable answer is an error here, although a send in the same scenario succeeds: a send
  // has already been accepted and lacks only its id, while a list without its content has nothing
  // to return.
  auto broken = test::run_coro([&]() { return resend_list_templates("k", resend("broken")); });
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().display(), "http: error decoding response body");
  auto refused = test::run_coro([&]() { return resend_list_templates("k", resend("html")); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "resend: 502 Bad Gateway: <html><body>Bad gateway</body></html>");
}

TEST_F(HttpsApiTest, CallsEndAtTheirTimeLimit) {
  // The stand-in answers with success only after 4 s: each call must give up at its own limit first.
  ResendSettings stalled = resend("stall/ok");
  // 300 ms is far below the server's delay of 4 s, so a call that ignored its limit would come
  // back with success and fail the check that follows.
  stalled.total_timeout = std::chrono::milliseconds(300);
  auto sent = test::run_coro([&]() { return send::resend_send("k", message(), std::nullopt, std::nullopt, stalled); });
  ASSERT_FALSE(sent.ok()) << "a stalled API must not hold the send until it answers";
  EXPECT_EQ(sent.error().display(), "http: error sending request for url (" + server_->url("/stall/ok/emails") + ")");

  UnsubscribeSettings quick = unsub();
  quick.total_timeout = std::chrono::milliseconds(300);
  auto unsubscribed =
      test::run_coro([&]() { return unsubscribe_one_click(server_->named_url("/stall/unsub/ok"), quick); });
  ASSERT_FALSE(unsubscribed.ok()) << "a stalled address must not hold the unsubscribe until it answers";
  const std::string prefix = "http: request to " + server_->named_url("/stall/unsub/ok") + " failed: Operation timed out";
  // Only the beginning is compared, because the text after "Operation timed out" is left open; the
  // display is printed in full if the check fails.
  EXPECT_EQ(unsubscribed.error().display().substr(0, prefix.size()), prefix) << unsubscribed.error().display();
}

TEST_F(HttpsApiTest, UnsubscribeOneClick) {
  auto ok = test::run_coro([&]() { return unsubscribe_one_click(server_->named_url("/unsub/ok"), unsub()); });
  EXPECT_TRUE(ok.ok()) << (ok.ok() ? "" : ok.error().display());
  // auto copies the element, which matters here: the vector returned by requests() is gone at the
  // end of this statement.
  auto q = server_->requests().back();
  EXPECT_EQ(q["method"], "POST");
  EXPECT_EQ(q["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(q["body"], "List-Unsubscribe=One-Click");
  EXPECT_EQ(q["headers"].count("user-agent"), 0u);

  // The redirect leads to another https address and is followed, so the last request in the log is
  // the one for the target and not the first one.
  auto redirected = test::run_coro([&]() { return unsubscribe_one_click(server_->named_url("/unsub/to-https"), unsub()); });
  EXPECT_TRUE(redirected.ok()) << (redirected.ok() ? "" : redirected.error().display());
  EXPECT_EQ(server_->requests().back()["path"], "/unsub/ok");

  // A literal loopback address is refused before a byte goes out, as the first address or as a redirect.
  std::size_t asked = server_->requests().size();
  auto literal = test::run_coro([&]() { return unsubscribe_one_click(server_->url("/unsub/ok"), unsub()); });
  ASSERT_FALSE(literal.ok());
  EXPECT_EQ(literal.error().display(),
            "http: refusing an unsubscribe address on this computer or a private network (127.0.0.1)");
  EXPECT_EQ(server_->requests().size(), asked);
  auto via = test::run_coro([&]() { return unsubscribe_one_click(server_->named_url("/unsub/to-loopback"), unsub()); });
  ASSERT_FALSE(via.ok());
  EXPECT_EQ(via.error().display(),
            "http: refusing an unsubscribe address on this computer or a private network (127.0.0.1)");
  // Exactly one more: the first address was asked and answered with the redirect, but the loopback
  // target was refused before it was contacted. The last path in the log confirms this.
  EXPECT_EQ(server_->requests().size(), asked + 1);
  EXPECT_EQ(server_->requests().back()["path"], "/unsub/to-loopback");

  // The server's answer is quoted after the status. An empty body leaves the text ending in a
  // colon and a space, and a long one is cut: the expected text for /unsub/big keeps 1024
  // characters and adds an ellipsis.
  struct Case {
    std::string url;
    std::string text;
  } cases[] = {
      {server_->named_url("/unsub/bad"), "config: unsubscribe one-click: 400 Bad Request: invalid token"},
      {server_->named_url("/unsub/empty"), "config: unsubscribe one-click: 500 Internal Server Error: "},
      {server_->named_url("/unsub/big"), "config: unsubscribe one-click: 400 Bad Request: " + std::string(1024, 'x') + "…"},
  };
  for (const auto& c : cases) {
    auto r = test::run_coro([&]() { return unsubscribe_one_click(c.url, unsub()); });
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().display(), c.text);
  }

  std::size_t before = server_->requests().size();
  // The host and port are those of the running server and only the scheme differs, so the refusal
  // comes from the scheme. The unchanged count shows that nothing was sent.
  auto plain = test::run_coro([&]() {
    return unsubscribe_one_click("http://localhost:" + std::to_string(server_->port()) + "/unsub/ok", unsub());
  });
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().display().rfind("http: refusing a URL that is not https", 0), 0u) << plain.error().display();
  EXPECT_EQ(server_->requests().size(), before);

  // The https rule also holds for a redirect's target. The check searches the whole display, since
  // the phrase need not stand at its start.
  auto to_http = test::run_coro([&]() { return unsubscribe_one_click(server_->named_url("/unsub/to-http"), unsub()); });
  ASSERT_FALSE(to_http.ok());
  EXPECT_NE(to_http.error().display().find("not https"), std::string::npos) << to_http.error().display();

  auto not_url = test::run_coro([&]() { return unsubscribe_one_click("not a url", unsub()); });
  ASSERT_FALSE(not_url.ok());
  // Only the kind of the error is fixed for a string that cannot be read as a URL, not its
  // wording.
  EXPECT_EQ(not_url.error().kind(), core::ErrorKind::Http);
}

}  // namespace
}  // namespace pelory::smtp
