// The IMAP client against scripted servers, for what a real server will not do: refusals with and without a
// response code, dropped connections, stalls, bytes injected around STARTTLS, PREAUTH in the clear, listings that
// end with NO, and the XOAUTH2 exchange. Each row states the exact client lines the server expects.
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "imap/commands.h"
#include "imap/ops/messages.h"
#include "core/run_elsewhere.h"
#include "imap_test_support.h"
#include "net/token_source.h"
#include "oauth/token.h"
#include "scripted_support.h"
#include "servers/common/process.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::imap {
namespace {

using namespace test::scripted;
using test::tls_server;

// Plays the client against servers that follow a fixed list of steps, and checks the lines sent,
// the error texts and the number of sign-ins. Each test starts its own server, runs the client
// side as one coroutine and, in nearly all of them, then expects an empty string from
// server.wait(), meaning the script was followed. Where a server has several scripts, each
// connection takes the next one. Tags start at A1 on every connection, so an expected tag also
// pins how many commands went before it there. Within a test the calls build on each other,
// through the throttle or the pooled session, and cannot be reordered.
const std::string kStatus2 = R"(A2 STATUS "INBOX" (UNSEEN MESSAGES UIDVALIDITY))";
// The same question as the third command of a connection. A repeat on a new connection is A2
// again, so the choice between the two constants tells a reused session from a fresh one.
const std::string kStatus3 = R"(A3 STATUS "INBOX" (UNSEEN MESSAGES UIDVALIDITY))";
// The untagged data has to come before the tagged completion, which ends the command. The counts
// are 5 in total and 2 unseen.
std::string status_answer(const std::string& tag) { return "* STATUS INBOX (MESSAGES 5 UNSEEN 2)\r\n" + tag + " OK done\r\n"; }

// The number becomes the second digit of the hour, so header(2) is dated 12:00 and a larger number
// is a later message. It works for 0 to 9; a 10 would give the hour 110.
std::string header(int i) {
  return "Subject: Message " + std::to_string(i) + "\r\nDate: Tue, 1 Jul 2025 1" + std::to_string(i) +
         ":00:00 +0000\r\n\r\n";
}
// The literal's length must count every byte of the header, line ends included, so the header is
// built first: header(1) has 60 bytes and is announced as {60}. INTERNALDATE is the same for all
// items, so only the Date header can put them in order.
std::string fetch_item(int seq, int uid) {
  std::string h = header(seq);
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
         " FLAGS (\\Seen) INTERNALDATE \"01-Jul-2025 10:00:00 +0000\" RFC822.HEADER {" + std::to_string(h.size()) +
         "}\r\n" + h + ")\r\n";
}

// ---- sign-in -----------------------------------------------------------------------------------------------------

TEST(ScriptedSignIn, LoginGoesFirstAndQuotesItsArguments) {
  // The greeting is held back until LOGIN has arrived, so a client that waited for it first would
  // leave both sides waiting. Greeting and completion then come in one piece and must be told
  // apart. The password p\a"ss goes out with a backslash before its backslash and before its
  // quote.
  ScriptedServer server(
      {expect(R"(A1 LOGIN "u\"ser" "p\\a\"ss")"), send("* OK ready\r\n" + std::string("A1 OK done\r\n")),
       expect("A2 LOGOUT"), send("* BYE logging out\r\nA2 OK bye\r\n"), expect_close()},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto st = co_await test_imap_connection(c.connector, config_for(server, Security::Ssl, "u\"ser", "p\\a\"ss"));
    EXPECT_TRUE(st.ok()) << st.error().display();
    EXPECT_EQ(c.tap->lines(), (std::vector<std::string>{"A1 LOGIN ***", "A2 LOGOUT"}));
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.server_name(), "");  // no SNI for an IP literal
}

TEST(ScriptedSignIn, LineBreakInThePasswordIsRefusedBeforeAnythingIsSent) {
  ScriptedServer server({stall()}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    // Sent as it stands, the line break would end the LOGIN line and the server would read the
    // rest as a command of its own. The error names the validation step, and the empty received()
    // below shows that not even a partial line went out.
    auto st = co_await test_imap_connection(c.connector, config_for(server, Security::Ssl, "u", "p\nA9 LOGOUT"));
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().display(), "imap: login: validate: quoted string holds a line break or NUL");
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.received(), "");
}

TEST(ScriptedSignIn, RefusedLoginsBlockTheKeyThenTheHost) {
  // One script for each connection that may happen. The four calls below need only two, because
  // the second and the fourth are turned away by the throttle before they connect.
  ScriptedServer server(
      {{expect(kLogin), send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), expect_close()},
       {expect(R"(A1 LOGIN "u" "other")"), send("A1 NO Nope\r\n"), expect_close()}},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto first = co_await list_folders(c.pool, config_for(server));
    CO_ASSERT(!first.ok());
    EXPECT_EQ(first.error().display(), "imap: login: no response: [AUTHENTICATIONFAILED] Authentication failed.");
    // Same credentials, other spelling of user and host: blocked without a connection.
    auto again = co_await list_folders(c.pool, config_for(server, Security::Ssl, " U ", "p"));
    CO_ASSERT(!again.ok());
    EXPECT_EQ(again.error().display(), "imap: login: password refused; trying again in 30 min");
    // Another password is another key; a refusal without a response code counts the same.
    auto other = co_await list_folders(c.pool, config_for(server, Security::Ssl, "u", "other"));
    CO_ASSERT(!other.ok());
    EXPECT_EQ(other.error().display(), "imap: login: no response: Nope");
    // Two keys refused within ten minutes: the whole host waits.
    auto third = co_await list_folders(c.pool, config_for(server, Security::Ssl, "u", "third"));
    CO_ASSERT(!third.ok());
    EXPECT_EQ(third.error().display(), "imap: login: 127.0.0.1 turned down several sign-ins; trying again in 30 min");
    // Two refused passwords leave the count at 1, so it does not go up with every single refusal.
    EXPECT_EQ(c.throttle.strikes("127.0.0.1"), std::optional<std::uint32_t>(1));
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.connections(), 2u);
}

// The forged line carries tag A2, the one the LOGIN will use, and reaches the client before the
// handshake starts. If bytes read in the clear survived into the TLS session, that OK would
// complete the LOGIN. The genuine answer is NO, so the error below proves that the early bytes
// were dropped.
TEST(ScriptedSignIn, InjectedBytesAfterStartTlsAreDiscarded) {
  // A forged LOGIN completion sent in the clear behind the STARTTLS answer must never count under TLS.
  ScriptedServer server({expect("A1 STARTTLS"),
                         send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\nA1 OK Begin TLS\r\n"
                              "A2 OK [CAPABILITY IMAP4rev1] forged\r\n"),
                         start_tls(), expect(R"(A2 LOGIN "u" "p")"),
                         send("A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), expect_close()});
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto st = co_await test_imap_connection(c.connector, config_for(server, Security::StartTls));
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().display(), "imap: login: no response: [AUTHENTICATIONFAILED] Authentication failed.");
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedSignIn, StartTlsGoesOutBeforeTheGreetingAndWorksWhenTheServerGreetsFirst) {
  // Here the greeting is sent before STARTTLS is expected; the test above covers the opposite
  // order. The tag count runs on across the handshake, so LOGIN is A2 and LOGOUT is A3.
  ScriptedServer server({send("* OK ready\r\n"), expect("A1 STARTTLS"), send("A1 OK Begin TLS\r\n"), start_tls(),
                         expect(R"(A2 LOGIN "u" "p")"), send("A2 OK done\r\n"), expect("A3 LOGOUT"),
                         send("* BYE bye\r\n"), close()});
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    ImapConfig cfg = config_for(server, Security::StartTls);
    cfg.host = "localhost";
    auto st = co_await test_imap_connection(c.connector, cfg);
    // A BYE followed by the end of the connection is a LOGOUT all the same.
    EXPECT_TRUE(st.ok()) << st.error().display();
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.server_name(), "localhost");
}

TEST(ScriptedSignIn, PreauthInTheClearIsRefused) {
  // PREAUTH says the session is already signed in, and IMAP allows STARTTLS only before sign-in,
  // so taking the greeting at its word would mean going on without TLS. The client has sent
  // STARTTLS by the time it reads the greeting, which is why the script still answers it. No
  // handshake and no LOGIN may follow, only the close.
  ScriptedServer server({send("* PREAUTH welcome\r\n"), expect("A1 STARTTLS"), send("A1 OK Begin TLS\r\n"),
                         expect_close()});
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto st = co_await test_imap_connection(c.connector, config_for(server, Security::StartTls));
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().display(), "imap: starttls: refused a PREAUTH greeting on a connection without TLS");
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedSignIn, StartTlsRefusedOrCut) {
  // Neither outcome may lead to a LOGIN in the clear: after BAD the script accepts nothing but the
  // end of the connection. The two texts keep a server that answered apart from one that went
  // away.
  ScriptedServer server({{expect("A1 STARTTLS"), send("A1 BAD not now\r\n"), expect_close()},
                         {expect("A1 STARTTLS"), close()}});
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto bad = co_await test_imap_connection(c.connector, config_for(server, Security::StartTls));
    CO_ASSERT(!bad.ok());
    EXPECT_EQ(bad.error().display(), "imap: starttls: bad response: not now");
    auto cut = co_await test_imap_connection(c.connector, config_for(server, Security::StartTls));
    CO_ASSERT(!cut.ok());
    EXPECT_EQ(cut.error().display(), "imap: starttls: connection lost");
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedSignIn, SilentServersRunIntoTheSignInLimit) {
  ScriptedServer server({{stall()}, {expect(kLogin), stall()}}, tls_server());
  // A second server is needed because TLS from the first byte is an option of the whole server,
  // and the STARTTLS case has to begin without it.
  ScriptedServer plain({expect("A1 STARTTLS"), stall()});
  run_coro([&]() -> asio::awaitable<void> {
    ImapLimits limits = quick_limits();
    // Three calls run into this limit one after the other, so the test waits about 0.9 s instead
    // of the 30 s that the 10 s of quick_limits would take. It is one limit for the whole sign-in:
    // silence after STARTTLS is reported with the same text as silence after LOGIN.
    limits.sign_in = 300ms;
    Client c(co_await asio::this_coro::executor, limits);
    ImapConfig cfg = config_for(server);
    cfg.host = "LocalHost";  // the text names the host as configured
    auto a = co_await test_imap_connection(c.connector, cfg);
    CO_ASSERT(!a.ok());
    EXPECT_EQ(a.error().display(), "imap: login: no answer from LocalHost in time");
    auto b = co_await test_imap_connection(c.connector, config_for(server));
    CO_ASSERT(!b.ok());
    EXPECT_EQ(b.error().display(), "imap: login: no answer from 127.0.0.1 in time");
    auto d = co_await test_imap_connection(c.connector, config_for(plain, Security::StartTls));
    CO_ASSERT(!d.ok());
    EXPECT_EQ(d.error().display(), "imap: login: no answer from 127.0.0.1 in time");
    // A time-out is no refusal: it opens the host's gate and blocks nothing.
    EXPECT_TRUE(c.throttle.gate_open("127.0.0.1"));
    EXPECT_TRUE(c.throttle.check("127.0.0.1", throttle_key(config_for(server)), false).ok());
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(plain.wait(), "");
}

TEST(ScriptedSignIn, CertificateProblemsFailTheHandshake) {
  ScriptedServerOptions wrong = tls_server();
  wrong.cert = ServerCert::wrong_name;
  // The client has to hang up when verification fails, so the script allows no command, least of
  // all a LOGIN with the password in it.
  ScriptedServer wrong_name({expect_close()}, wrong);
  ScriptedServerOptions other = tls_server();
  other.cert = ServerCert::other_ca;
  ScriptedServer other_ca({expect_close()}, other);
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto a = co_await test_imap_connection(c.connector, config_for(wrong_name));
    CO_ASSERT(!a.ok());
    // rfind with position 0 tests for a prefix. What follows it is left open, and the whole text
    // is printed if the check fails.
    EXPECT_EQ(a.error().display().rfind("imap: tls handshake: certificate verify failed", 0), 0u)
        << a.error().display();
    auto b = co_await test_imap_connection(c.connector, config_for(other_ca));
    CO_ASSERT(!b.ok());
    EXPECT_EQ(b.error().display().rfind("imap: tls handshake: certificate verify failed", 0), 0u)
        << b.error().display();
  });
  // The results are not compared here, because these connections end inside the handshake; what
  // counts is the client's error above.
  wrong_name.wait();
  other_ca.wait();
}

TEST(ScriptedSignIn, PlainImapIsRefusedWithoutTrafficUnlessTheKeyIsBlocked) {
  ScriptedServer server({expect_close()});
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto none = co_await list_folders(c.pool, config_for(server, Security::None));
    CO_ASSERT(!none.ok());
    EXPECT_EQ(none.error().display(), "config: Plain IMAP is not supported — choose SSL or STARTTLS");
    EXPECT_EQ(none.error().kind(), core::ErrorKind::Config);
    EXPECT_TRUE(c.throttle.gate_open("127.0.0.1"));  // recorded as an outcome that is no refusal
    // A blocked key shows the block instead.
    ImapConfig cfg = config_for(server, Security::None);
    // The refusal is written straight into the throttle, so no server has to turn down a LOGIN
    // first. The call below uses the same unsupported configuration as the one above yet gets the
    // other text, which shows that the block is checked before the security setting.
    c.throttle.record("127.0.0.1", throttle_key(cfg), cfg.host, SignInOutcome::RefusedLogin);
    auto blocked = co_await list_folders(c.pool, cfg);
    CO_ASSERT(!blocked.ok());
    EXPECT_EQ(blocked.error().display(), "imap: login: password refused; trying again in 30 min");
  });
  EXPECT_EQ(server.connections(), 0u);
}

TEST(ScriptedSignIn, ConnectionRefusedIsAnIoError) {
  // No server is started on this port, so the connection attempt is refused at once. The error
  // begins with "io:" and not "imap:", since the IMAP exchange never began.
  const std::uint16_t port = pelory::test::free_port();
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    // Named: g++ 12 frees a braced temporary written as a coroutine's argument inside co_await twice.
    ImapConfig cfg{"127.0.0.1", port, "u", "p", Security::Ssl};
    auto st = co_await test_imap_connection(c.connector, cfg);
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().display(), "io: Connection refused");
  });
}

// ---- XOAUTH2 -----------------------------------------------------------------------------------------------------

TokenSource fixed_token(std::string token) {
  // The token is captured by value, but a coroutine lambda reads its captures from the lambda
  // object and not from its own frame, so the TokenSource must outlive each call. Here the
  // client's connector holds it. Both arguments are ignored, and the token returned makes the
  // session authenticate with XOAUTH2 although config_for supplies an ordinary password.
  return [token](std::string, std::string) -> core::Task<core::Result<std::optional<std::string>>> {
    co_return std::optional<std::string>(token);
  };
}

// Built from config_for's default user and the token "tok" used below; changing either one changes
// this line.
const std::string kBlob = "dXNlcj11AWF1dGg9QmVhcmVyIHRvawEB";  // user=u ^A auth=Bearer tok ^A ^A

TEST(ScriptedXoauth2, ReadsTheGreetingThenAuthenticates) {
  // With a token the greeting is read before anything is sent, unlike with LOGIN. The blob then
  // waits for the server's "+" and goes out as a line of its own, not as an argument of
  // AUTHENTICATE.
  ScriptedServer server({send("* OK ready\r\n"), expect("A1 AUTHENTICATE XOAUTH2"), send("+ \r\n"), expect(kBlob),
                         send("A1 OK done\r\n"), expect("A2 LOGOUT"), send("* BYE\r\nA2 OK bye\r\n"),
                         expect_close()},
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor, quick_limits(), std::make_shared<test::RecordingTap>(),
             fixed_token("tok"));
    auto st = co_await test_imap_connection(c.connector, config_for(server));
    EXPECT_TRUE(st.ok()) << st.error().display();
    // The blob's line has no tag and holds the token, so the tap gets only the stars for it.
    EXPECT_EQ(c.tap->lines(), (std::vector<std::string>{"A1 AUTHENTICATE XOAUTH2", "***", "A2 LOGOUT"}));
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedXoauth2, ErrorContinuationGetsAnEmptyLine) {
  // A server that rejects the token sends its details as another "+" and then waits for the
  // client. The tagged NO comes only after the empty line, so a client that did not answer would
  // wait until its time limit. The "(provider)" in the error tells this refusal from that of a
  // LOGIN.
  ScriptedServer server({send("* OK ready\r\n"), expect("A1 AUTHENTICATE XOAUTH2"), send("+ \r\n"), expect(kBlob),
                         send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), expect(""),
                         send("A1 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n"), expect_close()},
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor, quick_limits(), std::make_shared<test::RecordingTap>(),
             fixed_token("tok"));
    auto st = co_await test_imap_connection(c.connector, config_for(server));
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().display(), "imap: login (provider): no response: [AUTHENTICATIONFAILED] Invalid credentials");
    // Not a refused LOGIN: nothing is blocked.
    EXPECT_TRUE(c.throttle.check("127.0.0.1", throttle_key(config_for(server)), false).ok());
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedXoauth2, GreetingFailures) {
  // The token matters here: it makes the client wait for the greeting before it sends a command,
  // so a server that hangs up at once is reported at the greeting and not at the login.
  ScriptedServer server({close()}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor, quick_limits(), std::make_shared<test::RecordingTap>(),
             fixed_token("tok"));
    auto st = co_await test_imap_connection(c.connector, config_for(server));
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().display(), "imap: greeting: connection closed");
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedXoauth2, MarkerForAnotherHostFailsAfterTheHandshakeWithoutAnyCommand) {
  ScriptedServer server({expect_close()}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    // This sets state of the whole program and stays set for the tests that run after it. They are
    // not affected, because a password without a marker yields no token and is sent with LOGIN.
    net::set_token_source(oauth::oauth_access_token);  // as start-up wires it
    Client c(co_await asio::this_coro::executor);  // the program's token source
    auto st = co_await test_imap_connection(c.connector, config_for(server, Security::Ssl, "u", "\x01oauth:google:7"));
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().display(), "This account signs in with Google, so it only connects to Google's servers.");
    EXPECT_EQ(st.error().kind(), core::ErrorKind::SignIn);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.received(), "");
}

// ---- commands ----------------------------------------------------------------------------------------------------

TEST(ScriptedCommands, ListEndingWithNoIsAnError) {
  // The first listing delivers a folder before its NO, and that folder must not be returned as if
  // the list were complete. The second mixes a name sent as a literal, an unrelated EXISTS between
  // two entries and a name with escaped quotes. Its tag A3 shows that the refusal did not cost the
  // session.
  ScriptedServer server({expect(kLogin), send(kLoginOk), expect(R"(A2 LIST "" *)"),
                         send("* LIST (\\HasNoChildren) \"/\" INBOX\r\nA2 NO [UNAVAILABLE] Backend down\r\n"),
                         expect(R"(A3 LIST "" *)"),
                         send("* LIST (\\noselect \\X-Odd) NIL {5}\r\nHello\r\n* 4 EXISTS\r\n"
                              "* LIST () \"/\" \"a \\\"b\\\"\"\r\nA3 OK done\r\n"),
                         stall()},
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto cut = co_await list_folders(c.pool, config_for(server));
    CO_ASSERT(!cut.ok());
    EXPECT_EQ(cut.error().display(), "imap: list: no response: [UNAVAILABLE] Backend down");
    auto full = co_await list_folders(c.pool, config_for(server));  // a refusal is not repeated; the session stays
    CO_ASSERT_MSG(full.ok(), full.error().display());
    CO_ASSERT(full->size() == 2u);
    EXPECT_EQ((*full)[0].name, "Hello");
    // A NIL delimiter means the server has no hierarchy there; it stays empty and becomes null in
    // the JSON below.
    EXPECT_EQ((*full)[0].delimiter, std::nullopt);
    // A known flag takes its usual spelling whatever case the server used, while an unknown one is
    // kept as sent.
    EXPECT_EQ((*full)[0].flags, (std::vector<std::string>{"\\NoSelect", "\\X-Odd"}));
    EXPECT_EQ((*full)[1].name, "a \"b\"");
    EXPECT_EQ((*full)[1].path, "a \"b\"");
    EXPECT_EQ(parser::dump_json(folders_json(*full)), R"([{"name":"Hello","path":"Hello","delimiter":null,"flags":["\\NoSelect","\\X-Odd"]},{"name":"a \"b\"","path":"a \"b\"","delimiter":"/","flags":[]}])");
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedCommands, StatusMatchesTheMailboxByteForByte) {
  ScriptedServer server({expect(kLogin), send(kLoginOk), expect(R"(A2 STATUS "INBOX" (UNSEEN MESSAGES UIDVALIDITY))"),
                         send("* STATUS inbox (MESSAGES 9 UNSEEN 4)\r\nA2 OK done\r\n"),
                         expect(R"(A3 STATUS "INBOX" (UNSEEN MESSAGES UIDVALIDITY))"),
                         send("* STATUS INBOX (MESSAGES 9 RECENT 1 UIDVALIDITY 77)\r\nA3 OK done\r\n"),
                         expect(R"(A4 STATUS "INBOX" (UNSEEN MESSAGES UIDVALIDITY))"), send("A4 BAD [CLIENTBUG] no\r\n"), stall()},
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto other_case = co_await folder_status(c.pool, config_for(server), "INBOX");
    CO_ASSERT(other_case.ok());
    // The answer named "inbox", so its 9 and 4 are passed over. The command still succeeded, which
    // leaves zeros and no uidValidity member at all.
    EXPECT_EQ(parser::dump_json(folder_status_json(*other_case)), R"({"unseen":0,"total":0})");
    auto no_unseen = co_await folder_status(c.pool, config_for(server), "INBOX");
    CO_ASSERT(no_unseen.ok());
    // A count the server leaves out reads as 0, and RECENT, which was not asked for, is ignored.
    EXPECT_EQ(parser::dump_json(folder_status_json(*no_unseen)), R"({"unseen":0,"total":9,"uidValidity":77})");
    auto bad = co_await folder_status(c.pool, config_for(server), "INBOX");
    CO_ASSERT(!bad.ok());
    EXPECT_EQ(bad.error().display(), "imap: status INBOX: bad response: [CLIENTBUG] no");
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedCommands, FetchKeepsWhatArrivedBeforeNoButNotBeforeBad) {
  const std::string select = R"(A2 SELECT "INBOX")";
  auto selected = [](const std::string& tag) {
    return "* 3 EXISTS\r\n* 0 RECENT\r\n" + tag + " OK [READ-WRITE] Select completed.\r\n";
  };
  const std::string fetch = "A3 FETCH 1:3 (UID FLAGS INTERNALDATE RFC822.HEADER)";
  // Three rounds on one session, each a SELECT followed by a FETCH. NO after two whole items keeps
  // both, BAD after one item discards it, and an item whose UID is not a number fails the round
  // even though the next item is good and the command ends with OK. With 3 messages, limit 50 and
  // offset 0, the range is 1:3 each time.
  ScriptedServer server(
      {expect(kLogin), send(kLoginOk), expect(select), send(selected("A2")), expect(fetch),
       // A flag change for message 2 before its answer, one for a message outside the page, then two answers.
       send("* 2 FETCH (FLAGS (\\Flagged))\r\n* 9 FETCH (FLAGS ())\r\n" + fetch_item(1, 11) + fetch_item(2, 12) +
            "A3 NO Some messages could not be fetched\r\n"),
       expect(R"(A4 SELECT "INBOX")"), send(selected("A4")), expect("A5 FETCH 1:3 (UID FLAGS INTERNALDATE RFC822.HEADER)"),
       send(fetch_item(1, 11) + "A5 BAD Error in IMAP command\r\n"), expect(R"(A6 SELECT "INBOX")"), send(selected("A6")),
       expect("A7 FETCH 1:3 (UID FLAGS INTERNALDATE RFC822.HEADER)"),
       send("* 1 FETCH (UID x)\r\n" + fetch_item(2, 12) + "A7 OK done\r\n"), stall()},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto partial = co_await fetch_messages(c.pool, config_for(server), "INBOX", 50, 0);
    CO_ASSERT_MSG(partial.ok(), partial.error().display());
    CO_ASSERT(partial->size() == 2u);
    EXPECT_EQ((*partial)[0].uid, 12u);  // 12:00 is newer than 11:00
    // Only the flags of the real answer count: the earlier change to \Flagged leaves no trace. The
    // leading backslash is gone from the name.
    EXPECT_EQ((*partial)[0].flags, std::vector<std::string>{"Seen"});
    EXPECT_EQ((*partial)[1].uid, 11u);
    auto bad = co_await fetch_messages(c.pool, config_for(server), "INBOX", 50, 0);
    CO_ASSERT(!bad.ok());
    EXPECT_EQ(bad.error().display(), "imap: fetch: bad response: Error in IMAP command");
    auto broken_item = co_await fetch_messages(c.pool, config_for(server), "INBOX", 50, 0);
    CO_ASSERT(!broken_item.ok());
    EXPECT_EQ(broken_item.error().display(), "imap: fetch item: parse: bad UID in FETCH");
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedCommands, UnreadTakesTheHighestUidsAndRefusedSearchIsAnError) {
  const std::string select = "* 40 EXISTS\r\nA2 OK [READ-WRITE] done\r\n";
  // The two SEARCH lines are joined to 7, 30 and 12, and the limit of 2 leaves 30,12 for the
  // fetch. In the second round the ids come before a NO and are thrown away, so no fetch may
  // follow: an incomplete search could miss the newest messages, whereas an incomplete fetch still
  // holds whole ones.
  ScriptedServer server(
      {expect(kLogin), send(kLoginOk), expect(R"(A2 SELECT "INBOX")"), send(select), expect("A3 UID SEARCH UNSEEN"),
       send("* SEARCH 7 30\r\n* SEARCH 12\r\nA3 OK done\r\n"),
       expect("A4 UID FETCH 30,12 (UID FLAGS INTERNALDATE RFC822.HEADER)"),
       send(fetch_item(5, 12) + fetch_item(9, 30) + "A4 OK done\r\n"), expect(R"(A5 SELECT "INBOX")"),
       send("* 40 EXISTS\r\nA5 OK [READ-WRITE] done\r\n"), expect("A6 UID SEARCH UNSEEN"),
       send("* SEARCH 1 2 3\r\nA6 NO [SERVERBUG] Search failed\r\n"), stall()},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto page = co_await fetch_unread(c.pool, config_for(server), "INBOX", 2);
    CO_ASSERT_MSG(page.ok(), page.error().display());
    CO_ASSERT(page->size() == 2u);
    // The server answered with 12 first, so this order comes from sorting: header(9) is dated
    // 19:00 and header(5) 15:00.
    EXPECT_EQ((*page)[0].uid, 30u);  // the later Date header
    EXPECT_EQ((*page)[1].uid, 12u);
    auto refused = co_await fetch_unread(c.pool, config_for(server), "INBOX", 2);
    CO_ASSERT(!refused.ok());
    EXPECT_EQ(refused.error().display(), "imap: uid_search UNSEEN: no response: [SERVERBUG] Search failed");
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedSession, InterruptEndsTheWaitAndTheLateCompletionIsPassedOver) {
  // The answer to A2 is held back until A3 has arrived, so the NOOP's wait is certain to meet the
  // late completion before its own.
  ScriptedServer server({expect(kLogin), send(kLoginOk), expect(kStatus2), expect("A3 NOOP"),
                         send("* STATUS INBOX (MESSAGES 1)\r\nA2 OK late\r\nA3 OK noop done\r\n"), stall()},
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    // Connecting without the pool gives the test the Session itself, which it needs to interrupt
    // it and to look at what was set aside.
    auto connected = co_await c.connector.connect(config_for(server), false);
    CO_ASSERT_MSG(connected.ok(), connected.error().display());
    Session s = std::move(connected).value();
    auto body = [&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer t(ex, 100ms);
      // This coroutine refers to the timer in the frame of body and to the session outside it.
      // Both are still there when it fires, because body is then waiting in the run below, whose
      // own limit of 10 s is far longer than 100 ms.
      auto stop = [&]() -> asio::awaitable<void> {
        co_await t.async_wait(asio::use_awaitable);
        s.interrupt();
      };
      asio::co_spawn(ex, std::move(stop), asio::detached);
      auto status =
          codec::CommandBuilder(s.next_tag()).word("STATUS").quoted("INBOX").word("(UNSEEN MESSAGES UIDVALIDITY)").build();
      auto r = co_await s.run(std::move(status).value());
      CO_ASSERT(!r.ok());
      EXPECT_EQ(r.error().text(), "interrupted");
      // An interrupt gives up one command, not the connection; a session marked unusable could not
      // send the NOOP.
      EXPECT_TRUE(s.usable());
      auto noop = codec::CommandBuilder(s.next_tag()).word("NOOP").build();
      auto n = co_await s.run(std::move(noop).value());
      CO_ASSERT_MSG(n.ok(), n.error().text());
      // The text shows whose completion ended the wait: taking the first OK to arrive would give
      // "late".
      EXPECT_EQ(n->completion.text, "noop done");
      EXPECT_EQ(s.unsolicited().size(), 1u);  // the late STATUS answer, set aside
    };
    // The session is used on its own executor. body is a named lambda because its coroutine reads
    // the captured references through the lambda object, which has to live until the coroutine
    // ends.
    co_await core::run_on(s.executor(), body());
  });
  EXPECT_EQ(server.wait(), "");
}

// ---- the pool ----------------------------------------------------------------------------------------------------


TEST(ScriptedPool, DroppedBeforeAnyAnswerIsRunAgainOnANewConnection) {
  // The first status leaves a session in the pool, and the second finds it closed before any
  // answer. Nothing had been received, so repeating the command is harmless: the second script
  // gets it as A2 after a LOGIN of its own.
  ScriptedServer server({{expect(kLogin), send(kLoginOk), expect(kStatus2), send(status_answer("A2")),
                          expect(kStatus3), close()},
                         {expect(kLogin), send(kLoginOk), expect(kStatus2), send(status_answer("A2")), stall()}},
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto first = co_await folder_status(c.pool, config_for(server), "INBOX");
    CO_ASSERT(first.ok());
    auto second = co_await folder_status(c.pool, config_for(server), "INBOX");
    CO_ASSERT_MSG(second.ok(), second.error().display());
    EXPECT_EQ(second->total, 5u);
    EXPECT_EQ(c.pool.sign_ins(), 2u);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedPool, DroppedAfterAnAnswerIsNotRunAgain) {
  // The drop comes after the SELECT was answered and one item had arrived, so the pool returns the
  // error instead of starting over. The second script is for the separate call that follows; a
  // repeated fetch would meet its STATUS step and break it.
  ScriptedServer server(
      {{expect(kLogin), send(kLoginOk), expect(kStatus2), send(status_answer("A2")), expect(R"(A3 SELECT "INBOX")"),
        send("* 3 EXISTS\r\nA3 OK done\r\n"), expect("A4 FETCH 1:3 (UID FLAGS INTERNALDATE RFC822.HEADER)"),
        send(fetch_item(1, 11)), close()},
       {expect(kLogin), send(kLoginOk), expect(kStatus2), send(status_answer("A2")), stall()}},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto first = co_await folder_status(c.pool, config_for(server), "INBOX");
    CO_ASSERT(first.ok());
    auto cut = co_await fetch_messages(c.pool, config_for(server), "INBOX", 50, 0);
    CO_ASSERT(!cut.ok());
    EXPECT_EQ(cut.error().display(), "imap: fetch item: connection lost");
    EXPECT_EQ(c.pool.sign_ins(), 1u);
    // The dead session is gone: the next command signs in anew.
    auto next = co_await folder_status(c.pool, config_for(server), "INBOX");
    CO_ASSERT_MSG(next.ok(), next.error().display());
    EXPECT_EQ(c.pool.sign_ins(), 2u);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedPool, ASelectOfTheMailboxTheSessionHadOpenRefusedIsRunAgainOnANewSession) {
  // A mailbox deleted and made anew elsewhere: Dovecot refuses its SELECT in a session that had it open (or
  // answers SERVERBUG while it mends its index); a new session is answered. Other refusals are the server's word.
  struct Row {
    std::string name, second_folder, refusal;
    bool again;
  };
  // The last two rows have the same refusal and differ only in the mailbox, so it is the mailbox
  // already open, not the response code, that decides about another try.
  const std::vector<Row> rows = {
      {"the mailbox this session had open", "INBOX", "NO Mailbox was deleted under us", true},
      {"the mailbox this session had open, SERVERBUG", "INBOX", "NO [SERVERBUG] Internal error occurred", true},
      {"another mailbox", "Other", "NO [SERVERBUG] Internal error occurred", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string second = "SELECT \"" + row.second_folder + "\"";
    // Zero messages make an empty page, so no FETCH follows and A3 is already the next SELECT.
    Script first{expect(kLogin), send(kLoginOk), expect(R"(A2 SELECT "INBOX")"), send("* 0 EXISTS\r\nA2 OK done\r\n"),
                 expect("A3 " + second), send("A3 " + row.refusal + "\r\n"), stall()};
    std::vector<Script> scripts = {first};
    // The second connection gets a script only where another try is expected. Its SELECT is A2, as
    // the new session has sent nothing but the LOGIN.
    if (row.again)
      scripts.push_back(
          {expect(kLogin), send(kLoginOk), expect("A2 " + second), send("* 0 EXISTS\r\nA2 OK done\r\n"), stall()});
    ScriptedServer server(scripts, tls_server());
    run_coro([&]() -> asio::awaitable<void> {
      Client c(co_await asio::this_coro::executor);
      auto opened = co_await fetch_messages(c.pool, config_for(server), "INBOX", 50, 0);
      CO_ASSERT_MSG(opened.ok(), opened.error().display());
      auto again = co_await fetch_messages(c.pool, config_for(server), row.second_folder, 50, 0);
      EXPECT_EQ(again.ok(), row.again);
      EXPECT_EQ(c.pool.sign_ins(), row.again ? 2u : 1u);
    });
    EXPECT_EQ(server.wait(), "");
  }
}

TEST(ScriptedPool, FailureOnAFreshSessionIsNotRunAgain) {
  // Another try is meant for a session that may have died while it lay in the pool. This one had
  // just signed in, so its failure goes to the caller, and there is no script for a second
  // connection.
  ScriptedServer server({expect(kLogin), send(kLoginOk), expect(kStatus2), close()}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto st = co_await folder_status(c.pool, config_for(server), "INBOX");
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().display(), "imap: status INBOX: connection lost");
    EXPECT_EQ(c.pool.sign_ins(), 1u);
    // The broken session must not go back into the pool, or the next command would be given a dead
    // connection.
    EXPECT_FALSE(co_await c.pool.holds_session(config_for(server)));
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedPool, StalledServerFreesTheSlotAfterTheInactivityLimit) {
  // Both stalls happen within a single call: on the reused session, then on the new one it is
  // repeated on. That is the end of it, as a fresh session gets no further try.
  ScriptedServer server({{expect(kLogin), send(kLoginOk), expect(kStatus2), send(status_answer("A2")),
                          expect(kStatus3), stall()},
                         {expect(kLogin), send(kLoginOk), expect(kStatus2), stall()}},
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    ImapLimits limits = quick_limits();
    // Two waits of this length make the stalled call take about 0.4 s. The sign-in limit stays at
    // 10 s, so the error can only come from the limit on silence during a command.
    limits.response_idle = 200ms;
    Client c(co_await asio::this_coro::executor, limits);
    auto first = co_await folder_status(c.pool, config_for(server), "INBOX");
    CO_ASSERT(first.ok());
    // Stalled on the reused session (nothing answered: run again), then on the fresh one: the error.
    auto stalled = co_await folder_status(c.pool, config_for(server), "INBOX");
    CO_ASSERT(!stalled.ok());
    EXPECT_EQ(stalled.error().display().rfind("imap: status INBOX: io: the server sent nothing for", 0), 0u)
        << stalled.error().display();
    EXPECT_EQ(c.pool.sign_ins(), 2u);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedPool, PasswordIsNotPartOfTheKey) {
  ScriptedServer server({expect(kLogin), send(kLoginOk), expect(kStatus2), send(status_answer("A2")),
                         expect(kStatus3), send(status_answer("A3")), stall()},
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto a = co_await folder_status(c.pool, config_for(server, Security::Ssl, "u", "p"), "INBOX");
    CO_ASSERT(a.ok());
    // The open session is found by the rest of the configuration, so the changed password is not
    // sent and its correctness is not tested here. It would be used at the next sign-in.
    auto b = co_await folder_status(c.pool, config_for(server, Security::Ssl, "u", "changed"), "INBOX");
    CO_ASSERT_MSG(b.ok(), b.error().display());
    // The tap strips nothing but the arguments, so the one LOGIN is still counted by its verb.
    EXPECT_EQ(c.tap->count("LOGIN"), 1u);
  });
  EXPECT_EQ(server.wait(), "");
}

}  // namespace
}  // namespace pelory::imap
