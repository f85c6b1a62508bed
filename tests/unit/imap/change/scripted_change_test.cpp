// Folder changes, flag stores and moves against scripted servers, for what Dovecot will not do: no MOVE, a
// refused MOVE, refused STORE and EXPUNGE, a refused SELECT "INBOX", connections dropped halfway. Each script
// states the exact lines the server expects.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <asio/this_coro.hpp>

#include "core/log.h"
#include "imap/ops/flags.h"
#include "imap/ops/folder_changes.h"
#include "imap/ops/moves.h"
#include "imap_test_support.h"
#include "scripted_support.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::imap {
namespace {

using namespace test::scripted;
using test::tls_server;
using test::signed_in;
using Lines = std::vector<std::string>;

// Kept without a tag so that it serves twice: with "A2 " in front as a line the server expects,
// and bare in the list of commands the tap reports.
const std::string kSelectInbox = R"(SELECT "INBOX")";
// The tag must match the SELECT it completes, so callers pass the one that stands in the expected
// line before it.
std::string selected(const std::string& tag) { return "* 3 EXISTS\r\n" + tag + " OK [READ-WRITE] Select completed.\r\n"; }

// ---- moves ---------------------------------------------------------------------------------------------------------

// One move against a script: the answer ("" for done) and every command the client wrote, so that a step the
// script does not expect (a STORE after a refused copy, anything after a completed MOVE) shows.
struct MoveCase {
  // Becomes part of the gtest name through the generator at the end of the rows, so it must be
  // unique and made of letters and digits.
  std::string name;
  pelory::test::Script script;
  std::string folder;
  std::string dest;
  std::uint32_t uid = 0;
  std::string error;
  // In the order written, without tags, and with the sign-in masked as "LOGIN ***".
  Lines commands;
};

// Holds no state; it is there to give TEST_P its parameter type.
class ScriptedMoveRows : public ::testing::TestWithParam<MoveCase> {};

TEST_P(ScriptedMoveRows, AnswerAndCommands) {
  const MoveCase& row = GetParam();
  ScriptedServer server(row.script, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto st = co_await move_uid(c.pool, config_for(server), row.folder, row.dest, row.uid);
    // The error is displayed only when there is one to read: on an unexpected success the
    // comparison sees an empty string and fails with the expected text.
    if (row.error.empty())
      EXPECT_TRUE(st.ok()) << st.error().display();
    else
      EXPECT_EQ(st.ok() ? "" : st.error().display(), row.error);
    // Checked inside the coroutine, because the client and its tap end with it. The list catches
    // missing steps as well as extra ones.
    EXPECT_EQ(c.tap->commands(), row.commands);
  });
  EXPECT_EQ(server.wait(), "");
}

// The rows follow the move's branches. An OK to UID MOVE ends the work. A NO or BAD leads to UID
// COPY, and a refused copy ends it with the copy's error. After a copy that went through, STORE
// and EXPUNGE are sent for that one UID, and a refusal of either, or of both, does not change the
// answer. The second row also shows the quoting: quotes and backslashes in either folder name get
// a backslash in front.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptedMoveRows,
    ::testing::Values(
        MoveCase{"WithoutMoveTheFallbackSendsCopyStoreExpungeOfThatUid",
                 signed_in({expect("A2 " + kSelectInbox), send(selected("A2")), expect(R"(A3 UID MOVE 42 "Archive")"),
                            send("A3 BAD Error in IMAP command UID: Unknown command\r\n"),
                            expect(R"(A4 UID COPY 42 "Archive")"), send("A4 OK [COPYUID 7 42 9] Copy completed.\r\n"),
                            expect(R"(A5 UID STORE 42 +FLAGS (\Deleted))"),
                            send("* 2 FETCH (UID 42 FLAGS (\\Deleted))\r\nA5 OK Store completed.\r\n"),
                            expect("A6 UID EXPUNGE 42"), send("* 2 EXPUNGE\r\nA6 OK Expunge completed.\r\n"), stall()}),
                 "INBOX", "Archive", 42, "",
                 Lines{"LOGIN ***", kSelectInbox, R"(UID MOVE 42 "Archive")", R"(UID COPY 42 "Archive")",
                       R"(UID STORE 42 +FLAGS (\Deleted))", "UID EXPUNGE 42"}},
        MoveCase{"MoveOkSendsNothingElse",
                 signed_in({expect(R"(A2 SELECT "Odd \"one\" \\ here")"), send(selected("A2")),
                            expect(R"(A3 UID MOVE 7 "To \\ \"there\"")"),
                            send("* OK [COPYUID 7 7 1] Moved\r\n* 1 EXPUNGE\r\nA3 OK Move completed.\r\n"), stall()}),
                 "Odd \"one\" \\ here", "To \\ \"there\"", 7, "",
                 Lines{"LOGIN ***", R"(SELECT "Odd \"one\" \\ here")", R"(UID MOVE 7 "To \\ \"there\"")"}},
        // The move's own refusal never shows.
        MoveCase{"RefusedMoveThenRefusedCopyAnswersTheCopysRefusal",
                 signed_in({expect("A2 " + kSelectInbox), send(selected("A2")), expect(R"(A3 UID MOVE 42 "Nowhere")"),
                            send("A3 NO [TRYCREATE] Mailbox doesn't exist: Nowhere (move)\r\n"),
                            expect(R"(A4 UID COPY 42 "Nowhere")"),
                            send("A4 NO [TRYCREATE] Mailbox doesn't exist: Nowhere\r\n"), stall()}),
                 "INBOX", "Nowhere", 42, "imap: uid_copy: no response: [TRYCREATE] Mailbox doesn't exist: Nowhere",
                 Lines{"LOGIN ***", kSelectInbox, R"(UID MOVE 42 "Nowhere")", R"(UID COPY 42 "Nowhere")"}},
        // A server without UIDPLUS: the copy stands, the source keeps the message flagged \Deleted.
        MoveCase{"RefusedStoreAndExpungeStillCountAsMoved",
                 signed_in({expect("A2 " + kSelectInbox), send(selected("A2")), expect(R"(A3 UID MOVE 5 "Trash")"),
                            send("A3 NO [CANNOT] Not now\r\n"), expect(R"(A4 UID COPY 5 "Trash")"),
                            send("A4 OK done\r\n"), expect(R"(A5 UID STORE 5 +FLAGS (\Deleted))"),
                            send("A5 NO [READ-ONLY] Mailbox is read-only\r\n"), expect("A6 UID EXPUNGE 5"),
                            send("A6 BAD Unknown command\r\n"), stall()}),
                 "INBOX", "Trash", 5, "",
                 Lines{"LOGIN ***", kSelectInbox, R"(UID MOVE 5 "Trash")", R"(UID COPY 5 "Trash")",
                       R"(UID STORE 5 +FLAGS (\Deleted))", "UID EXPUNGE 5"}}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

// A refused SELECT ends the first move before any UID command. The session stays usable, so the
// second call goes on with tag A3.
TEST(ScriptedMove, SourceRefusedOrDestinationWithALineBreak) {
  ScriptedServer server(
      signed_in({expect(R"(A2 SELECT "Gone")"), send("A2 NO [NONEXISTENT] Mailbox doesn't exist: Gone\r\n"),
                 expect("A3 " + kSelectInbox), send(selected("A3")), stall()}),
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto gone = co_await move_uid(c.pool, config_for(server), "Gone", "Archive", 1);
    CO_ASSERT(!gone.ok());
    EXPECT_EQ(gone.error().display(), "imap: select Gone: no response: [NONEXISTENT] Mailbox doesn't exist: Gone");
    // Neither the move nor the copy can carry the name: nothing after the SELECT is written.
    auto broken = co_await move_uid(c.pool, config_for(server), "INBOX", "A\r\nA9 DELETE \"INBOX\"", 1);
    CO_ASSERT(!broken.ok());
    EXPECT_EQ(broken.error().display(), "imap: uid_copy: validate: quoted string holds a line break or NUL");
    EXPECT_EQ(c.tap->commands().back(), kSelectInbox);
  });
  EXPECT_EQ(server.wait(), "");
  // Looks at what reached the server, not at the client's own record, for a command smuggled in
  // through the folder name.
  EXPECT_EQ(server.received().find("DELETE"), std::string::npos);
}

TEST(ScriptedMove, ConnectionDroppedAfterTheCopyIsNotMovedAgain) {
  // The server answered the copy before the connection went: the pool does not repeat answered work, so the
  // destination keeps one copy and the answer names the step that could not be written.
  ScriptedServer server(
      {signed_in({expect(R"(A2 CREATE "Work")"), send("A2 OK Create completed.\r\n"), expect("A3 " + kSelectInbox),
                  send(selected("A3")), expect(R"(A4 UID MOVE 9 "Work")"), send("A4 BAD Unknown command\r\n"),
                  expect(R"(A5 UID COPY 9 "Work")"), send("A5 OK done\r\n"),
                  expect(R"(A6 UID STORE 9 +FLAGS (\Deleted))"), close()})},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto made = co_await create_folder(c.pool, config_for(server), "Work");
    CO_ASSERT_MSG(made.ok(), made.error().display());
    // The folder was created first on the same session, so this move starts on a reused one. Reuse
    // alone does not allow a retry: the SELECT, the MOVE and the COPY have been answered by the
    // time the connection goes.
    auto st = co_await move_uid(c.pool, config_for(server), "INBOX", "Work", 9);  // on the reused session
    CO_ASSERT(!st.ok());
    // The close follows the STORE, but the failed store does not end the move. The lost connection
    // shows at the next step, so the error names uid_expunge.
    EXPECT_EQ(st.error().display(), "imap: uid_expunge: connection lost");
    EXPECT_EQ(c.pool.sign_ins(), 1u);
    // The pool must let go of the dead session, or the next call would be handed it.
    EXPECT_FALSE(co_await c.pool.holds_session(config_for(server)));
  });
  EXPECT_EQ(server.wait(), "");
  EXPECT_EQ(server.connections(), 1u);
}

// The counterpart of the test above: the connection goes at the SELECT, before this move has had
// an answer, so repeating it cannot make a second copy. The first script closes after A3, and the
// second expects the move from its SELECT on.
TEST(ScriptedMove, ReusedSessionFoundDeadAtSelectRunsTheWholeMoveAgain) {
  ScriptedServer server(
      {signed_in({expect(R"(A2 CREATE "Work")"), send("A2 OK done\r\n"), expect("A3 " + kSelectInbox), close()}),
       signed_in({expect("A2 " + kSelectInbox), send(selected("A2")), expect(R"(A3 UID MOVE 9 "Work")"),
                  send("A3 OK Move completed.\r\n"), stall()})},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    // Makes the session a reused one. The create was answered and finished, so the second
    // connection does not see it again.
    auto made = co_await create_folder(c.pool, config_for(server), "Work");
    CO_ASSERT_MSG(made.ok(), made.error().display());
    auto st = co_await move_uid(c.pool, config_for(server), "INBOX", "Work", 9);
    EXPECT_TRUE(st.ok()) << st.error().display();
    // One sign-in for the create and one for the repeated move.
    EXPECT_EQ(c.pool.sign_ins(), 2u);
  });
  EXPECT_EQ(server.wait(), "");
}

// ---- flags ---------------------------------------------------------------------------------------------------------

TEST(ScriptedFlags, StoreLinesForEachModeAndRefusals) {
  // One session, one SELECT per change; UIDs sorted into ranges; a NO or BAD completion of the store is an error.
  ScriptedServer server(
      signed_in({expect(R"(A2 SELECT "INBOX")"), send(selected("A2")), expect("A3 UID STORE 12,15 +FLAGS (\\Seen)"),
                 send("* 1 FETCH (UID 12 FLAGS (\\Seen))\r\n* 2 FETCH (UID 15 FLAGS (\\Seen))\r\nA3 OK done\r\n"),
                 expect(R"(A4 SELECT "INBOX")"), send(selected("A4")), expect("A5 UID STORE 3:5,9 +FLAGS ()"),
                 send("A5 OK done\r\n"), expect(R"(A6 SELECT "INBOX")"), send(selected("A6")),
                 expect("A7 UID STORE 5 FLAGS (\\Seen)"), send("A7 NO [CANNOT] refused\r\n"),
                 expect(R"(A8 SELECT "Junk \"x\"")"), send(selected("A8")),
                 expect("A9 UID STORE 99 -FLAGS ($Junk $NotJunk)"), send("A9 BAD Too long argument\r\n"), stall()}),
      tls_server());
  // All four rows run in order over one client, and each uses two tags, one for its SELECT and one
  // for its STORE: A2 and A3, A4 and A5, up to A9. A row added in the middle shifts the tags of
  // the rows after it.
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    struct Row {
      std::string folder;
      std::vector<std::uint32_t> uids;
      std::vector<std::string> flags;
      FlagMode mode;
      std::string error;  // "" for success
    };
    // {15, 12, 15} goes out as "12,15": sorted, the double dropped, and no range because 13 and 14
    // are missing. {9, 5, 3, 4} becomes "3:5,9". An empty flag list is still sent, as "()",
    // whereas an empty UID list sends nothing.
    const std::vector<Row> rows = {
        {"INBOX", {15, 12, 15}, {"\\Seen"}, FlagMode::Add, ""},
        {"INBOX", {9, 5, 3, 4}, {}, FlagMode::Add, ""},
        {"INBOX", {5}, {"\\Seen"}, FlagMode::Replace, "imap: uid_store: no response: [CANNOT] refused"},
        {"Junk \"x\"", {99}, {"$Junk", "$NotJunk"}, FlagMode::Remove, "imap: uid_store: bad response: Too long argument"},
    };
    for (const Row& row : rows) {
      auto st = co_await store_flags(c.pool, config_for(server), row.folder, row.uids, row.flags, row.mode);
      if (row.error.empty()) {
        EXPECT_TRUE(st.ok()) << row.folder << ": " << st.error().display();
      } else {
        EXPECT_FALSE(st.ok()) << row.folder;
        // A plain check instead of a CO_ASSERT: a wrong row is reported and the loop goes on, so
        // the server still gets the lines of the later rows.
        if (!st.ok()) {
          EXPECT_EQ(st.error().display(), row.error);
        }
      }
    }
    // Neither the NO nor the BAD costs the session; the row after the refused store runs on it.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
  EXPECT_EQ(server.wait(), "");
}

// One change split over two STORE commands under a single SELECT, with the second one refused.
TEST(ScriptedFlags, ManyUidsGoOutInSeveralStoresAndAFailedOneEndsTheChange) {
  std::vector<std::uint32_t> uids;
  // The 1500 odd numbers up to 2999. Joined with commas they take 6944 bytes, so at 4000 bytes a
  // set they need two.
  for (std::uint32_t u = 1; u <= 3000; u += 2) uids.push_back(u);  // nothing to join into ranges
  // The script is built from these sets, so the limit here must equal the one set_flags_bulk
  // splits by; with another value the expected STORE lines would not match.
  const auto sets = uid_set_chunks(uids, 4000);
  // Guards the use of sets[1] in the script.
  ASSERT_GE(sets.size(), 2u);
  ScriptedServer server(
      signed_in({expect(R"(A2 SELECT "INBOX")"), send(selected("A2")), expect("A3 UID STORE " + sets[0] + " +FLAGS (\\Seen)"),
                 send("A3 OK done\r\n"), expect("A4 UID STORE " + sets[1] + " +FLAGS (\\Seen)"),
                 send("A4 BAD Too long argument\r\n"), stall()}),
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    std::vector<std::string> seen{"\\Seen"};
    auto st = co_await set_flags_bulk(c.pool, config_for(server), "INBOX", uids, seen, FlagMode::Add);
    CO_ASSERT(!st.ok());
    // The first set was completed with OK before this refusal, so an error from a bulk change can
    // mean that part of the UIDs already carry the flag.
    EXPECT_EQ(st.error().display(), "imap: uid_store: bad response: Too long argument");
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedFlags, NothingToStoreOrAFlagThatIsNoAtomCostsNoConnection) {
  // The script is empty: there is no line that a connection could be answered with.
  ScriptedServer server(Script{}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    std::vector<std::uint32_t> no_uids;
    std::vector<std::string> seen{"\\Seen"};
    // No UIDs means nothing to do, and that is a success and not an error.
    auto none = co_await set_flags_bulk(c.pool, config_for(server), "INBOX", no_uids, seen, FlagMode::Add);
    EXPECT_TRUE(none.ok()) << none.error().display();
    // Five ways not to be an atom: a closing parenthesis with a line break and a second command
    // behind it, a space, an empty text, an opening parenthesis, and a backslash with no name
    // after it. The valid \Seen in front does not save the list.
    for (std::string bad : {"\\Seen)\r\nA9 LOGOUT", "a b", "", "(x", "\\"}) {
      std::vector<std::string> flags{"\\Seen", bad};
      auto st = co_await set_flags(c.pool, config_for(server), "INBOX", 3, flags, FlagMode::Add);
      CO_ASSERT(!st.ok());
      // Tests the prefix alone: the step and the word validate are fixed, the explanation may
      // vary.
      EXPECT_EQ(st.error().display().rfind("imap: uid_store: validate: ", 0), 0u) << st.error().display();
    }
    // Zero sign-ins in the client and zero connections at the server together show that the flags
    // are checked before a session is asked for.
    EXPECT_EQ(c.pool.sign_ins(), 0u);
  });
  EXPECT_EQ(server.connections(), 0u);
}

TEST(ScriptedFlags, RefusedSelectFailsAndACutOneIsRetriedOnANewConnectionOnce) {
  // The first connection refuses one SELECT and drops at the next. The second completes its SELECT
  // and drops at the STORE. A third try would need a third script.
  ScriptedServer server(
      {signed_in({expect(R"(A2 SELECT "Nope")"), send("A2 NO [NONEXISTENT] Mailbox doesn't exist: Nope\r\n"),
                  expect(R"(A3 SELECT "INBOX")"), close()}),
       signed_in({expect(R"(A2 SELECT "INBOX")"), send(selected("A2")), expect("A3 UID STORE 4 +FLAGS (\\Flagged)"),
                  close()})},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    std::vector<std::string> flagged{"\\Flagged"};
    // A refused SELECT is the server's answer, so it is returned as it is, and the session stays
    // in the pool for the next call.
    auto refused = co_await set_flags(c.pool, config_for(server), "Nope", 4, flagged, FlagMode::Add);
    CO_ASSERT(!refused.ok());
    EXPECT_EQ(refused.error().display(), "imap: select Nope: no response: [NONEXISTENT] Mailbox doesn't exist: Nope");
    // The reused session dies at the SELECT: the whole store runs again on a new connection. That one is cut
    // before the store's completion: whether the server took it is unknown, so it is no success.
    auto again = co_await set_flags(c.pool, config_for(server), "INBOX", 4, flagged, FlagMode::Add);
    CO_ASSERT(!again.ok());
    EXPECT_EQ(again.error().display(), "imap: uid_store: connection lost");
    // The first session and its one replacement. The second cut comes after an answered SELECT, so
    // it brings no further sign-in.
    EXPECT_EQ(c.pool.sign_ins(), 2u);
  });
  EXPECT_EQ(server.wait(), "");
}

// ---- folder changes ------------------------------------------------------------------------------------------------

TEST(ScriptedFolders, RenameAndDeleteSelectInboxFirstEvenWhenItIsRefused) {
  // Rename and delete send SELECT "INBOX" first and ignore its outcome: a NO at A3 and a BAD at A5
  // do not stop the command after them. Create sends no SELECT. In IMAP a successful SELECT moves
  // the session to INBOX and a refused one leaves no folder selected, so the session does not sit
  // in the folder that is about to change.
  ScriptedServer server(
      signed_in({expect(R"(A2 CREATE "a \"b\" \\c")"), send("A2 OK Create completed.\r\n"),
                 expect("A3 " + kSelectInbox), send("A3 NO [UNAVAILABLE] not now\r\n"),
                 expect(R"(A4 RENAME "a \"b\" \\c" "Work/x y")"), send("A4 OK Rename completed.\r\n"),
                 expect("A5 " + kSelectInbox), send("A5 BAD odd\r\n"), expect(R"(A6 DELETE "Work/x y")"),
                 send("A6 OK Delete completed.\r\n"), expect("A7 " + kSelectInbox), send(selected("A7")),
                 expect(R"(A8 DELETE "Gone")"), send("A8 NO [NONEXISTENT] Mailbox doesn't exist: Gone\r\n"),
                 expect(R"(A9 CREATE "Work")"), send("A9 NO [ALREADYEXISTS] Mailbox already exists\r\n"),
                 expect("A10 " + kSelectInbox), send(selected("A10")), expect(R"(A11 RENAME "INBOX" "Old")"),
                 send("A11 BAD [CANNOT] no\r\n"), stall()}),
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto cfg = config_for(server);
    // Goes out as "a \"b\" \\c": the quotes and the backslash are escaped, the spaces need nothing
    // inside a quoted string.
    auto made = co_await create_folder(c.pool, cfg, "a \"b\" \\c");
    EXPECT_TRUE(made.ok()) << made.error().display();
    auto renamed = co_await rename_folder(c.pool, cfg, "a \"b\" \\c", "Work/x y");
    EXPECT_TRUE(renamed.ok()) << renamed.error().display();
    auto deleted = co_await delete_folder(c.pool, cfg, "Work/x y");
    EXPECT_TRUE(deleted.ok()) << deleted.error().display();
    auto gone = co_await delete_folder(c.pool, cfg, "Gone");
    CO_ASSERT(!gone.ok());
    // The step's name and the folder lead the text, so the same kind of refusal can be told apart
    // for delete, create and rename.
    EXPECT_EQ(gone.error().display(), "imap: delete Gone: no response: [NONEXISTENT] Mailbox doesn't exist: Gone");
    auto exists = co_await create_folder(c.pool, cfg, "Work");
    CO_ASSERT(!exists.ok());
    EXPECT_EQ(exists.error().display(), "imap: create Work: no response: [ALREADYEXISTS] Mailbox already exists");
    auto inbox = co_await rename_folder(c.pool, cfg, "INBOX", "Old");
    CO_ASSERT(!inbox.ok());
    // Renaming INBOX is not refused by the client; the command goes out, and the server's BAD is
    // the answer.
    EXPECT_EQ(inbox.error().display(), "imap: rename INBOX -> Old: bad response: [CANNOT] no");
    // Three refused commands and two refused SELECTs later, the six calls still share the first
    // session.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
  EXPECT_EQ(server.wait(), "");
}

// Create and rename differ in what was sent before the check: nothing for the create, a SELECT
// "INBOX" for the rename. The script therefore expects that one line after the sign-in.
TEST(ScriptedFolders, NameWithALineBreakIsRefusedBeforeItsCommand) {
  // The refused create still took its tag.
  ScriptedServer server(signed_in({expect("A3 " + kSelectInbox), send(selected("A3")), stall()}), tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto cfg = config_for(server);
    // A bare line feed is enough to be refused; it need not be a full CR LF.
    auto made = co_await create_folder(c.pool, cfg, "x\ny");
    CO_ASSERT(!made.ok());
    EXPECT_EQ(made.error().display(), "imap: create x\ny: validate: quoted string holds a line break or NUL");
    auto renamed = co_await rename_folder(c.pool, cfg, "Work", "x\r\nA9 DELETE \"INBOX\"");
    CO_ASSERT(!renamed.ok());
    EXPECT_EQ(renamed.error().display(),
              "imap: rename Work -> x\r\nA9 DELETE \"INBOX\": validate: quoted string holds a line break or NUL");
  });
  EXPECT_EQ(server.wait(), "");
  // The error text above contains the word DELETE, but the bytes that reached the server do not,
  // and the same holds for the CREATE that was stopped.
  EXPECT_EQ(server.received().find("DELETE"), std::string::npos);
  EXPECT_EQ(server.received().find("CREATE"), std::string::npos);
}

// The session was signed in for this very call, so it is no reused one found dead, and the create
// is not tried again. The server may have made the folder before the close; the error leaves that
// open and says only that the connection was lost at this step.
TEST(ScriptedFolders, DroppedConnectionIsTheStepsError) {
  ScriptedServer server(signed_in({expect(R"(A2 CREATE "New")"), close()}), tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto st = co_await create_folder(c.pool, config_for(server), "New");
    CO_ASSERT(!st.ok());
    EXPECT_EQ(st.error().display(), "imap: create New: connection lost");
  });
  EXPECT_EQ(server.wait(), "");
}

}  // namespace
}  // namespace pelory::imap
