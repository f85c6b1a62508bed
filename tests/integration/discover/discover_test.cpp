#include <gtest/gtest.h>

#include <memory>

#include "autoconfig_fixture.h"
#include "discover/commands.h"
#include "discover/discover.h"
#include "dns_responder.h"
#include "ipc/dispatcher.h"
#include "servers/common/process.h"
#include "servers/coro.h"

namespace pelory::discover {
namespace {

using testing::AutoconfigServer;
using testing::DnsResponder;
using nlohmann::json;

// Host and path without a scheme: this is both the key of a route and the form in which the server
// reports a request, so the tests can compare the two directly. Discovery asks this URL before
// kSecond.
const std::string kFirst = "autoconfig.example.test/mail/config-v1.1.xml";
const std::string kSecond = "example.test/.well-known/autoconfig/mail/config-v1.1.xml";

// The text ends in exactly one newline; the body size test cuts off that last character to put its
// padding in front of it.
std::string document(const std::string& servers) {
  return "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider id=\"example.test\">" + servers +
         "</emailProvider></clientConfig>\n";
}
std::string imap_server(const std::string& host) {
  return "<incomingServer type=\"imap\"><hostname>" + host +
         "</hostname><port>993</port><socketType>SSL</socketType><username>%EMAILADDRESS%</username>"
         "<authentication>password-cleartext</authentication></incomingServer>";
}
std::string smtp_server(const std::string& host) {
  return "<outgoingServer type=\"smtp\"><hostname>" + host +
         "</hostname><port>587</port><socketType>STARTTLS</socketType></outgoingServer>";
}
json ok(const std::string& body) { return {{"status", 200}, {"body", body}}; }
json redirect(const std::string& to) { return {{"status", 302}, {"location", to}}; }

// The routes live in the suite's server and stay set from one test to the next, so a test has to
// set its own before it runs discovery, even if that is an empty object.
class Discovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>("pelory-discover");
    server_ = std::make_unique<AutoconfigServer>(
        dir_->path(), std::vector<std::string>{"example.test", "autoconfig.example.test", "elsewhere.test"});
  }
  static void TearDownTestSuite() {
    // The server goes first because it was started on the path of this directory.
    server_.reset();
    dir_.reset();
  }

  // The port of the DNS responder is picked anew for each test, so the settings are built on
  // demand and not kept. The .test names exist only here, so connect_to leads to the local server,
  // and the system proxy is left out so that the machine's own setup can't change a result.
  DiscoverySettings settings() const {
    DiscoverySettings s;
    s.dns.server = dns_.address();
    s.ca_file = std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/tls/ca.crt";
    s.connect_to = {server_->connect_to()};
    s.system_proxy = false;
    return s;
  }

  // The lambda holds domain and s by reference. That works because run_coro returns the result
  // itself, so the coroutine has ended before these parameters go away.
  DiscoveryResult discover(const std::string& domain, DiscoverySettings s) {
    return test::run_coro([&]() -> core::Task<DiscoveryResult> {
      auto r = co_await discover_mail_settings(domain, s);
      co_return r;
    });
  }
  DiscoveryResult discover(const std::string& domain) { return discover(domain, settings()); }

  ServerPair autoconfig(const json& routes) {
    server_->set_routes(routes);
    return discover("example.test").autoconfig;
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::unique_ptr<AutoconfigServer> server_;
  // A member, not a static: GoogleTest builds a new fixture object per test, so each starts with
  // no records and no recorded questions.
  DnsResponder dns_;
};

TEST_F(Discovery, FirstUrlWithAServerWinsAndTheSecondIsNotAsked) {
  auto pair = autoconfig({{kFirst, ok(document(imap_server("imap.example.test") + smtp_server("smtp.example.test")))},
                          {kSecond, ok(document(imap_server("other.example.test")))}});
  // The user name keeps its placeholder as written in the document; nothing is filled in at this
  // stage. The outgoing server's XML has no username element, hence the nullopt below.
  EXPECT_EQ(pair.imap, (DiscoveredServer{"imap.example.test", 993, "ssl", "%EMAILADDRESS%"}));
  EXPECT_EQ(pair.smtp, (DiscoveredServer{"smtp.example.test", 587, "starttls", std::nullopt}));
  EXPECT_EQ(server_->requests(), std::vector<std::string>{kFirst});
}

TEST_F(Discovery, AnAutoconfigHostWithACertificateOfAnotherCaIsNotBelieved) {
  server_->set_routes({{kFirst, ok(document(imap_server("imap.example.test")))}});
  DiscoverySettings s = settings();
  s.ca_file = std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/tls/other-ca.crt";
  EXPECT_EQ(discover("example.test", s).autoconfig.imap, std::nullopt);
  EXPECT_TRUE(server_->requests().empty());  // the handshake failed before any request
}

TEST_F(Discovery, OnlyAnOutgoingServerStillCountsAsADocument) {
  auto pair = autoconfig({{kFirst, ok(document(smtp_server("smtp.example.test")))},
                          {kSecond, ok(document(imap_server("imap.example.test")))}});
  // The IMAP server of the second document must not be merged in: one usable server of either kind
  // ends the search, and the missing half stays empty.
  EXPECT_EQ(pair.imap, std::nullopt);
  EXPECT_EQ(pair.smtp, (DiscoveredServer{"smtp.example.test", 587, "starttls", std::nullopt}));
  EXPECT_EQ(server_->requests(), std::vector<std::string>{kFirst});
}

TEST_F(Discovery, FailuresOfTheFirstUrlFallThroughToTheSecond) {
  struct Case {
    std::string name;
    json first;
  };
  // The server error and not UTF-8 cases carry an otherwise usable document, so only the status or
  // the encoding can be what rules it out. A null stands for no route at all.
  const std::vector<Case> cases = {
      {"missing", nullptr},
      {"server error", {{"status", 500}, {"body", document(imap_server("imap.example.test"))}}},
      {"no usable server", ok(document("<incomingServer type=\"pop3\"><hostname>pop.example.test</hostname>"
                                       "<port>995</port><socketType>SSL</socketType></incomingServer>"))},
      {"not a document", ok("<html>parked domain</html>")},
      {"not UTF-8", {{"status", 200}, {"body", document(imap_server("imap.example.test")) + "\u00e9"}, {"latin1", true}}},
      {"redirect to http", redirect("http://example.test/plain.xml")},
      {"three redirects", redirect("https://elsewhere.test/r1")},
  };
  for (const auto& c : cases) {
    // Each target that must not be used answers with a usable document under its own host name, so
    // following one redirect too many, or one to http, would show up as third or plain in place of
    // wellknown.
    json routes = {{kSecond, ok(document(imap_server("wellknown.example.test")))},
                   {"elsewhere.test/r1", redirect("https://elsewhere.test/r2")},
                   {"elsewhere.test/r2", redirect("https://elsewhere.test/r3")},
                   {"elsewhere.test/r3", ok(document(imap_server("third.example.test")))},
                   {"example.test/plain.xml", ok(document(imap_server("plain.example.test")))}};
    if (!c.first.is_null()) routes[kFirst] = c.first;
    auto pair = autoconfig(routes);
    ASSERT_TRUE(pair.imap) << c.name;
    EXPECT_EQ(pair.imap->host, "wellknown.example.test") << c.name;
    auto asked = server_->requests();
    ASSERT_FALSE(asked.empty()) << c.name;
    EXPECT_EQ(asked.front(), kFirst) << c.name;
    EXPECT_EQ(asked.back(), kSecond) << c.name;
    // The exact list holds this case's requests alone, although the earlier cases used the same
    // server, so it relies on set_routes starting a new request log.
    if (c.name == "three redirects") {
      // r3 is never requested: the chain stops after two redirects.
      EXPECT_EQ(asked, (std::vector<std::string>{kFirst, "elsewhere.test/r1", "elsewhere.test/r2", kSecond}));
    }
  }
}

TEST_F(Discovery, TwoHttpsRedirectsAreFollowed) {
  auto pair = autoconfig({{kFirst, redirect("https://elsewhere.test/r1")},
                          {"elsewhere.test/r1", redirect("https://elsewhere.test/r2")},
                          {"elsewhere.test/r2", ok(document(imap_server("moved.example.test")))},
                          {kSecond, ok(document(imap_server("wellknown.example.test")))}});
  ASSERT_TRUE(pair.imap);
  EXPECT_EQ(pair.imap->host, "moved.example.test");
  // The other side of the limit in the three redirects case: two redirects make three requests,
  // and since the last one yields a server, kSecond is not asked.
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{kFirst, "elsewhere.test/r1", "elsewhere.test/r2"}));
}

TEST_F(Discovery, BodyCapOf64KiB) {
  // A document padded with a comment to exactly n bytes.
  auto sized = [](std::size_t n) {
    std::string doc = document(imap_server("big.example.test"));
    // The 7 is the comment's own markup, 4 characters to open and 3 to close. One character of the
    // document is taken off and a newline put back, so the total is (size - 1) + 7 + (n - size -
    // 7) + 1 = n.
    std::string pad = "<!--" + std::string(n - doc.size() - 7, 'x') + "-->";
    std::string out = doc.substr(0, doc.size() - 1) + pad + "\n";
    EXPECT_EQ(out.size(), n);
    return out;
  };
  const json second = ok(document(imap_server("wellknown.example.test")));
  // A chunked body announces no length, so the cap has to hold for the bytes received and not just
  // for the Content-Length header. In both forms 65536 bytes pass and 65537 count as a failure of
  // that URL.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    json exact = ok(sized(65536));
    exact["chunked"] = chunked;
    auto pair = autoconfig({{kFirst, exact}, {kSecond, second}});
    ASSERT_TRUE(pair.imap);
    EXPECT_EQ(pair.imap->host, "big.example.test");

    json over = ok(sized(65537));
    over["chunked"] = chunked;
    pair = autoconfig({{kFirst, over}, {kSecond, second}});
    ASSERT_TRUE(pair.imap);
    EXPECT_EQ(pair.imap->host, "wellknown.example.test");
  }
}

TEST_F(Discovery, ARequestThatStallsTimesOutAndTheNextUrlIsTried) {
  DiscoverySettings s = settings();
  s.request_timeout = std::chrono::milliseconds(1000);
  json stalled = ok(document(imap_server("slow.example.test")));
  // The stall must outlast the request timeout of 1000 ms set above, or the first document would
  // win. The second URL still gets its answer, so the time lost on the first isn't held against
  // it.
  stalled["stall"] = 4;
  server_->set_routes({{kFirst, stalled}, {kSecond, ok(document(imap_server("wellknown.example.test")))}});
  auto pair = discover("example.test", s).autoconfig;
  ASSERT_TRUE(pair.imap);
  EXPECT_EQ(pair.imap->host, "wellknown.example.test");
}

TEST_F(Discovery, NothingAnywhereGivesAnEmptyPair) {
  EXPECT_EQ(autoconfig(json::object()), ServerPair{});
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{kFirst, kSecond}));
}

TEST_F(Discovery, MxInPreferenceOrderAndSrvFallbacks) {
  using namespace testing;
  server_->set_routes(json::object());
  // The records arrive out of order with an A record among them. The result is sorted by
  // preference, the A record is dropped, and the two of preference 10 keep the order of the
  // answer, so mx10b comes before mx10a.
  dns_.answer("example.test", 15,
              {mx(20, "mx20.example.test"), a_record(), mx(10, "mx10b.example.test"), mx(10, "mx10a.example.test")});
  // No usable _imaps record: "." means no service, port 0 is refused; then _imap is asked.
  dns_.answer("_imaps._tcp.example.test", 33, {srv(0, 0, 993, "."), srv(5, 0, 0, "imap0.example.test")});
  dns_.answer("_imap._tcp.example.test", 33,
              {srv(20, 0, 143, "late.example.test"), srv(10, 0, 143, "Imap.Example.Test"),
               srv(10, 0, 1143, "second.example.test")});
  dns_.answer("_submissions._tcp.example.test", 33, {srv(0, 0, 465, "smtp.example.test")});
  dns_.answer("_submission._tcp.example.test", 33, {srv(0, 0, 587, "never.example.test")});

  DiscoveryResult r = discover("example.test");
  EXPECT_EQ(r.mx, (std::vector<std::string>{"mx10b.example.test", "mx10a.example.test", "mx20.example.test"}));
  // Priority 10 beats 20, and of the two records with 10 and equal weight the first in the answer
  // is taken. Its host comes back in lower case. The security follows from the service asked:
  // _imap gives starttls, _submissions gives ssl.
  EXPECT_EQ(r.srv.imap, (DiscoveredServer{"imap.example.test", 143, "starttls", std::nullopt}));
  EXPECT_EQ(r.srv.smtp, (DiscoveredServer{"smtp.example.test", 465, "ssl", std::nullopt}));
  // The five questions in order; _submission is not asked once _submissions answered.
  EXPECT_EQ(dns_.questions(), (std::vector<std::pair<std::string, std::uint16_t>>{
                                  {"example.test", 15},
                                  {"_imaps._tcp.example.test", 33},
                                  {"_imap._tcp.example.test", 33},
                                  {"_submissions._tcp.example.test", 33}}));
}

TEST_F(Discovery, NoRecordsGiveAnEmptyListAndNullServers) {
  server_->set_routes(json::object());
  DiscoveryResult r = discover("example.test");
  EXPECT_TRUE(r.mx.empty());
  EXPECT_EQ(r.srv, ServerPair{});
  // With nothing found no fallback is skipped: one MX question, then _imaps, _imap, _submissions
  // and _submission.
  EXPECT_EQ(dns_.questions().size(), 5u);
}

class DiscoverCommand : public Discovery {
 protected:
  std::string run(json args) {
    ipc::Registry registry;
    register_discover_commands(registry, settings());
    const ipc::CommandSpec* spec = registry.find("discover_mail_settings");
    EXPECT_TRUE(spec && spec->runs_on == ipc::RunsOn::Task && spec->keys == std::vector<std::string>{"domain"});
    // EXPECT_TRUE doesn't leave the function, and ASSERT can't be used in one that returns a
    // string, so a missing command needs this return before spec is used.
    if (!spec) return {};
    ipc::Answer answer = test::run_coro([&]() -> core::Task<ipc::Answer> {
      auto a = co_await spec->task(ipc::Args("discover_mail_settings", std::move(args)));
      co_return a;
    });
    EXPECT_TRUE(answer.ok());
    return answer.value_text();
  }
};

TEST_F(DiscoverCommand, TrimsLowersAndDropsTheTrailingDot) {
  using namespace testing;
  server_->set_routes({{kFirst, ok(document(smtp_server("SMTP.example.test")))}});
  dns_.answer("example.test", 15, {mx(10, "mx.example.test")});
  dns_.answer("_imaps._tcp.example.test", 33, {srv(0, 0, 993, "imap.example.test")});
  // Comparing the whole text pins the order of the keys and the explicit nulls for whatever wasn't
  // found, and shows that the host of the document was put in lower case.
  EXPECT_EQ(run({{"domain", "  Example.TEST. "}}),
            R"({"mx":["mx.example.test"],)"
            R"("autoconfig":{"imap":null,"smtp":{"host":"smtp.example.test","port":587,"security":"starttls","username":null}},)"
            R"("srv":{"imap":{"host":"imap.example.test","port":993,"security":"ssl","username":null},"smtp":null}})");
  EXPECT_EQ(dns_.questions().front(), (std::pair<std::string, std::uint16_t>{"example.test", 15}));
  EXPECT_EQ(server_->requests().front(), kFirst);
}

TEST_F(DiscoverCommand, ADomainFailingTheCheckAnswersEmptyWithoutAnyLookup) {
  server_->set_routes({{"localhost/.well-known/autoconfig/mail/config-v1.1.xml", ok(document(imap_server("x.test")))}});
  const std::string empty = R"({"mx":[],"autoconfig":{"imap":null,"smtp":null},"srv":{"imap":null,"smtp":null}})";
  // In turn: a single label, an empty label, a leading hyphen, an underscore, nothing at all, and
  // a label of 250 characters where DNS allows 63. The route for localhost set above would give a
  // server if that name were looked up.
  for (const std::string& domain : std::vector<std::string>{"localhost", "example..test", "-example.test", "exa_mple.test", "",
                                   std::string(250, 'a') + ".test"}) {
    EXPECT_EQ(run({{"domain", domain}}), empty) << domain;
  }
  EXPECT_TRUE(dns_.questions().empty());
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace pelory::discover
