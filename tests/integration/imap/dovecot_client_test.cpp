// The IMAP client against a real Dovecot: sign-in over TLS and STARTTLS, the folder list and counts, message
// pages, unread pages, and the pool's reuse and reconnection. A wire tap records the exact commands sent.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "imap/commands.h"
#include "imap/ops/folder_changes.h"
#include "imap/ops/messages.h"
#include "imap_test_support.h"
#include "servers/coro.h"
#include "servers/dovecot/dovecot.h"

namespace pelory::imap {
namespace {

using pelory::test::Dovecot;
using pelory::test::run_coro;
using test::Client;
using Summaries = std::vector<parser::MessageSummary>;

// The tests share one Dovecot and its mailboxes, so those that create or delete folders use names
// that no other test uses, and the counts of the seeded folders stay fixed. The Client is made
// anew in each test, so its pool starts without sessions and its tap without commands.
class DovecotClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<Dovecot>();
    // Enough messages for two full pages of 50 and a rest of 20, which the paging test relies on.
    server_->seed_generated("alice@example.test", "Paged", 120);
    server_->seed_generated("alice@example.test", "Work/Projects", 3);
    // Quotes and a backslash are the characters that need escaping inside a quoted IMAP string, so
    // this name tests both sending and reading it.
    server_->seed_generated("alice@example.test", "Odd \"name\" \\ here", 2);
  }
  static void TearDownTestSuite() { server_.reset(); }

  // Every call with the same arguments gives an equal configuration, and the pool then hands out
  // the same session; the sign-in counts below depend on that.
  static ImapConfig ssl(std::string user = "alice@example.test", std::string password = "alicepass") {
    return {Dovecot::host(), server_->imaps_port(), std::move(user), std::move(password), Security::Ssl};
  }
  static ImapConfig strict_starttls() {
    return {Dovecot::strict_host(), server_->strict_port(), "alice@example.test", "alicepass", Security::StartTls};
  }

  // DovecotRefusals inherits this same variable. GoogleTest finishes one suite before it starts
  // the next, so only one server is held at a time.
  static std::unique_ptr<Dovecot> server_;
};
std::unique_ptr<Dovecot> DovecotClient::server_;

// The pointer leads into the given vector, so it is good only as long as that vector lives and
// isn't changed. A null means the name isn't listed.
const FolderInfo* find(const std::vector<FolderInfo>& folders, const std::string& name) {
  for (const auto& f : folders)
    if (f.name == name) return &f;
  return nullptr;
}

TEST_F(DovecotClient, TestConnectionOverTlsAndStartTls) {
  // The lambda's captures must outlive the coroutine; they do, as run_coro doesn't return until it
  // has finished.
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto a = co_await test_imap_connection(c.connector, ssl());
    EXPECT_TRUE(a.ok()) << a.error().display() << "\n" << server_->log();
    // The strict listener refuses LOGIN in the clear: passing here means the LOGIN went over TLS.
    auto b = co_await test_imap_connection(c.connector, strict_starttls());
    EXPECT_TRUE(b.ok()) << b.error().display();
    auto commands = c.tap->commands();
    // The connection test signs in and out each time without leaving a session open. The tap masks
    // the credentials, and the order shows STARTTLS before the second LOGIN.
    EXPECT_EQ(commands, (std::vector<std::string>{"LOGIN ***", "LOGOUT", "STARTTLS", "LOGIN ***", "LOGOUT"}));
  });
}

TEST_F(DovecotClient, ListsFoldersWithSpecialUseAndNoSelect) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto folders = co_await list_folders(c.pool, ssl());
    // The ASSERT macros of GoogleTest contain a plain return, which a coroutine may not have, so
    // these tests use the CO_ variants wherever going on would read a value that isn't there.
    CO_ASSERT_MSG(folders.ok(), folders.error().display());
    // Only the last command is compared, since the sign-in of the new session comes before it.
    EXPECT_EQ(c.tap->commands().back(), "LIST \"\" *");
    const auto& list = folders.value();
    for (const char* name : {"INBOX", "Drafts", "Sent", "Trash", "Junk", "Archive", "Paged", "Work", "Work/Projects"})
      EXPECT_NE(find(list, name), nullptr) << name;
    const FolderInfo* sent = find(list, "Sent");
    CO_ASSERT(sent != nullptr);
    EXPECT_EQ(sent->path, "Sent");
    EXPECT_EQ(sent->delimiter, std::optional<std::string>("/"));
    EXPECT_NE(std::find(sent->flags.begin(), sent->flags.end(), "\\Sent"), sent->flags.end());
    // Dovecot writes \Noselect; the page compares against \NoSelect exactly.
    const FolderInfo* work = find(list, "Work");
    CO_ASSERT(work != nullptr);
    EXPECT_NE(std::find(work->flags.begin(), work->flags.end(), "\\NoSelect"), work->flags.end());
    EXPECT_NE(find(list, "Odd \"name\" \\ here"), nullptr);

    auto j = folders_json(list);
    std::vector<std::string> keys;
    for (auto it = j[0].begin(); it != j[0].end(); ++it) keys.push_back(it.key());
    // The order matters here too: a JSON object with sorted keys would give delimiter, flags,
    // name, path.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "delimiter", "flags"}));
  });
}

TEST_F(DovecotClient, FolderStatusCountsAndQuoting) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto paged = co_await folder_status(c.pool, ssl(), "Paged");
    CO_ASSERT_MSG(paged.ok(), paged.error().display());
    EXPECT_EQ(paged->total, 120u);
    EXPECT_EQ(paged->unseen, 60u);  // every other generated message is \Seen
    auto odd = co_await folder_status(c.pool, ssl(), "Odd \"name\" \\ here");
    CO_ASSERT_MSG(odd.ok(), odd.error().display());
    EXPECT_EQ(odd->total, 2u);
    // In the command as sent, each quote and backslash of the name has a backslash before it.
    EXPECT_EQ(c.tap->commands().back(), R"(STATUS "Odd \"name\" \\ here" (UNSEEN MESSAGES UIDVALIDITY))");
    auto missing = co_await folder_status(c.pool, ssl(), "Nope");
    CO_ASSERT(!missing.ok());
    // Dovecot sends the refusal's text (and no NONEXISTENT code) for STATUS; the text is passed on as sent.
    EXPECT_EQ(missing.error().display().rfind("imap: status Nope: no response: Mailbox doesn't exist: Nope", 0), 0u)
        << missing.error().display();
    // A line break in a name would end the command early and start another, so the name is refused
    // before anything goes out.
    auto broken = co_await folder_status(c.pool, ssl(), "a\r\nb");
    CO_ASSERT(!broken.ok());
    EXPECT_EQ(broken.error().display().rfind("imap: status a\r\nb: validate: ", 0), 0u) << broken.error().display();
    // One sign-in served all four; the refused name sent nothing.
    EXPECT_EQ(c.tap->count("LOGIN"), 1u);
    EXPECT_EQ(c.tap->count("STATUS"), 3u);
  });
}

TEST_F(DovecotClient, FolderStatusAnswersAUidValidityThatARecreatedMailboxChanges) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    CO_ASSERT((co_await create_folder(c.pool, ssl(), "Again")).ok());
    auto first = co_await folder_status(c.pool, ssl(), "Again");
    CO_ASSERT_MSG(first.ok(), first.error().display());
    CO_ASSERT(first->uid_validity.has_value());
    auto same = co_await folder_status(c.pool, ssl(), "Again");
    CO_ASSERT(same.ok());
    // The value must hold still while the mailbox does, or the comparison after the folder is made
    // again would prove nothing.
    EXPECT_EQ(same->uid_validity, first->uid_validity);
    CO_ASSERT((co_await delete_folder(c.pool, ssl(), "Again")).ok());
    CO_ASSERT((co_await create_folder(c.pool, ssl(), "Again")).ok());
    auto recreated = co_await folder_status(c.pool, ssl(), "Again");
    CO_ASSERT(recreated.ok());
    CO_ASSERT(recreated->uid_validity.has_value());
    EXPECT_NE(*recreated->uid_validity, *first->uid_validity);
    auto j = folder_status_json(*recreated);
    EXPECT_EQ(j["uidValidity"].get<std::uint32_t>(), *recreated->uid_validity);
  });
}

TEST_F(DovecotClient, PagesAskedUnderAnOlderUidValidityAreRefusedWithTheNewOne) {
  run_coro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Client c(ex);
    // A second client with a pool and session of its own, so the folder can be replaced behind the
    // back of the first.
    Client elsewhere(ex);
    CO_ASSERT((co_await create_folder(c.pool, ssl(), "Remade")).ok());
    auto first = co_await folder_status(c.pool, ssl(), "Remade");
    CO_ASSERT_MSG(first.ok() && first->uid_validity, first.error().display());
    const std::uint32_t old = *first->uid_validity;
    // A check with the current value passes, and it leaves the folder selected in c's session,
    // which the loop below needs to cover a session that still has the old mailbox open.
    CO_ASSERT((co_await fetch_messages(c.pool, ssl(), "Remade", 50, 0, old)).ok());
    CO_ASSERT((co_await fetch_unread(c.pool, ssl(), "Remade", 500, old)).ok());
    CO_ASSERT((co_await delete_folder(elsewhere.pool, ssl(), "Remade")).ok());
    CO_ASSERT((co_await create_folder(elsewhere.pool, ssl(), "Remade")).ok());
    auto now = co_await folder_status(elsewhere.pool, ssl(), "Remade");
    CO_ASSERT(now.ok() && now->uid_validity && *now->uid_validity != old);
    // The refusal names the current value, so the caller learns what the folder has become. Only
    // the end of the message is compared because a prefix comes before it.
    const std::string refused = fmt::format("select Remade: UIDVALIDITY is now {}", *now->uid_validity);
    // Asked as the pooled session that had the old one open, and as a fresh one.
    for (Client* who : {&c, &elsewhere}) {
      auto page = co_await fetch_messages(who->pool, ssl(), "Remade", 50, 0, old);
      CO_ASSERT(!page.ok());
      EXPECT_TRUE(page.error().display().ends_with(refused)) << page.error().display();
      auto unread = co_await fetch_unread(who->pool, ssl(), "Remade", 500, old);
      CO_ASSERT(!unread.ok());
      EXPECT_TRUE(unread.error().display().ends_with(refused)) << unread.error().display();
    }
    EXPECT_TRUE((co_await fetch_messages(c.pool, ssl(), "Remade", 50, 0, *now->uid_validity)).ok());
    EXPECT_TRUE((co_await fetch_messages(c.pool, ssl(), "Remade", 50, 0)).ok());  // no check asked
  });
}

TEST_F(DovecotClient, FolderStatusOfTheFolderASessionHasOpenSeesItMadeAnewElsewhere) {
  // Asked of the mailbox it has selected, the server answers from that session's view: the deleted one.
  run_coro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Client c(ex);
    Client elsewhere(ex);
    CO_ASSERT((co_await create_folder(c.pool, ssl(), "Opened")).ok());
    auto first = co_await folder_status(c.pool, ssl(), "Opened");
    CO_ASSERT_MSG(first.ok(), first.error().display());
    // Without this the session would have nothing selected, and the STATUS after the exchange
    // would not meet the stale view described above.
    CO_ASSERT((co_await fetch_messages(c.pool, ssl(), "Opened", 50, 0)).ok());  // the session selects it
    CO_ASSERT((co_await delete_folder(elsewhere.pool, ssl(), "Opened")).ok());
    CO_ASSERT((co_await create_folder(elsewhere.pool, ssl(), "Opened")).ok());
    auto recreated = co_await folder_status(c.pool, ssl(), "Opened");
    CO_ASSERT_MSG(recreated.ok(), recreated.error().display());
    CO_ASSERT(recreated->uid_validity.has_value() && first->uid_validity.has_value());
    EXPECT_NE(*recreated->uid_validity, *first->uid_validity);
    // The new value was obtained over the same session; signing in again would have hidden the
    // stale view too.
    EXPECT_EQ(c.tap->count("LOGIN"), 1u);
  });
}

TEST_F(DovecotClient, MessagePagesCountFromTheNewest) {
  // One request for a page and the FETCH it must cause in a folder of 120 messages.
  struct Row {
    std::uint32_t limit, offset;
    std::string fetch;  // "" when no FETCH may be sent
  };
  // Message numbers rise with age reversed, so a page ends at 120 - offset and starts limit - 1
  // below that, but not under 1. Offset 50 gives 70 down to 21, offset 100 gives 20 down to 1, and
  // offsets of 120 or more leave nothing. A limit of 0 is taken as 1.
  const std::vector<Row> rows = {{50, 0, "FETCH 71:120 (UID FLAGS INTERNALDATE RFC822.HEADER)"},
                                 {50, 50, "FETCH 21:70 (UID FLAGS INTERNALDATE RFC822.HEADER)"},
                                 {50, 100, "FETCH 1:20 (UID FLAGS INTERNALDATE RFC822.HEADER)"},
                                 {50, 120, ""},
                                 {50, 130, ""},
                                 {1, 0, "FETCH 120:120 (UID FLAGS INTERNALDATE RFC822.HEADER)"},
                                 {0, 0, "FETCH 120:120 (UID FLAGS INTERNALDATE RFC822.HEADER)"},
                                 {500, 0, "FETCH 1:120 (UID FLAGS INTERNALDATE RFC822.HEADER)"}};
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    for (const Row& row : rows) {
      SCOPED_TRACE(fmt::format("limit {} offset {}", row.limit, row.offset));
      // Each row is compared with its own commands only, though all rows share one session.
      c.tap->clear();
      auto page = co_await fetch_messages(c.pool, ssl(), "Paged", row.limit, row.offset);
      CO_ASSERT_MSG(page.ok(), page.error().display());
      auto commands = c.tap->commands();
      // SELECT is expected for every page, even though the session already has the folder open
      // from the row before.
      std::vector<std::string> want = {"SELECT \"Paged\""};
      if (!row.fetch.empty()) want.push_back(row.fetch);
      // Only the first row finds no session in the pool, so a LOGIN may come ahead of its SELECT.
      if (commands.size() && commands.front().rfind("LOGIN", 0) == 0) commands.erase(commands.begin());
      EXPECT_EQ(commands, want);
      if (row.fetch.empty()) {
        EXPECT_TRUE(page->empty());
        continue;
      }
      // Subjects "Message i", one minute apart: the page is newest first.
      const std::uint32_t end = 120 - row.offset;
      const std::uint32_t count = row.limit == 0 ? 1 : std::min(row.limit, end);
      CO_ASSERT(page->size() == count);
      for (std::size_t i = 0; i < page->size(); ++i) {
        EXPECT_EQ((*page)[i].subject, fmt::format("Message {}", end - i));
        EXPECT_NE((*page)[i].uid, 0u);
      }
      // The newest message of each page here has an even number: 120, 70 or 20. Message flags come
      // without the backslash, unlike the folder flags in the list.
      const auto& flags = (*page)[0].flags;  // even-numbered messages are \Seen
      EXPECT_NE(std::find(flags.begin(), flags.end(), "Seen"), flags.end()) << (*page)[0].uid;
    }
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
}

TEST_F(DovecotClient, EmptyAndMissingFolders) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto drafts = co_await fetch_messages(c.pool, ssl(), "Drafts", 50, 0);
    CO_ASSERT_MSG(drafts.ok(), drafts.error().display());
    EXPECT_TRUE(drafts->empty());
    // An empty folder has no message numbers to name in a range, so the answer comes from the
    // SELECT alone.
    EXPECT_EQ(c.tap->count("FETCH"), 0u);
    auto missing = co_await fetch_messages(c.pool, ssl(), "Nope", 50, 0);
    CO_ASSERT(!missing.ok());
    EXPECT_EQ(missing.error().display().rfind("imap: select Nope: no response: Mailbox doesn't exist: Nope", 0), 0u)
        << missing.error().display();
    // A refusal is a server's answer: the pool does not sign in again for it.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
    auto unread = co_await fetch_unread(c.pool, ssl(), "Drafts", 500);
    CO_ASSERT_MSG(unread.ok(), unread.error().display());
    EXPECT_TRUE(unread->empty());
    EXPECT_EQ(c.tap->count("UID FETCH"), 0u);
  });
}

TEST_F(DovecotClient, UnreadPageTakesTheHighestUids) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto page = co_await fetch_unread(c.pool, ssl(), "Paged", 3);
    CO_ASSERT_MSG(page.ok(), page.error().display());
    // Odd-numbered messages are unseen; the newest three are 119, 117 and 115.
    CO_ASSERT(page->size() == 3u);
    EXPECT_EQ((*page)[0].subject, "Message 119");
    EXPECT_EQ((*page)[1].subject, "Message 117");
    EXPECT_EQ((*page)[2].subject, "Message 115");
    const auto commands = c.tap->commands();
    // LOGIN, SELECT, the search and the fetch, so the last two are at 2 and 3.
    CO_ASSERT(commands.size() == 4u);
    EXPECT_EQ(commands[2], "UID SEARCH UNSEEN");
    EXPECT_EQ(commands[3], fmt::format("UID FETCH {},{},{} (UID FLAGS INTERNALDATE RFC822.HEADER)", (*page)[0].uid,
                                       (*page)[1].uid, (*page)[2].uid));
    EXPECT_GT((*page)[0].uid, (*page)[1].uid);
    for (const auto& s : *page) EXPECT_EQ(std::find(s.flags.begin(), s.flags.end(), "Seen"), s.flags.end());
    auto all = co_await fetch_unread(c.pool, ssl(), "Paged", 500);
    CO_ASSERT(all.ok());
    // A limit above the number of unread messages gives them all. That there are still 60 also
    // shows that fetching the headers of three of them didn't mark them as read.
    EXPECT_EQ(all->size(), 60u);
  });
}

TEST_F(DovecotClient, ReusesTheSessionAndReconnectsOnceAfterTheServerClosedIt) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    // A user of his own, so that the kick below ends no session of alice's.
    auto first = co_await folder_status(c.pool, ssl("bob@example.test", "bobpass"), "INBOX");
    CO_ASSERT_MSG(first.ok(), first.error().display());
    auto second = co_await folder_status(c.pool, ssl("bob@example.test", "bobpass"), "INBOX");
    CO_ASSERT(second.ok());
    EXPECT_EQ(c.tap->count("LOGIN"), 1u);
    EXPECT_EQ(c.pool.sign_ins(), 1u);

    // The server ends the idle session; the next command finds out and signs in once more.
    server_->doveadm({"kick", "bob@example.test"});
    // The kick ends the session on the server's own time; asked before that, the old session still answers.
    for (int i = 0; i < 100 && server_->doveadm({"who"}).find("bob@example.test") != std::string::npos; ++i) {
      // Waits 50 ms between looks, at most 100 times or about 5 seconds. The timer suspends the
      // coroutine and leaves the executor free, which a sleeping thread would not.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::use_awaitable);
    }
    auto third = co_await folder_status(c.pool, ssl("bob@example.test", "bobpass"), "INBOX");
    // The caller sees a plain success; only the counts below reveal the lost session and the
    // second sign-in.
    CO_ASSERT_MSG(third.ok(), third.error().display());
    EXPECT_EQ(c.tap->count("LOGIN"), 2u);
    EXPECT_EQ(c.pool.sign_ins(), 2u);
    auto fourth = co_await folder_status(c.pool, ssl("bob@example.test", "bobpass"), "INBOX");
    CO_ASSERT(fourth.ok());
    // The new session has taken the old one's place in the pool and is used again.
    EXPECT_EQ(c.pool.sign_ins(), 2u);
  });
}

TEST_F(DovecotClient, CommandsFromManyThreadsShareOneSessionPerKey) {
  // Declared outside the block so that the client, which runs on its executor, is destroyed before
  // the threads are joined.
  asio::thread_pool threads(4);
  {
    Client c(threads.get_executor());
    // The arguments are taken by value because the coroutine may still run after the loop's
    // variables are gone. Errors come back as text, so a failure shows up in the comparison.
    auto one = [&](ImapConfig cfg, std::string folder, bool page) -> asio::awaitable<std::string> {
      if (page) {
        auto r = co_await fetch_messages(c.pool, cfg, folder, 50, 0);
        co_return r ? fmt::format("{} messages", r->size()) : r.error().display();
      }
      auto r = co_await folder_status(c.pool, cfg, folder);
      co_return r ? fmt::format("{}/{}", r->unseen, r->total) : r.error().display();
    };
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 60; ++i) {
      // Odd i ask as alice and even i as bob, which makes two keys. Every third command is a page
      // and the others are status requests, so both kinds compete for a session: 3 asks alice for
      // a page, 4 asks bob for a status.
      ImapConfig cfg = i % 2 ? ssl() : ssl("bob@example.test", "bobpass");
      std::string folder = i % 2 ? "Paged" : "INBOX";
      answers.push_back(asio::co_spawn(threads, one(cfg, folder, i % 3 == 0), asio::use_future));
    }
    for (int i = 0; i < 60; ++i) {
      // Waits for the answer; once the loop is through, no coroutine uses c or the lambda any
      // more.
      std::string got = answers[i].get();
      if (i % 2) {
        EXPECT_EQ(got, i % 3 == 0 ? "50 messages" : "60/120") << i;
      } else {
        // Bob's INBOX was never filled, so either form of the answer is zero.
        EXPECT_TRUE(got == "0 messages" || got == "0/0") << i << ": " << got;
      }
    }
    // Sixty commands on four threads, but one sign-in for each of the two users: commands that
    // arrive while a session is being opened must wait for it and not open another.
    EXPECT_EQ(c.pool.sign_ins(), 2u);
    EXPECT_EQ(c.tap->count("LOGIN"), 2u);
  }
  threads.join();
}

// Dovecot slows every sign-in from an address after a refused one (its auth penalty); refusals get a server of
// their own so that the other tests keep their pace.
class DovecotRefusals : public DovecotClient {
 protected:
  // Hides the function of the base class, so this server has no generated folders; the refusals
  // don't need them.
  static void SetUpTestSuite() { server_ = std::make_unique<Dovecot>(); }
  static void TearDownTestSuite() { server_.reset(); }
};

TEST_F(DovecotRefusals, WrongPasswordAndPlainImapAreRefused) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto wrong = co_await test_imap_connection(c.connector, ssl("alice@example.test", "nope"));
    CO_ASSERT(!wrong.ok());
    EXPECT_EQ(wrong.error().display(), "imap: login: no response: [AUTHENTICATIONFAILED] Authentication failed.");
    // The refusal blocks the key for pooled commands, not for the connection test.
    auto pooled = co_await list_folders(c.pool, ssl("alice@example.test", "nope"));
    CO_ASSERT(!pooled.ok());
    EXPECT_EQ(pooled.error().display(), "imap: login: password refused; trying again in 30 min");
    // Still the one LOGIN of the connection test: the pooled command was turned down locally,
    // without asking the server again.
    EXPECT_EQ(c.tap->count("LOGIN"), 1u);

    // The port is the server's real one for plain IMAP, so it is the security setting that gets
    // this refused, as the config prefix of the message shows.
    ImapConfig plain = ssl();
    plain.port = server_->imap_port();
    plain.security = Security::None;
    auto none = co_await test_imap_connection(c.connector, plain);
    CO_ASSERT(!none.ok());
    EXPECT_EQ(none.error().display(), "config: Plain IMAP is not supported — choose SSL or STARTTLS");
  });
}

}  // namespace
}  // namespace pelory::imap
