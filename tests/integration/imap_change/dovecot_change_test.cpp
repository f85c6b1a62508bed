// Folder changes, flags and moves against a real Dovecot, checked by listing and fetching afterwards on another
// connection, and by the commands the wire tap saw.
#include <gtest/gtest.h>

#include <algorithm>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "imap/commands.h"
#include "imap/ops/flags.h"
#include "imap/ops/folder_changes.h"
#include "imap/ops/moves.h"
#include "imap_test_support.h"
#include "servers/coro.h"
#include "servers/dovecot/dovecot.h"

namespace pelory::imap {
namespace {

using pelory::test::Dovecot;
using pelory::test::run_coro;
using test::Client;
using Names = std::vector<std::string>;
using Summaries = std::vector<parser::MessageSummary>;

// Drives create, rename, delete, flag and move operations through a pooled client, then judges
// each by what a separate connection sees and by the command text the client's tap recorded. One
// Dovecot server, seeded once, is shared by the whole suite, so folders and messages changed by
// one test stay changed for the next. Each test builds its own client, which keeps its tap and its
// sign-in count separate. The helpers open a fresh client per call, so looking at the result never
// disturbs the session under test.
class DovecotChange : public ::testing::Test {
 protected:
  // Runs once before the first test. The tests rely on these counts (four messages in Flagging,
  // three in Moving, one in the odd folder), and the odd name holds both quotes and a backslash so
  // that it has to be escaped on the wire.
  static void SetUpTestSuite() {
    server_ = std::make_unique<Dovecot>();
    server_->seed_generated("alice@example.test", "Flagging", 4);
    server_->seed_generated("alice@example.test", "Moving", 3);
    server_->seed_generated("alice@example.test", "Odd \"src\" \\ x", 1);
  }
  static void TearDownTestSuite() { server_.reset(); }

  // Reads the port from the running server, so it may only be called after SetUpTestSuite has
  // filled server_.
  static ImapConfig ssl() {
    return {Dovecot::host(), server_->imaps_port(), "alice@example.test", "alicepass", Security::Ssl};
  }

  // The folder names as a fresh connection lists them.
  static asio::awaitable<Names> folder_names() {
    Client c(co_await asio::this_coro::executor);
    auto folders = co_await list_folders(c.pool, ssl());
    Names out;
    if (!folders) {
      // A failed listing marks the test as failed here, because the empty list returned afterwards
      // would let a check that a folder is absent pass.
      ADD_FAILURE() << folders.error().display();
      co_return out;
    }
    for (const auto& f : folders.value()) out.push_back(f.name);
    std::sort(out.begin(), out.end());
    co_return out;
  }

  // A folder's messages by UID, as a fresh connection fetches them.
  static asio::awaitable<Summaries> messages(std::string folder) {
    Client c(co_await asio::this_coro::executor);
    auto page = co_await fetch_messages(c.pool, ssl(), folder, 500, 0);
    Summaries out;
    if (!page) {
      ADD_FAILURE() << page.error().display();
      co_return out;
    }
    out = std::move(page).value();
    // Ordering by UID gives a message the same index in every fetch for as long as the folder
    // loses none, so tests can compare before[1] with now[1].
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
    co_return out;
  }

  static bool has(const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // Exact comparison. Summaries carry system flags without the backslash that commands need:
  // "\\Flagged" is sent but "Flagged" is looked up, while keywords such as "$Important" read the
  // same both ways.
  static bool flagged(const parser::MessageSummary& m, const std::string& flag) {
    return std::find(m.flags.begin(), m.flags.end(), flag) != m.flags.end();
  }

  static std::unique_ptr<Dovecot> server_;
};
std::unique_ptr<Dovecot> DovecotChange::server_;

TEST_F(DovecotChange, CreateRenameDeleteWithHierarchy) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    // The parent comes before its child, and the name with quotes and a backslash comes last so
    // that its command is the one back() returns below.
    for (const char* name : {"Proj", "Proj/Sub", "Odd \"q\" \\ b"}) {
      auto st = co_await create_folder(c.pool, ssl(), name);
      EXPECT_TRUE(st.ok()) << name << ": " << st.error().display();
    }
    EXPECT_EQ(c.tap->commands().back(), R"(CREATE "Odd \"q\" \\ b")");
    auto created = co_await folder_names();
    EXPECT_TRUE(has(created, "Proj/Sub") && has(created, "Odd \"q\" \\ b"));

    // Renaming the parent takes its children along.
    auto renamed = co_await rename_folder(c.pool, ssl(), "Proj", "Projects");
    CO_ASSERT_MSG(renamed.ok(), renamed.error().display());
    auto cmds = c.tap->commands();
    // The session has INBOX selected when RENAME goes out, so it is not sitting in the folder
    // whose name changes. Only the last two commands are compared, since the creates are still in
    // the tap.
    EXPECT_EQ(Names(cmds.end() - 2, cmds.end()), (Names{R"(SELECT "INBOX")", R"(RENAME "Proj" "Projects")"}));
    auto after = co_await folder_names();
    EXPECT_TRUE(has(after, "Projects") && has(after, "Projects/Sub"));
    EXPECT_FALSE(has(after, "Proj") || has(after, "Proj/Sub"));

    // The child is deleted before its parent, so Projects has no folder beneath it when its own
    // turn comes.
    for (const char* path : {"Projects/Sub", "Projects", "Odd \"q\" \\ b"}) {
      auto st = co_await delete_folder(c.pool, ssl(), path);
      EXPECT_TRUE(st.ok()) << path << ": " << st.error().display();
    }
    cmds = c.tap->commands();
    EXPECT_EQ(Names(cmds.end() - 2, cmds.end()), (Names{R"(SELECT "INBOX")", R"(DELETE "Odd \"q\" \\ b")"}));
    auto gone = co_await folder_names();
    EXPECT_FALSE(has(gone, "Projects") || has(gone, "Projects/Sub") || has(gone, "Odd \"q\" \\ b"));
    // Three creates, one rename and three deletes shared a single signed-in session; the listings
    // used pools of their own and do not count here.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
}

TEST_F(DovecotChange, RefusalsKeepTheServersText) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    // Twice is left on the server afterwards, so no other test may expect to create that name.
    auto first = co_await create_folder(c.pool, ssl(), "Twice");
    CO_ASSERT_MSG(first.ok(), first.error().display());
    auto exists = co_await create_folder(c.pool, ssl(), "Twice");
    CO_ASSERT(!exists.ok());
    // rfind with position 0 tests only the start of the text, so the wording the server adds after
    // its response code is free to vary.
    EXPECT_EQ(exists.error().display().rfind("imap: create Twice: no response: [ALREADYEXISTS]", 0), 0u)
        << exists.error().display();
    // What the page matches to count a folder as gone.
    auto missing = co_await delete_folder(c.pool, ssl(), "Nope/Never");
    CO_ASSERT(!missing.ok());
    const std::string text = missing.error().display();
    EXPECT_EQ(text.rfind("imap: delete Nope/Never: no response: ", 0), 0u) << text;
    // Either the response code or the plain words will do, as both tell that the folder is
    // missing.
    EXPECT_TRUE(text.find("NONEXISTENT") != std::string::npos || text.find("doesn't exist") != std::string::npos)
        << text;
    auto rename_missing = co_await rename_folder(c.pool, ssl(), "Nope", "Other");
    CO_ASSERT(!rename_missing.ok());
    EXPECT_EQ(rename_missing.error().display().rfind("imap: rename Nope -> Other: no response: ", 0), 0u)
        << rename_missing.error().display();
    // A quoted string cannot carry CR or LF, so the name is rejected while the command is being
    // built and nothing reaches the server.
    auto broken = co_await create_folder(c.pool, ssl(), "a\r\nb");
    CO_ASSERT(!broken.ok());
    EXPECT_EQ(broken.error().display(), "imap: create a\r\nb: validate: quoted string holds a line break or NUL");
    // Both creates of Twice were sent, the refused one included; the name with the line break adds
    // none, which keeps the count at 2.
    EXPECT_EQ(c.tap->count("CREATE"), 2u);
  });
}

TEST_F(DovecotChange, DeletingTheSelectedFolder) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto made = co_await create_folder(c.pool, ssl(), "Doomed");
    CO_ASSERT(made.ok());
    auto page = co_await fetch_messages(c.pool, ssl(), "Doomed", 50, 0);  // the pooled session now has it selected
    CO_ASSERT(page.ok());
    // Delete selects INBOX first, as the tap shows in the hierarchy test, so Doomed is no longer
    // the selected folder when DELETE arrives.
    auto st = co_await delete_folder(c.pool, ssl(), "Doomed");
    EXPECT_TRUE(st.ok()) << st.error().display();
    auto names = co_await folder_names();
    EXPECT_FALSE(has(names, "Doomed"));
  });
}

TEST_F(DovecotChange, FlagsSetAndClearedIncludingKeywords) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto before = co_await messages("Flagging");
    CO_ASSERT(before.size() == 4u);
    // UIDs are taken from the server instead of being assumed to run from 1.
    const std::uint32_t first = before[0].uid, second = before[1].uid, third = before[2].uid;

    std::vector<std::string> star{"\\Flagged", "$Important"};
    auto added = co_await set_flags(c.pool, ssl(), "Flagging", first, star, FlagMode::Add);
    CO_ASSERT_MSG(added.ok(), added.error().display());
    EXPECT_EQ(c.tap->commands().back(), fmt::format("UID STORE {} +FLAGS (\\Flagged $Important)", first));
    auto now = co_await messages("Flagging");
    EXPECT_TRUE(flagged(now[0], "Flagged") && flagged(now[0], "$Important"));
    EXPECT_FALSE(flagged(now[1], "Flagged"));

    std::vector<std::string> keyword{"$Important"};
    // Removing one of the two flags must leave the other in place, which the next two checks
    // confirm.
    auto removed = co_await set_flags(c.pool, ssl(), "Flagging", first, keyword, FlagMode::Remove);
    CO_ASSERT(removed.ok());
    now = co_await messages("Flagging");
    EXPECT_TRUE(flagged(now[0], "Flagged"));
    EXPECT_FALSE(flagged(now[0], "$Important"));

    // Bulk: one store over the UID set, sorted into ranges.
    std::vector<std::uint32_t> uids{third, second};
    std::vector<std::string> junk{"$Junk", "\\Seen"};
    auto bulk = co_await set_flags_bulk(c.pool, ssl(), "Flagging", uids, junk, FlagMode::Add);
    CO_ASSERT(bulk.ok());
    // Adjacent UIDs such as 2 and 3 give "2:3", while a gap such as 2 and 5 gives "2,5". The
    // expected text is worked out from the real UIDs, so it fits both cases.
    EXPECT_EQ(c.tap->commands().back(),
              fmt::format("UID STORE {}{}{} +FLAGS ($Junk \\Seen)", second, third == second + 1 ? ":" : ",", third));
    now = co_await messages("Flagging");
    // Indexes 1 and 2 are second and third, the two UIDs in the set; index 3 was not named and
    // must stay without the keyword.
    for (std::size_t i : {1, 2}) EXPECT_TRUE(flagged(now[i], "$Junk") && flagged(now[i], "Seen")) << i;
    EXPECT_FALSE(flagged(now[3], "$Junk"));

    // Replace leaves exactly the flags given.
    std::vector<std::string> only{"$NotJunk"};
    auto replaced = co_await set_flags(c.pool, ssl(), "Flagging", second, only, FlagMode::Replace);
    CO_ASSERT(replaced.ok());
    now = co_await messages("Flagging");
    // This message held $Junk and Seen from the bulk store. Comparing the whole list makes any
    // leftover flag fail the test.
    EXPECT_EQ(now[1].flags, (std::vector<std::string>{"$NotJunk"}));

    // A UID the folder does not hold is no error.
    std::vector<std::string> seen{"\\Seen"};
    auto absent = co_await set_flags(c.pool, ssl(), "Flagging", 999999, seen, FlagMode::Add);
    EXPECT_TRUE(absent.ok()) << absent.error().display();
    // A missing folder, unlike a missing UID, is an error: it fails at the SELECT, before any
    // STORE can be sent.
    auto missing = co_await set_flags(c.pool, ssl(), "Nope", first, seen, FlagMode::Add);
    CO_ASSERT(!missing.ok());
    EXPECT_EQ(missing.error().display().rfind("imap: select Nope: no response: ", 0), 0u)
        << missing.error().display();
    // The refused SELECT did not cost a new sign-in either.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
}

TEST_F(DovecotChange, MoveLeavesTheSourceAndArrivesInTheDestination) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto made = co_await create_folder(c.pool, ssl(), "Moved \"here\"");
    CO_ASSERT(made.ok());
    auto source = co_await messages("Moving");
    CO_ASSERT(source.size() == 3u);
    const auto moving = source[1];
    // Drops the CREATE recorded above so that the full command list can be compared, not just its
    // tail.
    c.tap->clear();
    auto st = co_await move_uid(c.pool, ssl(), "Moving", "Moved \"here\"", moving.uid);
    CO_ASSERT_MSG(st.ok(), st.error().display());
    // Dovecot has MOVE: the select and the move, nothing else.
    EXPECT_EQ(c.tap->commands(),
              (Names{R"(SELECT "Moving")", fmt::format(R"(UID MOVE {} "Moved \"here\"")", moving.uid)}));
    auto left = co_await messages("Moving");
    CO_ASSERT(left.size() == 2u);
    EXPECT_TRUE(left[0].uid != moving.uid && left[1].uid != moving.uid);
    auto arrived = co_await messages("Moved \"here\"");
    CO_ASSERT(arrived.size() == 1u);
    // The message is recognised by subject and message id, because a UID is only meaningful within
    // its own folder and the destination assigns a new one.
    EXPECT_EQ(arrived[0].subject, moving.subject);
    EXPECT_EQ(arrived[0].message_id, moving.message_id);

    // Back from a folder whose name needs escaping to one that does too.
    auto odd = co_await messages("Odd \"src\" \\ x");
    CO_ASSERT(odd.size() == 1u);
    auto back = co_await move_uid(c.pool, ssl(), "Odd \"src\" \\ x", "Moved \"here\"", odd[0].uid);
    EXPECT_TRUE(back.ok()) << back.error().display();
    // One message from Moving plus this one makes 2, and the odd folder was seeded with a single
    // message, so it ends at 0.
    EXPECT_EQ(server_->message_count("alice@example.test", "Moved \"here\""), 2u);
    EXPECT_EQ(server_->message_count("alice@example.test", "Odd \"src\" \\ x"), 0u);
  });
}

TEST_F(DovecotChange, MoveFailures) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto source = co_await messages("Moving");
    // Only asks for at least one message, since the test before it takes one of the three away.
    // Nothing is moved successfully here, so the two tests do not depend on their order.
    CO_ASSERT(!source.empty());
    const std::uint32_t uid = source[0].uid;
    // No such destination: the move and the copy are both refused, the copy's refusal is the answer.
    auto nowhere = co_await move_uid(c.pool, ssl(), "Moving", "Nowhere", uid);
    CO_ASSERT(!nowhere.ok());
    EXPECT_EQ(nowhere.error().display().rfind("imap: uid_copy: no response: [TRYCREATE]", 0), 0u)
        << nowhere.error().display();
    EXPECT_EQ(c.tap->count("UID MOVE"), 1u);
    EXPECT_EQ(c.tap->count("UID COPY"), 1u);
    // With the copy refused, no STORE may follow: marking the source as deleted at that point
    // would lose the only copy of the message.
    EXPECT_EQ(c.tap->count("UID STORE"), 0u);
    // Fails while selecting the source, so neither the UID nor the destination comes into play.
    auto no_source = co_await move_uid(c.pool, ssl(), "Gone", "Archive", uid);
    CO_ASSERT(!no_source.ok());
    EXPECT_EQ(no_source.error().display().rfind("imap: select Gone: no response: ", 0), 0u)
        << no_source.error().display();
    // A UID that is not there: Dovecot completes the move with OK and nothing moves.
    auto absent = co_await move_uid(c.pool, ssl(), "Moving", "Archive", 999999);
    EXPECT_TRUE(absent.ok()) << absent.error().display();
    // The count still equals the one read at the start, so none of the three attempts took a
    // message out of Moving.
    EXPECT_EQ(server_->message_count("alice@example.test", "Moving"), source.size());
  });
}

}  // namespace
}  // namespace pelory::imap
