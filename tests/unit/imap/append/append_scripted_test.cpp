// APPEND against scripted servers, for what a real server will not do on request: refusals before and after the
// message, a continuation request that never comes, connections dropped at each step, untagged data in between.
// Each row states the exact lines the server expects; the message bytes are expected whole and unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <asio/this_coro.hpp>

#include "imap/commands.h"
#include "imap/ops/append.h"
#include "imap_test_support.h"
#include "ipc/dispatcher.h"
#include "parser/body.h"
#include "scripted_support.h"
#include "servers/common/process.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::imap {
namespace {

using namespace test::scripted;

ScriptedServerOptions tls_server() { return test::tls_server(10s); }
// LITERAL+ is offered on purpose: the client must still wait for the continuation request.
const std::string kLoginOkLiteralPlus = "* OK ready\r\nA1 OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] Logged in\r\n";
Script signed_in(Script rest) { return test::signed_in(std::move(rest), kLoginOkLiteralPlus); }

// Bytes no line-ending conversion or text handling may touch: bare LF and CR, NUL, 8-bit, a lone dot line.
std::string awkward_message() {
  std::string m = "Subject: bytes\n\nbare LF\nbare CR\rNUL:";
  m.push_back('\0');
  m += "\xff\xfe\x80 8-bit\r\n.\r\n";
  return m;
}

std::vector<std::string> seen() { return {"\\Seen"}; }
std::vector<std::string> no_flags() { return {}; }

// ---- the command line --------------------------------------------------------------------------------------------

TEST(AppendCommand, LineForms) {
  struct Row {
    const char* name;
    std::string folder;
    std::vector<std::string> flags;
    std::string content;
    std::vector<std::string> parts;  // empty: refused
    std::string error;
  } rows[] = {
      {"no flags: no flags text, no extra blank", "Sent", {}, "abc", {"A7 APPEND \"Sent\" {3}\r\n", "abc\r\n"}, ""},
      {"one flag", "Sent", {"\\Seen"}, "abc", {"A7 APPEND \"Sent\" (\\Seen) {3}\r\n", "abc\r\n"}, ""},
      {"two flags in the order given", "Sent", {"\\Seen", "\\Flagged"}, "abc",
       {"A7 APPEND \"Sent\" (\\Seen \\Flagged) {3}\r\n", "abc\r\n"}, ""},
      {"keyword", "INBOX", {"$Label1"}, "x", {"A7 APPEND \"INBOX\" ($Label1) {1}\r\n", "x\r\n"}, ""},
      {"empty content", "Sent", {}, "", {"A7 APPEND \"Sent\" {0}\r\n", "\r\n"}, ""},
      {"quoted and escaped folder", "Odd \"name\" \\ here", {}, "m",
       {"A7 APPEND \"Odd \\\"name\\\" \\\\ here\" {1}\r\n", "m\r\n"}, ""},
      {"bytes unchanged", "Sent", {}, awkward_message(),
       {"A7 APPEND \"Sent\" {" + std::to_string(awkward_message().size()) + "}\r\n", awkward_message() + "\r\n"}, ""},
      {"line break in the folder", "a\r\nb", {}, "m", {}, "validate: quoted string holds a line break or NUL"},
      {"flag that is no atom", "Sent", {"\\Seen", "two words"}, "m", {}, "validate: flag is not an IMAP atom"},
  };
  for (const Row& r : rows) {
    auto cmd = append_command("A7", r.folder, r.flags, r.content);
    if (r.parts.empty()) {
      ASSERT_FALSE(cmd.ok()) << r.name;
      EXPECT_EQ(cmd.error().text(), r.error) << r.name;
    } else {
      ASSERT_TRUE(cmd.ok()) << r.name << ": " << cmd.error().display();
      EXPECT_EQ(cmd->tag, "A7") << r.name;
      EXPECT_EQ(cmd->parts, r.parts) << r.name;
    }
  }
}

// ---- the exchange ------------------------------------------------------------------------------------------------

TEST(ScriptedAppend, MessageGoesAfterTheContinuationAndTheUidIsReported) {
  const std::string m = awkward_message();
  ScriptedServer server(
      signed_in({expect("A2 APPEND \"Sent\" (\\Seen) {" + std::to_string(m.size()) + "}"), send("+ OK\r\n"),
                 expect_bytes(m + "\r\n"), send("A2 OK [APPENDUID 1700 42] Append completed.\r\n")}),
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto r = co_await append_message(c.pool, config_for(server), "Sent", m, seen());
    CO_ASSERT_MSG(r.ok(), r.error().display());
    CO_ASSERT(r.value().has_value());
    EXPECT_EQ(r.value()->uid_validity, 1700u);
    EXPECT_EQ(r.value()->uids, (std::vector<std::uint32_t>{42}));
    EXPECT_EQ(c.tap->commands().back(), "APPEND \"Sent\" (\\Seen) {" + std::to_string(m.size()) + "}");
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedAppend, EmptyMessageAndUntaggedDataBeforeTheContinuation) {
  // Untagged data may arrive at any moment; it is set aside, and the continuation request still counts.
  ScriptedServer server(signed_in({expect("A2 APPEND \"INBOX\" {0}"), send("* 3 EXISTS\r\n* 1 RECENT\r\n+ go\r\n"),
                                   expect_bytes("\r\n"), send("A2 OK Append completed.\r\n")}),
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto r = co_await append_message(c.pool, config_for(server), "INBOX", "", no_flags());
    CO_ASSERT_MSG(r.ok(), r.error().display());
    EXPECT_FALSE(r.value().has_value());  // no UIDPLUS code: no UID, still a success
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedAppend, RefusalsBeforeTheMessageSendNothingOfIt) {
  // After each refusal the same session takes the next command: had any byte of the message gone out, the
  // server would read it where it expects the next command line.
  struct Row {
    std::string answer;
    std::string error;
  } rows[] = {
      {"A2 NO [TRYCREATE] Mailbox doesn't exist: Nope\r\n",
       "imap: append to Nope: no response: [TRYCREATE] Mailbox doesn't exist: Nope"},
      {"A2 BAD [TOOBIG] Literal too large\r\n", "imap: append to Nope: bad response: [TOOBIG] Literal too large"},
      {"A2 NO Refused\r\n", "imap: append to Nope: no response: Refused"},
  };
  for (const Row& row : rows) {
    ScriptedServer server(
        signed_in({expect("A2 APPEND \"Nope\" (\\Seen) {11}"), send(row.answer), expect("A3 APPEND \"Sent\" {2}"),
                   send("+ OK\r\n"), expect_bytes("ok\r\n"), send("A3 OK done\r\n")}),
        tls_server());
    run_coro([&]() -> asio::awaitable<void> {
      Client c(co_await asio::this_coro::executor);
      auto refused = co_await append_message(c.pool, config_for(server), "Nope", "the message", seen());
      CO_ASSERT(!refused.ok());
      EXPECT_EQ(refused.error().display(), row.error);
      auto next = co_await append_message(c.pool, config_for(server), "Sent", "ok", no_flags());
      EXPECT_TRUE(next.ok()) << next.error().display();
      EXPECT_EQ(c.pool.sign_ins(), 1u);
    });
    EXPECT_EQ(server.wait(), "") << row.answer;
    EXPECT_EQ(server.received().find("the message"), std::string::npos);
  }
}

TEST(ScriptedAppend, RefusalAfterTheMessageCarriesTheServersWords) {
  ScriptedServer server(signed_in({expect("A2 APPEND \"Sent\" (\\Seen) {3}"), send("+ OK\r\n"),
                                   expect_bytes("abc\r\n"), send("A2 NO [OVERQUOTA] Quota exceeded (mailbox)\r\n")}),
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto r = co_await append_message(c.pool, config_for(server), "Sent", "abc", seen());
    CO_ASSERT(!r.ok());
    EXPECT_EQ(r.error().display(), "imap: append to Sent: no response: [OVERQUOTA] Quota exceeded (mailbox)");
    // A refusal is an answer: never repeated, and the session stays for the next command.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
    bool held = co_await c.pool.holds_session(config_for(server));
    EXPECT_TRUE(held);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedAppend, ContinuationThatNeverComes) {
  ScriptedServer server(signed_in({expect("A2 APPEND \"Sent\" (\\Seen) {11}"), stall()}), tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    ImapLimits limits = quick_limits();
    limits.response_idle = 1s;
    Client c(co_await asio::this_coro::executor, limits);
    auto r = co_await append_message(c.pool, config_for(server), "Sent", "the message", seen());
    CO_ASSERT(!r.ok());
    EXPECT_EQ(r.error().display(), "imap: append to Sent: io: the server sent nothing for 1 s");
    // The silent connection is given up, not kept for the next command.
    bool held = co_await c.pool.holds_session(config_for(server));
    EXPECT_FALSE(held);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.received().find("the message"), std::string::npos);
}

TEST(ScriptedAppend, DroppedConnections) {
  // 0: a fresh session dropped before the continuation: no second try (the sign-in just worked).
  // 1 and 2: a session from an earlier command dropped before any answer to the APPEND is replaced and the
  //    APPEND runs again on a new connection.
  // 2 then drops after the continuation request: an answer had come, so the failure is the command's.
  ScriptedServer server({signed_in({expect("A2 APPEND \"Sent\" {5}"), close()}),
                         signed_in({expect("A2 APPEND \"Sent\" {5}"), send("+ OK\r\n"), expect_bytes("first\r\n"),
                                    send("A2 OK done\r\n"), expect("A3 APPEND \"Sent\" {6}"), close()}),
                         signed_in({expect("A2 APPEND \"Sent\" {6}"), send("+ OK\r\n"), expect_bytes("second\r\n"),
                                    send("A2 OK done\r\n"), expect("A3 APPEND \"Sent\" {5}"), send("+ OK\r\n"),
                                    expect_bytes("third\r\n"), close()})},
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto fresh = co_await append_message(c.pool, config_for(server), "Sent", "first", no_flags());
    CO_ASSERT(!fresh.ok());
    EXPECT_EQ(fresh.error().display(), "imap: append to Sent: connection lost");
    EXPECT_EQ(c.pool.sign_ins(), 1u);

    auto first = co_await append_message(c.pool, config_for(server), "Sent", "first", no_flags());
    CO_ASSERT_MSG(first.ok(), first.error().display());
    auto second = co_await append_message(c.pool, config_for(server), "Sent", "second", no_flags());
    EXPECT_TRUE(second.ok()) << second.error().display();
    EXPECT_EQ(c.pool.sign_ins(), 3u);

    auto third = co_await append_message(c.pool, config_for(server), "Sent", "third", no_flags());
    CO_ASSERT(!third.ok());
    EXPECT_EQ(third.error().display(), "imap: append to Sent: connection lost");
    EXPECT_EQ(c.pool.sign_ins(), 3u);
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.connections(), 3u);
}

TEST(ScriptedAppend, LargeLiteralArrivesWhole) {
  // 24 MiB of every byte value in a scrambled order.
  std::string big(24u << 20, '\0');
  std::uint32_t x = 2463534242u;
  for (char& ch : big) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ch = static_cast<char>(x);
  }
  ScriptedServer server(signed_in({expect("A2 APPEND \"Sent\" (\\Seen) {" + std::to_string(big.size()) + "}"),
                                   send("+ OK\r\n"), expect_bytes(big + "\r\n"),
                                   send("A2 OK [APPENDUID 9 1] Append completed.\r\n")}),
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto r = co_await append_message(c.pool, config_for(server), "Sent", big, seen());
    EXPECT_TRUE(r.ok()) << r.error().display();
  });
  EXPECT_EQ(server.wait(30s), "");
}

TEST(ScriptedAppend, WriteLimitCountsProgressNotTheWholeUpload) {
  // The write limit is one of inactivity: a peer that keeps taking bytes is waited for however long the whole
  // upload takes, one that takes nothing for the limit is given up with the limit's text.
  // The client sees progress only when its socket takes more bytes, and the kernel wakes a writer once a good part
  // of its send buffer (up to 4 MiB here) has drained: the peer reads fast enough that this takes a fraction of the
  // limit even on a loaded machine, and the message is long enough that the whole upload still outlasts it.
  const std::string message(56u << 20, 'm');
  const std::string line = "A2 APPEND \"Sent\" {" + std::to_string(message.size()) + "}";
  ScriptedServerOptions small_window = tls_server();
  small_window.receive_buffer = 16 << 10;
  ScriptedServer server({signed_in({expect(line), send("+ OK\r\n"), expect_bytes_slowly(message + "\r\n", 64u << 10, 4ms),
                                    send("A2 OK done\r\n")}),
                         signed_in({expect(line), send("+ OK\r\n"), pause(5s)})},
                        small_window);
  run_coro([&]() -> asio::awaitable<void> {
    ImapLimits limits = quick_limits();
    // Long enough that a loaded machine's scheduling gaps never pass for a stalled peer.
    limits.write = 2s;
    Client steady(co_await asio::this_coro::executor, limits);
    const auto started = Clock::now();
    auto slow = co_await append_message(steady.pool, config_for(server), "Sent", message, no_flags());
    EXPECT_TRUE(slow.ok()) << slow.error().display();
    EXPECT_GT(Clock::now() - started, limits.write * 3 / 2) << "the upload must outlast the limit to show anything";
    Client stalled(co_await asio::this_coro::executor, limits);
    auto stuck = co_await append_message(stalled.pool, config_for(server), "Sent", message, no_flags());
    CO_ASSERT(!stuck.ok());
    EXPECT_EQ(stuck.error().display(), "imap: append to Sent: io: the server took nothing for 2 s");
  });
  EXPECT_EQ(server.wait(30s), "");
}

// ---- the import --------------------------------------------------------------------------------------------------

class Import : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<pelory::test::TempDir>("pelory-import"); }
  std::string write(const std::string& name, const std::string& bytes) {
    auto p = dir_->path() / name;
    pelory::test::write_file(p, bytes);
    return p.string();
  }
  std::string fifo() {
    auto p = dir_->path() / "pipe.eml";
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p.string();
  }
  std::string link_to(const std::string& target) {
    auto p = dir_->path() / "link.eml";
    std::filesystem::create_symlink(target, p);
    return p.string();
  }
  // A file of size bytes that takes no room on the disk.
  std::string sparse(const std::string& name, std::size_t size) {
    const std::string p = write(name, "");
    std::filesystem::resize_file(p, size);
    return p;
  }
  std::unique_ptr<pelory::test::TempDir> dir_;
};

TEST_F(Import, FileBytesGoUnchangedWithoutFlags) {
  const std::string m = "From: a@example.test\nSubject: LF only\n\nno final line end";
  const std::string path = write("lf.eml", m);
  ScriptedServer server(signed_in({expect("A2 APPEND \"INBOX\" {" + std::to_string(m.size()) + "}"),
                                   send("+ OK\r\n"), expect_bytes(m + "\r\n"), send("A2 OK done\r\n")}),
                        tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto st = co_await import_eml(c.pool, config_for(server), "INBOX", path);
    EXPECT_TRUE(st.ok()) << st.error().display();
  });
  EXPECT_EQ(server.wait(), "");
}

TEST_F(Import, UnreadableFilesOpenNoConnection) {
  ScriptedServer server(std::vector<Script>{}, tls_server());
  struct Row {
    std::string path;
    std::string error;
  } rows[] = {
      {(dir_->path() / "missing.eml").string(), "io: No such file or directory"},
      {dir_->path().string(), "io: Is a directory"},
      // Read without end before: only a regular file is read, links followed.
      {fifo(), "io: Is a named pipe, not a file"},
      {"/dev/zero", "io: Is a character device, not a file"},
      {link_to("/dev/zero"), "io: Is a character device, not a file"},
      {sparse("huge.eml", parser::BodyLimits::max_message_bytes + 1),
       "io: The file is larger than the 256 MiB a message may have"},
  };
  for (const Row& row : rows) {
    run_coro([&]() -> asio::awaitable<void> {
      Client c(co_await asio::this_coro::executor);
      auto st = co_await import_eml(c.pool, config_for(server), "INBOX", row.path);
      CO_ASSERT(!st.ok());
      EXPECT_EQ(st.error().display(), row.error);
      EXPECT_EQ(c.pool.sign_ins(), 0u);
    });
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(ImportCommand, KeysAsThePageSendsThem) {
  ipc::Registry r;
  asio::io_context io;
  Client c(io.get_executor());
  register_imap_commands(r, c.pool);
  const ipc::CommandSpec* command = r.find("imap_import_eml");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->keys, (std::vector<std::string>{"config", "folder", "filePath"}));
  EXPECT_TRUE(command->optional.empty());
}

}  // namespace
}  // namespace pelory::imap
