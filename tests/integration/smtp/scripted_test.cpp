// What a real server will not do: refusals at every step, a refused recipient among accepted ones, a dropped
// connection after the data, bytes injected around STARTTLS, a refused NOOP.
#include <gtest/gtest.h>

#include "common.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::smtp {
namespace {

using namespace testing;
using namespace test::script;

// The client introduces itself with its address as a literal in brackets, and the scripts match
// this line exactly.
const std::string kEhlo = "EHLO [127.0.0.1]";

// Greeting, EHLO offering AUTH PLAIN, AUTH accepted.
test::Script signed_in(test::Script then) {
  // The server offers PLAIN and LOGIN together and then expects PLAIN, so scripts built on this
  // also require the client to prefer PLAIN.
  test::Script s = {send("220 fake ESMTP\r\n"), expect(kEhlo), send("250-fake\r\n250 AUTH PLAIN LOGIN\r\n"),
                    expect_match("AUTH PLAIN .+"), send("235 2.7.0 ok\r\n")};
  s.insert(s.end(), then.begin(), then.end());
  return s;
}

// Runs the connection test: connect, sign in, NOOP, QUIT. Scripts for it must provide an answer to
// each of these steps, or end where the client is expected to give up.
core::Status run_test(const test::ScriptedServer& server, Security security = Security::None) {
  return test::run_coro([&]() { return test_smtp_transport(config(server.port(), security), quick()); });
}

// The transport is built in one run and used in a second, so the caller gets the answer of send()
// itself: the final reply, or the first refusal.
core::Result<Reply> run_send(const test::ScriptedServer& server, const BuiltMessage& built) {
  auto t = test::run_coro([&]() { return build_smtp_transport(config(server.port(), Security::None), quick()); });
  return test::run_coro([&]() { return t.value().send(built); });
}

// The client still says QUIT after the refusal, and the script waits for it before it answers 221.
TEST(SmtpScripted, RefusedNoopIsARejectedTest) {
  test::ScriptedServer server(signed_in({expect("NOOP"), send("502 no\r\n"), expect("QUIT"), send("221 bye\r\n")}));
  auto st = run_test(server);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "smtp: server rejected test connection");
  EXPECT_EQ(server.wait(), "");
}

// A positive reply is not enough: 251 leads to the same error as the 502 above, while the scripts
// that pass answer NOOP with 250.
TEST(SmtpScripted, OtherPositiveNoopIsAlsoRejected) {
  test::ScriptedServer server(signed_in({expect("NOOP"), send("251 hm\r\n"), expect("QUIT"), send("221 bye\r\n")}));
  auto st = run_test(server);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "smtp: server rejected test connection");
}

// NOOP has already succeeded when the server closes instead of answering QUIT, yet the test as a
// whole must report a network error.
TEST(SmtpScripted, FailedQuitFailsTheTest) {
  test::ScriptedServer server(signed_in({expect("NOOP"), send("250 ok\r\n"), expect("QUIT"), close()}));
  auto st = run_test(server);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display().rfind("smtp: test: network error", 0), 0u) << st.error().display();
}

TEST(SmtpScripted, RefusalAtEachStepOfASend) {
  auto m = small_message();
  m.to = {"bob@example.test", "nobody@example.test"};
  auto built = build_message(m);
  ASSERT_TRUE(built.ok());
  // The expected wire bytes are stuffed, because the text of small_message has lines that start
  // with a dot; the built bytes themselves would not match.
  const std::string data = stuffed(built.value().bytes());
  const std::vector<test::ScriptStep> mail = {expect("MAIL FROM:<alice@example.test>"), send("250 ok\r\n")};
  // Each prefix ends with a command that has no answer yet, so a case adds the refusal as the next
  // step. For example, upto(2) stops after the RCPT for nobody, and the 550 pushed after it
  // refuses that recipient while bob was accepted.
  auto upto = [&](int n) {  // the steps of a send up to step n (0: MAIL, 1: first RCPT, 2: second, 3: DATA)
    test::Script s = {expect("MAIL FROM:<alice@example.test>")};
    if (n == 0) return s;
    s.push_back(send("250 ok\r\n"));
    s.push_back(expect("RCPT TO:<bob@example.test>"));
    if (n == 1) return s;
    s.push_back(send("250 ok\r\n"));
    s.push_back(expect("RCPT TO:<nobody@example.test>"));
    if (n == 2) return s;
    s.push_back(send("250 ok\r\n"));
    s.push_back(expect("DATA"));
    if (n == 3) return s;
    // Reached with n = 4: the server accepts DATA and takes the whole message, so the next step is
    // the final reply or a dropped connection.
    s.push_back(send("354 go\r\n"));
    s.push_back(expect_bytes(data));
    return s;
  };
  // text is matched against the start of the error. A 4xx code shows as transient and a 5xx code
  // as permanent, and the lines of a multi-line reply are joined with a newline: "552-too big" and
  // "552 really" become "too big\nreally".
  struct Case {
    const char* name;
    test::Script script;
    std::string text;
  } cases[] = {
      {"greeting", {send("421 4.3.2 busy\r\n"), expect_close()}, "transient error (421): 4.3.2 busy"},
      {"ehlo", {send("220 hi\r\n"), expect(kEhlo), send("550 go away\r\n"), expect_close()},
       "permanent error (550): go away"},
      {"auth",
       {send("220 hi\r\n"), expect(kEhlo), send("250-x\r\n250 AUTH PLAIN\r\n"), expect_match("AUTH PLAIN .+"),
        send("535 5.7.8 bad credentials\r\n"), expect_close()},
       "permanent error (535): 5.7.8 bad credentials"},
      {"mail", signed_in([&] { auto s = upto(0); s.push_back(send("451 4.3.0 later\r\n")); return s; }()),
       "transient error (451): 4.3.0 later"},
      {"second recipient",
       signed_in([&] { auto s = upto(2); s.push_back(send("550 5.1.1 <nobody@example.test>: no such user\r\n")); return s; }()),
       "permanent error (550): 5.1.1 <nobody@example.test>: no such user"},
      {"data", signed_in([&] { auto s = upto(3); s.push_back(send("554 no data\r\n")); return s; }()),
       "permanent error (554): no data"},
      {"final",
       signed_in([&] { auto s = upto(4); s.push_back(send("552-too big\r\n552 really\r\n")); return s; }()),
       "permanent error (552): too big\nreally"},
      {"dropped after data", signed_in([&] { auto s = upto(4); s.push_back(close()); return s; }()),
       "network error: "},
  };
  // c is a non-const reference because the loop extends its script: after a refusal the server
  // waits for the client to close.
  for (auto& c : cases) {
    c.script.push_back(expect_close());
    test::ScriptedServer server(c.script);
    auto out = run_send(server, built.value());
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().text().rfind(c.text, 0), 0u) << c.name << ": " << out.error().text();
    // A refused recipient stops the send: the data never goes out.
    if (std::string(c.name) == "second recipient") {
      // The first recipient had been accepted, so a client willing to deliver to just some of the
      // recipients would have gone on to DATA here.
      EXPECT_EQ(server.received().find("DATA"), std::string::npos);
    }
  }
}

TEST(SmtpScripted, AcceptedSendAnswersTheFinalReply) {
  auto built = build_message(small_message());
  ASSERT_TRUE(built.ok());
  test::ScriptedServer server(signed_in({expect("MAIL FROM:<alice@example.test>"), send("250 ok\r\n"),
                                         expect("RCPT TO:<bob@example.test>"), send("250 ok\r\n"), expect("DATA"),
                                         send("354 go\r\n"), expect_bytes(stuffed(built.value().bytes())),
                                         send("250-2.0.0 queued as X1\r\n250 more\r\n"), expect("QUIT"),
                                         send("221 bye\r\n"), expect_close()}));
  auto out = run_send(server, built.value());
  ASSERT_TRUE(out.ok()) << out.error().text();
  // The final reply has two lines; first_line() gives the first without its code and separator.
  EXPECT_EQ(out->first_line(), "2.0.0 queued as X1");
  EXPECT_EQ(server.wait(), "");
}

TEST(SmtpScripted, BytesInjectedAroundStartTlsAreDropped) {
  // The 220 and a false EHLO answer offering PLAIN go out in one piece, still in clear text. After
  // the TLS handshake the server offers only LOGIN. A client that kept the leftover bytes would
  // take them as the answer to its second EHLO and choose PLAIN, and the expected AUTH LOGIN would
  // never arrive.
  test::ScriptedServer server({send("220 hi\r\n"), expect(kEhlo), send("250-x\r\n250 STARTTLS\r\n"),
                               expect("STARTTLS"), send("220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n"),
                               start_tls(), expect(kEhlo), send("250-x\r\n250 AUTH LOGIN\r\n"), expect("AUTH LOGIN"),
                               send("334 VXNlcm5hbWU6\r\n"), expect("YWxpY2VAZXhhbXBsZS50ZXN0"),
                               send("334 UGFzc3dvcmQ6\r\n"), expect("YWxpY2VwYXNz"), send("235 ok\r\n"),
                               expect("NOOP"), send("250 ok\r\n"), expect("QUIT"), send("221 bye\r\n")});
  auto st = run_test(server, Security::StartTls);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().display());
  EXPECT_EQ(server.wait(), "");
}

TEST(SmtpScripted, StartTlsNotOfferedNeverSendsThePassword) {
  // AUTH PLAIN is offered, so signing in without encryption would be possible. The client has to
  // stop after EHLO, and the received bytes must hold no AUTH command.
  test::ScriptedServer server({send("220 hi\r\n"), expect(kEhlo), send("250-x\r\n250 AUTH PLAIN\r\n"), expect_close()});
  auto st = run_test(server, Security::StartTls);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "smtp: test: internal client error: STARTTLS is not supported on this server");
  EXPECT_EQ(server.received().find("AUTH"), std::string::npos);
}

TEST(SmtpScripted, AuthenticationEdgeCases) {
  // Here text is the complete display, not a prefix. In all three cases the client gives up by
  // itself: the server sends no refusal, only offers or challenges that cannot lead to a sign-in.
  struct Case {
    const char* name;
    test::Script script;
    std::string text;
  } cases[] = {
      {"no mechanism", {send("220 hi\r\n"), expect(kEhlo), send("250-x\r\n250 AUTH CRAM-MD5\r\n"), expect_close()},
       "smtp: test: internal client error: No compatible authentication mechanism was found"},
      {"odd challenge",
       {send("220 hi\r\n"), expect(kEhlo), send("250-x\r\n250 AUTH LOGIN\r\n"), expect("AUTH LOGIN"),
        send("334 TG9naW4/\r\n"), expect_close()},
       "smtp: test: internal client error: Unrecognized challenge"},
      {"endless challenges",
       [] {
         test::Script s = {send("220 hi\r\n"), expect(kEhlo), send("250-x\r\n250 AUTH LOGIN\r\n"), expect("AUTH LOGIN")};
         // Eleven rounds add a challenge and its answer each. The pop_back() below removes the
         // eleventh answer, so the client answers ten challenges and must close the connection on
         // receiving the eleventh.
         for (int i = 0; i < 11; ++i) {
           s.push_back(send("334 VXNlcm5hbWU6\r\n"));
           s.push_back(expect("YWxpY2VAZXhhbXBsZS50ZXN0"));
         }
         s.pop_back();
         s.push_back(expect_close());
         return s;
       }(),
       "smtp: test: response error: Unexpected number of challenges"},
  };
  for (auto& c : cases) {
    test::ScriptedServer server(c.script);
    auto st = run_test(server);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().display(), c.text) << c.name;
    EXPECT_EQ(server.wait(), "") << c.name;
  }
}

TEST(SmtpScripted, SilentServerHitsTheReplyLimit) {
  test::ScriptedServer server({stall()});
  auto settings = quick();
  // The server accepts the connection but never greets. Lowering the reply limit from quick()'s 5
  // s to 300 ms keeps the test short, and the expiry shows up as a network error.
  settings.reply = std::chrono::milliseconds(300);
  auto st = test::run_coro([&]() { return test_smtp_transport(config(server.port(), Security::None), settings); });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display().rfind("smtp: test: network error", 0), 0u) << st.error().display();
}

}  // namespace
}  // namespace pelory::smtp
