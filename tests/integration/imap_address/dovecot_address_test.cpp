// The per-address commands against a real Dovecot: its substring address searches narrowed by the exact
// comparison (letter case, display names, Cc, Bcc), pages counted in search hits, and unread counts that follow
// messages being read, arriving and a new UIDVALIDITY, with the wire showing what each call fetched.
#include <gtest/gtest.h>

#include <algorithm>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "imap/ops/address.h"
#include "imap_test_support.h"
#include "servers/coro.h"
#include "servers/dovecot/dovecot.h"

namespace pelory::imap {
namespace {

using pelory::test::Dovecot;
using pelory::test::run_coro;
using pelory::test::SeedMessage;
using pelory::test::TestMessage;
using test::Client;

// Seeding, doveadm and the sign-in share this account, so what a test changes on the server is
// what the client then sees.
const std::string kUser = "alice@example.test";

const std::vector<std::string> kAlice = {"alice@example.test"};
// With no address asked for, each unread message falls into the rest count, so the last number of
// the answer is the unread total.
const std::vector<std::string> kNoAddresses = {};
// Builds one message to seed. The lists below are seeded with falling minutes_ago, so the order of
// arrival and the order of dates agree and "newest first" means the same by either.
SeedMessage message(const std::string& subject, const std::string& from, const std::string& to,
                    std::vector<std::string> extra = {}, bool seen = false, int minutes_ago = 0) {
  TestMessage m;
  m.subject = subject;
  m.from = from;
  m.to = to;
  m.extra_headers = std::move(extra);
  // The same time goes into the message and, below, into the internal date, so a list sorted by
  // one of them cannot differ from a list sorted by the other.
  m.date = std::chrono::system_clock::now() - std::chrono::minutes(minutes_ago);
  SeedMessage s;
  s.raw = make_message(m);
  s.internal_date = m.date;
  // Left without flags the message is unread, which the unread counts rely on.
  if (seen) s.flags = {"\\Seen"};
  return s;
}

// One server and its folders serve the whole suite. The unread test adds two matching messages to
// "Aliases" and leaves them there, so the recipients test, which expects exact lists, has to run
// before it; gtest runs tests in the order of definition unless told to shuffle.
class DovecotAddress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<Dovecot>();
    // An inbox of an account with the aliases alice@ and sales@, with near misses a substring search also hits.
    server_->seed(kUser, "Aliases",
                  {message("to alice", "x@other.test", "Alice <alice@example.test>", {}, false, 9),
                   message("to ALICE", "x@other.test", "ALICE@EXAMPLE.TEST", {}, false, 8),
                   message("cc sales", "x@other.test", "bob@example.test", {"Cc: Sales Desk <Sales@Example.test>"},
                           false, 7),
                   message("to sales, read", "x@other.test", "sales@example.test", {}, true, 6),
                   message("to malice", "x@other.test", "Mal <malice@example.test>", {}, false, 5),
                   message("to a sub-domain", "x@other.test", "alice@example.test.evil", {}, false, 4),
                   message("bcc sales", "x@other.test", "other@other.test", {"Bcc: sales@example.test"}, false, 3),
                   message("both", "x@other.test", "alice@example.test", {"Cc: sales@example.test"}, false, 2)});
    server_->seed(kUser, "Sent",
                  {message("from alice", "Alice <Alice@Example.Test>", "x@other.test", {}, true, 3),
                   message("from sales", "sales@example.test", "x@other.test", {}, true, 2),
                   message("from malice", "malice@example.test", "x@other.test", {}, true, 1)});
    std::vector<SeedMessage> many;
    // Message 1 is 199 minutes old and message 120 is 80, so the highest number is the newest. 120
    // hits make two pages of 50 and a last one of 20.
    for (int i = 1; i <= 120; ++i)
      many.push_back(message(fmt::format("many {}", i), "x@other.test", "alice@example.test", {}, true, 200 - i));
    server_->seed(kUser, "Many", many);
  }
  static void TearDownTestSuite() { server_.reset(); }

  // Built at each call because the port is known only once server_ runs; calling it before
  // SetUpTestSuite would follow a null pointer.
  static ImapConfig ssl() { return {Dovecot::host(), server_->imaps_port(), kUser, "alicepass", Security::Ssl}; }

  static std::unique_ptr<Dovecot> server_;
};
std::unique_ptr<Dovecot> DovecotAddress::server_;

// A missing subject becomes "?", so the list keeps its length and places and a failed comparison
// shows which entry lacked one.
std::vector<std::string> subjects(const MatchPage& page) {
  std::vector<std::string> out;
  for (const auto& s : page.summaries) out.push_back(s.subject.value_or("?"));
  return out;
}

// The client lines after the sign-in.
std::vector<std::string> commands_after_login(const test::RecordingTap& tap) {
  auto c = tap.commands();
  // rfind(..., 0) == 0 tests for a prefix. With the sign-in gone, index 0 is the first SELECT
  // whether or not the call had to open a connection. The erase works on a local copy, so the
  // tap's own record stays whole.
  c.erase(std::remove_if(c.begin(), c.end(), [](const std::string& l) { return l.rfind("LOGIN", 0) == 0; }), c.end());
  return c;
}

TEST_F(DovecotAddress, RecipientsAreComparedExactlyAfterTheSearch) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    // The blanks have to be trimmed before the search, while the capitals go out as given; the
    // comparison afterwards ignores letter case.
    const std::vector<std::string> padded = {" ALICE@example.test "};
    auto alice = co_await fetch_matching(c.pool, ssl(), "Aliases", padded, MatchField::recipients,
                                         50, 0);
    // gtest's ASSERT macros leave with a plain return, which a coroutine may not contain, hence
    // the CO_ASSERT forms in these bodies.
    CO_ASSERT_MSG(alice.ok(), alice.error().display());
    EXPECT_EQ(subjects(*alice), (std::vector<std::string>{"both", "to ALICE", "to alice"}));  // newest first
    EXPECT_FALSE(alice->more);
    const auto commands = commands_after_login(*c.tap);
    // SELECT, UID SEARCH and a single UID FETCH for the whole page.
    CO_ASSERT(commands.size() == 3u);
    EXPECT_EQ(commands[0], "SELECT \"Aliases\"");
    EXPECT_EQ(commands[1], R"(UID SEARCH OR TO "ALICE@example.test" CC "ALICE@example.test")");
    // Dovecot's search also hit malice@ and the sub-domain: five UIDs fetched, three kept.
    EXPECT_EQ(std::count(commands[2].begin(), commands[2].end(), ','), 4);

    // "both" matches one address in To and the other in Cc, and must still be listed once.
    const std::vector<std::string> both_aliases = {"alice@example.test", "sales@example.test"};
    auto both = co_await fetch_matching(c.pool, ssl(), "Aliases", both_aliases,
                                        MatchField::recipients, 50, 0);
    CO_ASSERT_MSG(both.ok(), both.error().display());
    // The read message counts here too; Bcc is neither searched nor compared.
    EXPECT_EQ(subjects(*both),
              (std::vector<std::string>{"both", "to sales, read", "cc sales", "to ALICE", "to alice"}));
    // The second call found the first one's connection in the pool instead of signing in again.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
}

TEST_F(DovecotAddress, SenderInTheSentFolder) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto sent = co_await fetch_matching(c.pool, ssl(), "Sent", kAlice, MatchField::sender, 50, 0);
    CO_ASSERT_MSG(sent.ok(), sent.error().display());
    CO_ASSERT(sent->summaries.size() == 1u);
    EXPECT_EQ(sent->summaries[0].from, std::optional<std::string>("Alice <Alice@Example.Test>"));
    // Index 0 is the SELECT. A sender match needs the one key FROM, where recipients need TO and
    // CC joined by OR.
    EXPECT_EQ(commands_after_login(*c.tap)[1], R"(UID SEARCH FROM "alice@example.test")");
    const std::vector<std::string> nobody = {"nobody@example.test"};
    auto none = co_await fetch_matching(c.pool, ssl(), "Sent", nobody, MatchField::sender, 50, 0);
    CO_ASSERT_MSG(none.ok(), none.error().display());
    EXPECT_TRUE(none->summaries.empty());
    EXPECT_EQ(c.tap->count("UID FETCH"), 1u);  // no hit: no FETCH
    // Only the start of the error is compared, so text the server adds after the folder name does
    // not matter.
    auto missing = co_await fetch_matching(c.pool, ssl(), "Nope", kAlice, MatchField::sender, 50, 0);
    CO_ASSERT(!missing.ok());
    EXPECT_EQ(missing.error().display().rfind("imap: select Nope: no response: Mailbox doesn't exist: Nope", 0), 0u)
        << missing.error().display();
  });
}

// The offset counts search hits from the newest: 0 gives 120 to 71, 100 gives 20 to 1, and 120 is
// just past the end.
TEST_F(DovecotAddress, PagesOfSearchHits) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto first = co_await fetch_matching(c.pool, ssl(), "Many", kAlice, MatchField::recipients, 50, 0);
    CO_ASSERT_MSG(first.ok(), first.error().display());
    CO_ASSERT(first->summaries.size() == 50u);
    EXPECT_TRUE(first->more);
    EXPECT_EQ(first->summaries.front().subject, "many 120");
    EXPECT_EQ(first->summaries.back().subject, "many 71");
    // 120 hits less the 100 skipped leave 20, fewer than the limit of 50, so more must be false.
    auto last = co_await fetch_matching(c.pool, ssl(), "Many", kAlice, MatchField::recipients, 50, 100);
    CO_ASSERT_MSG(last.ok(), last.error().display());
    CO_ASSERT(last->summaries.size() == 20u);
    EXPECT_FALSE(last->more);
    EXPECT_EQ(last->summaries.front().subject, "many 20");
    auto beyond = co_await fetch_matching(c.pool, ssl(), "Many", kAlice, MatchField::recipients, 50, 120);
    CO_ASSERT_MSG(beyond.ok(), beyond.error().display());
    EXPECT_TRUE(beyond->summaries.empty());
    EXPECT_FALSE(beyond->more);
    // Three calls but two fetches: the page past the end was answered from the search alone.
    EXPECT_EQ(c.tap->count("UID FETCH"), 2u);
  });
}

// The steps build on each other: each one starts from the cache and the mailbox as the step before
// left them, so they cannot be reordered or run singly.
TEST_F(DovecotAddress, UnreadCountsFollowReadingArrivalsAndANewUidValidity) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    UnreadCache cache;
    // The first and third entries are the same address but for letter case. Each entry asked for
    // gets its own count, in the order given, so these two must agree.
    const std::vector<std::string> addresses = {"Alice@Example.test", "sales@example.test", "alice@example.test"};
    const std::string key = unread_cache_key(ssl(), "Aliases");
    // Collects the UID set of each UID FETCH. The prefix is 10 characters long, so the set runs
    // from position 10 to the next space: "UID FETCH 9,10 ..." gives "9,10".
    auto fetches = [&] {
      std::vector<std::string> out;
      for (const std::string& l : c.tap->commands())
        if (l.rfind("UID FETCH ", 0) == 0) out.push_back(l.substr(10, l.find(' ', 10) - 10));
      return out;
    };

    auto first = co_await unread_by_address(c.pool, cache, ssl(), "Aliases", addresses);
    CO_ASSERT_MSG(first.ok(), first.error().display());
    // alice: to alice, to ALICE, both; sales: cc sales, both; rest: malice, the sub-domain, the Bcc.
    EXPECT_EQ(first.value(), (UnreadByAddress{{3, 2, 3}, 3}));
    CO_ASSERT(fetches().size() == 1u);
    // Eight messages less the read one; the cache holds entries for unread messages.
    EXPECT_EQ(cache.entry(key)->addresses_by_uid.size(), 7u);

    // Unchanged: one SELECT and one SEARCH.
    c.tap->clear();
    auto same = co_await unread_by_address(c.pool, cache, ssl(), "Aliases", addresses);
    CO_ASSERT_MSG(same.ok(), same.error().display());
    EXPECT_EQ(same.value(), first.value());
    // The search has to run each time, as it tells which UIDs are unread now. All of them were in
    // the cache, so no FETCH follows.
    EXPECT_EQ(c.tap->commands(), (std::vector<std::string>{"SELECT \"Aliases\"", "UID SEARCH UNSEEN"}));

    // Read "both" elsewhere; two messages arrive: exactly those two are fetched.
    server_->doveadm({"flags", "add", "-u", kUser, "\\Seen", "mailbox", "Aliases", "SUBJECT", "both"});
    // The flag change has to come before this seeding: doveadm's SUBJECT matches part of a
    // subject, so "new to both" would be marked read as well.
    server_->seed(kUser, "Aliases",
                  {message("new to sales", "x@other.test", "SALES@example.test"),
                   message("new to both", "x@other.test", "Alice <alice@example.test>, sales@example.test")});
    c.tap->clear();
    auto after = co_await unread_by_address(c.pool, cache, ssl(), "Aliases", addresses);
    CO_ASSERT_MSG(after.ok(), after.error().display());
    // alice loses "both" and gains "new to both", staying at 3; sales loses "both" and gains two,
    // going from 2 to 3.
    EXPECT_EQ(after.value(), (UnreadByAddress{{3, 3, 3}, 3}));
    const auto fetched = fetches();
    CO_ASSERT(fetched.size() == 1u);
    // Two neighbouring UIDs may be written as "9,10" or as "9:10"; either form is accepted.
    EXPECT_TRUE(fetched[0].find(',') != std::string::npos || fetched[0].find(':') != std::string::npos) << fetched[0];
    // 7 - 1 + 2: the message that was read leaves the cache, and the two arrivals join it.
    EXPECT_EQ(cache.entry(key)->addresses_by_uid.size(), 8u);

    // Marked unread again: fetched again.
    server_->doveadm({"flags", "remove", "-u", kUser, "\\Seen", "mailbox", "Aliases", "SUBJECT", "both"});
    // SUBJECT matches "new to both" here too, but that one was unread already, so a single UID is
    // new to the cache.
    c.tap->clear();
    auto unread_again = co_await unread_by_address(c.pool, cache, ssl(), "Aliases", addresses);
    CO_ASSERT_MSG(unread_again.ok(), unread_again.error().display());
    EXPECT_EQ(unread_again.value(), (UnreadByAddress{{4, 4, 4}, 3}));
    CO_ASSERT(fetches().size() == 1u);
    EXPECT_EQ(fetches()[0].find_first_of(",:"), std::string::npos);  // one UID

    // A new UIDVALIDITY: every unseen message's fields again.
    server_->doveadm({"mailbox", "update", "-u", kUser, "--uid-validity", "4242", "Aliases"});
    c.tap->clear();
    auto renumbered = co_await unread_by_address(c.pool, cache, ssl(), "Aliases", addresses);
    CO_ASSERT_MSG(renumbered.ok(), renumbered.error().display());
    // UIDs kept under the old UIDVALIDITY mean nothing under the new one, so the cached addresses
    // have to be fetched again even though the counts come out equal.
    EXPECT_EQ(renumbered.value(), unread_again.value());
    EXPECT_EQ(cache.entry(key)->uid_validity, std::optional<std::uint32_t>(4242));
    CO_ASSERT(fetches().size() == 1u);
    // All nine unread messages: the eight before and "both".
    EXPECT_EQ(cache.entry(key)->addresses_by_uid.size(), 9u);

    // The same mailbox reached with the username in capitals is another entry.
    ImapConfig upper = ssl();
    upper.username = "ALICE@example.test";
    auto other_key = co_await unread_by_address(c.pool, cache, upper, "Aliases", kNoAddresses);
    CO_ASSERT_MSG(other_key.ok(), other_key.error().display());
    EXPECT_EQ(other_key.value(), (UnreadByAddress{{}, 9}));
    EXPECT_EQ(cache.size(), 2u);

    // A folder with nothing unseen.
    auto sent = co_await unread_by_address(c.pool, cache, ssl(), "Sent", addresses);
    CO_ASSERT_MSG(sent.ok(), sent.error().display());
    // Each address asked for keeps its place in the answer, with a zero.
    EXPECT_EQ(sent.value(), (UnreadByAddress{{0, 0, 0}, 0}));
    // The folder gets a cache entry even though there is nothing to keep in it.
    EXPECT_TRUE(cache.entry(unread_cache_key(ssl(), "Sent"))->addresses_by_uid.empty());
  });
}

}  // namespace
}  // namespace pelory::imap
