// The per-address commands against scripted servers: the exact SEARCH and FETCH lines, paging by search hits,
// searches and fetches that end with NO or BAD, dropped connections, and the unread cache across calls (what the
// second call fetches, a UIDVALIDITY that changes or is missing, a failure that leaves the cache alone).
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "imap/commands.h"
#include "imap/ops/address.h"
#include "imap_test_support.h"
#include "scripted_support.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::imap {
namespace {

using namespace test::scripted;
using test::tls_server;

const std::vector<std::string> kMe = {"me@x.test"};
const std::vector<std::string> kNoAddresses = {};
std::string tag(int n) { return "A" + std::to_string(n); }

// SELECT "INBOX" as command n, answered OK (with a UIDVALIDITY when given).
std::vector<ScriptStep> select_step(int n, std::optional<std::uint32_t> uid_validity = std::nullopt,
                                    const std::string& folder = "INBOX") {
  std::string answer = "* 40 EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen)\r\n";
  if (uid_validity) answer += fmt::format("* OK [UIDVALIDITY {}] UIDs valid\r\n", *uid_validity);
  answer += "* OK [UIDNEXT 99] Predicted next UID\r\n" + tag(n) + " OK [READ-WRITE] Select completed.\r\n";
  return {expect(fmt::format(R"({} SELECT "{}")", tag(n), folder)), send(answer)};
}

std::string search_answer(const std::vector<std::uint32_t>& uids) {
  std::string s = "* SEARCH";
  for (auto u : uids) s += " " + std::to_string(u);
  return s + "\r\n";
}

std::string literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

// A summary answer with From, To and Cc headers and a Date of 1 July 2025 at the given hour.
std::string summary_item(std::uint32_t seq, std::uint32_t uid, const std::string& from, const std::string& to,
                         const std::string& cc = "", int hour = 10) {
  std::string h = "From: " + from + "\r\nTo: " + to + "\r\n";
  if (!cc.empty()) h += "Cc: " + cc + "\r\n";
  h += fmt::format("Subject: m{}\r\nDate: Tue, 1 Jul 2025 {:02}:00:00 +0000\r\n\r\n", uid, hour);
  return fmt::format("* {} FETCH (UID {} FLAGS () INTERNALDATE \"01-Jul-2025 10:00:00 +0000\" RFC822.HEADER {})\r\n",
                     seq, uid, literal(h));
}

std::string recipients_item(std::uint32_t uid, const std::string& to, const std::string& cc = "") {
  std::string h;
  if (!to.empty()) h += "To: " + to + "\r\n";
  if (!cc.empty()) h += "Cc: " + cc + "\r\n";
  h += "\r\n";
  return fmt::format("* {} FETCH (UID {} BODY[HEADER.FIELDS (TO CC)] {})\r\n", uid, uid, literal(h));
}

std::string recipients_fetch(int n, const std::string& set) {
  return fmt::format("{} UID FETCH {} (UID BODY.PEEK[HEADER.FIELDS (TO CC)])", tag(n), set);
}

std::string joined(std::uint32_t from, std::uint32_t down_to) {
  std::string s;
  for (std::uint32_t u = from; u >= down_to && u > 0; --u) s += (s.empty() ? "" : ",") + std::to_string(u);
  return s;
}

std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t u = first; u <= last; ++u) v.push_back(u);
  return v;
}

Script concat(std::vector<std::vector<ScriptStep>> parts) {
  Script s;
  for (auto& p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}

// ---- imap_fetch_matching -----------------------------------------------------------------------------------------

TEST(ScriptedMatching, ExactComparisonDropsSubstringHitsAndSortsByDate) {
  const std::string fetch = "A4 UID FETCH 9,7,5,3 (UID FLAGS INTERNALDATE RFC822.HEADER)";
  ScriptedServer server(
      concat({{expect(kLogin), send(kLoginOk)},
              select_step(2),
              {expect(R"(A3 UID SEARCH FROM "me@x.test")"), send(search_answer({5, 3, 9, 7}) + "A3 OK done\r\n"),
               expect(fetch),
               // A flag change reported on its own for another message is not part of the page.
               send("* 1 FETCH (FLAGS (\\Seen))\r\n" + summary_item(9, 9, "Me Myself <ME@x.test>", "a@y.test", "", 9) +
                    summary_item(7, 7, "home@x.test", "a@y.test") + summary_item(5, 5, "me@x.test.example", "a@y.test") +
                    summary_item(3, 3, "me@x.test", "a@y.test", "", 11) + "A4 OK done\r\n"),
               stall()}}),
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    const std::vector<std::string> padded = {" me@x.test "};
    auto page = co_await fetch_matching(c.pool, config_for(server), "INBOX", padded, MatchField::sender, 50, 0);
    CO_ASSERT_MSG(page.ok(), page.error().display());
    CO_ASSERT(page->summaries.size() == 2u);
    EXPECT_EQ(page->summaries[0].uid, 3u);  // 11:00 before 09:00
    EXPECT_EQ(page->summaries[1].uid, 9u);
    EXPECT_EQ(page->summaries[1].from, std::optional<std::string>("Me Myself <ME@x.test>"));
    EXPECT_FALSE(page->more);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedMatching, RecipientsMatchInToOrCcForAnyGivenAddress) {
  const std::string criterion = R"(OR (OR TO "A@x.test" CC "A@x.test") (OR TO "b@x.test" CC "b@x.test"))";
  ScriptedServer server(
      concat({{expect(kLogin), send(kLoginOk)},
              select_step(2, std::nullopt, "Box \\\"q\\\""),
              {expect("A3 UID SEARCH " + criterion), send(search_answer({4, 6, 8}) + "A3 OK done\r\n"),
               expect("A4 UID FETCH 8,6,4 (UID FLAGS INTERNALDATE RFC822.HEADER)"),
               send(summary_item(3, 8, "z@z.test", "other@x.test", "B <B@X.TEST>", 8) +
                    summary_item(2, 6, "z@z.test", "a@x.test", "", 6) +
                    summary_item(1, 4, "z@z.test", "xa@x.test", "a@x.test.org", 4) + "A4 OK done\r\n"),
               stall()}}),
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    const std::vector<std::string> mixed = {"A@x.test", "bad addr", "b@x.test"};
    auto page = co_await fetch_matching(c.pool, config_for(server), "Box \"q\"", mixed,
                                        MatchField::recipients, 50, 0);
    CO_ASSERT_MSG(page.ok(), page.error().display());
    std::vector<std::uint32_t> uids;
    for (const auto& s : page->summaries) uids.push_back(s.uid);
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{8, 6}));
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedMatching, PagesCountSearchHitsFromTheHighestUid) {
  std::vector<ScriptStep> steps = {expect(kLogin), send(kLoginOk)};
  struct Call {
    std::uint32_t limit, offset;
    std::string fetched;  // "" when no FETCH goes out
    bool more;
  };
  const std::vector<Call> calls = {
      {50, 0, joined(120, 71), true}, {50, 100, joined(20, 1), false}, {50, 120, "", false},
      {50, 200, "", false},           {0, 0, "", true},                {50, 70, joined(50, 1), false},
      {4294967295u, 4294967295u, "", false},
  };
  int n = 2;
  for (const Call& call : calls) {
    auto sel = select_step(n++);
    steps.insert(steps.end(), sel.begin(), sel.end());
    steps.push_back(expect(tag(n) + R"( UID SEARCH FROM "me@x.test")"));
    steps.push_back(send(search_answer(range(1, 120)) + tag(n) + " OK done\r\n"));
    ++n;
    if (!call.fetched.empty()) {
      steps.push_back(expect(tag(n) + " UID FETCH " + call.fetched + " (UID FLAGS INTERNALDATE RFC822.HEADER)"));
      steps.push_back(send(tag(n) + " OK done\r\n"));
      ++n;
    }
  }
  steps.push_back(stall());
  ScriptedServer server(steps, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    for (const Call& call : calls) {
      auto page = co_await fetch_matching(c.pool, config_for(server), "INBOX", kMe, MatchField::sender,
                                          call.limit, call.offset);
      CO_ASSERT_MSG(page.ok(), page.error().display());
      EXPECT_TRUE(page->summaries.empty());
      EXPECT_EQ(page->more, call.more) << call.limit << " " << call.offset;
    }
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedMatching, NoUsableAddressAnswersAtOnceWithoutSigningIn) {
  ScriptedServer server({expect_close()}, tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    for (auto field : {MatchField::sender, MatchField::recipients}) {
      const std::vector<std::string> unusable = {"", "a b@c", "x\"@y", "none"};
      auto page = co_await fetch_matching(c.pool, config_for(server), "INBOX", unusable, field,
                                          50, 0);
      CO_ASSERT_MSG(page.ok(), page.error().display());
      EXPECT_EQ(parser::dump_json(match_page_json(page.value())), R"({"summaries":[],"more":false})");
    }
    auto empty = co_await fetch_matching(c.pool, config_for(server), "INBOX", kNoAddresses, MatchField::sender, 50, 0);
    CO_ASSERT(empty.ok());
    EXPECT_EQ(c.pool.sign_ins(), 0u);
  });
  EXPECT_EQ(server.connections(), 0u);
}

TEST(ScriptedMatching, RefusedSearchFailsAndAFetchEndingWithBadKeepsWhatArrived) {
  ScriptedServer server(
      concat({{expect(kLogin), send(kLoginOk)},
              select_step(2),
              // Hits before a NO are no certain answer: the page would show a partial list as the whole.
              {expect(R"(A3 UID SEARCH FROM "me@x.test")"), send(search_answer({3, 4}) + "A3 NO [SERVERBUG] partial\r\n")},
              select_step(4),
              {expect(R"(A5 UID SEARCH FROM "me@x.test")"), send(search_answer({3, 4}) + "A5 OK done\r\n"),
               expect("A6 UID FETCH 4,3 (UID FLAGS INTERNALDATE RFC822.HEADER)"),
               send(summary_item(2, 4, "me@x.test", "a@y.test") + "A6 BAD [CLIENTBUG] rest unavailable\r\n")},
              select_step(7),
              {expect(R"(A8 UID SEARCH FROM "me@x.test")"), send("A8 BAD Error in IMAP command\r\n"), stall()}}),
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto refused = co_await fetch_matching(c.pool, config_for(server), "INBOX", kMe, MatchField::sender, 50, 0);
    CO_ASSERT(!refused.ok());
    EXPECT_EQ(refused.error().display(), "imap: uid_search: no response: [SERVERBUG] partial");
    auto partial = co_await fetch_matching(c.pool, config_for(server), "INBOX", kMe, MatchField::sender, 50, 0);
    CO_ASSERT_MSG(partial.ok(), partial.error().display());
    CO_ASSERT(partial->summaries.size() == 1u);
    EXPECT_EQ(partial->summaries[0].uid, 4u);
    auto bad = co_await fetch_matching(c.pool, config_for(server), "INBOX", kMe, MatchField::sender, 50, 0);
    CO_ASSERT(!bad.ok());
    EXPECT_EQ(bad.error().display(), "imap: uid_search: bad response: Error in IMAP command");
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedMatching, Failures) {
  ScriptedServer server(
      {concat({{expect(kLogin), send(kLoginOk)},
               {expect(R"(A2 SELECT "Nope")"), send("A2 NO [NONEXISTENT] Mailbox doesn't exist: Nope\r\n")},
               // A3 went to the folder name that was refused before sending.
               select_step(4),
               {expect(R"(A5 UID SEARCH FROM "me@x.test")"), send(search_answer({1}) + "A5 OK done\r\n"),
                expect("A6 UID FETCH 1 (UID FLAGS INTERNALDATE RFC822.HEADER)"),
                send("* 1 FETCH (UID 1 FLAGS (\\Seen) RFC822.HEADER {99999999999}\r\nA6 OK done\r\n"), stall()}}),
       // A fresh session that drops during the search: not repeated.
       concat({{expect(kLogin), send(kLoginOk)}, select_step(2), {expect(R"(A3 UID SEARCH FROM "me@x.test")"), close()}})},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto missing = co_await fetch_matching(c.pool, config_for(server), "Nope", kMe, MatchField::sender, 50, 0);
    CO_ASSERT(!missing.ok());
    EXPECT_EQ(missing.error().display(), "imap: select Nope: no response: [NONEXISTENT] Mailbox doesn't exist: Nope");
    // A folder name with a line break never reaches the wire; the session stays.
    auto line_break =
        co_await fetch_matching(c.pool, config_for(server), "IN\r\nBOX", kMe, MatchField::sender, 50, 0);
    CO_ASSERT(!line_break.ok());
    EXPECT_EQ(line_break.error().display().rfind("imap: select IN\r\nBOX: validate: ", 0), 0u)
        << line_break.error().display();
    auto broken = co_await fetch_matching(c.pool, config_for(server), "INBOX", kMe, MatchField::sender, 50, 0);
    CO_ASSERT(!broken.ok());
    EXPECT_EQ(broken.error().display().rfind("imap: fetch item: ", 0), 0u) << broken.error().display();
    Client fresh(co_await asio::this_coro::executor);
    auto dropped =
        co_await fetch_matching(fresh.pool, config_for(server), "INBOX", kMe, MatchField::sender, 50, 0);
    CO_ASSERT(!dropped.ok());
    EXPECT_EQ(dropped.error().display(), "imap: uid_search: connection lost");
  });
  EXPECT_EQ(server.wait(), "");
}

// ---- imap_unread_by_address --------------------------------------------------------------------------------------

TEST(ScriptedUnread, CacheAcrossCallsFetchesOnlyWhatItLacks) {
  const std::vector<std::string> addresses = {"Me@X.test", "alias@x.test", " "};
  ScriptedServer server(
      concat({{expect(kLogin), send(kLoginOk)},
              // 1: everything is new.
              select_step(2, 7),
              {expect("A3 UID SEARCH UNSEEN"), send(search_answer({8, 1, 2}) + search_answer({3, 5, 7}) + "A3 OK done\r\n"),
               expect(recipients_fetch(4, "1:3,5,7:8")),
               send(recipients_item(8, "Me <me@x.test>", "alias@x.test") + recipients_item(7, "ME@X.TEST") +
                    recipients_item(5, "Someone <me@x.test.example>") + recipients_item(3, "", "Alias <alias@X.test>") +
                    recipients_item(2, "Team: me@x.test, alias@x.test;") +
                    // A flag change reported on its own after the answer does not wipe it; UID 1 has no To or Cc.
                    "* 2 FETCH (UID 2 FLAGS (\\Flagged))\r\n" + recipients_item(1, "") + "A4 OK done\r\n")},
              // 2: 1 was read, 9 and 10 arrived: only those two are fetched.
              select_step(5, 7),
              {expect("A6 UID SEARCH UNSEEN"), send(search_answer({2, 3, 5, 7, 8, 9, 10}) + "A6 OK done\r\n"),
               expect(recipients_fetch(7, "9:10")),
               send(recipients_item(10, "alias@x.test") + recipients_item(9, "nobody@x.test") + "A7 OK done\r\n")},
              // 3: nothing changed: no FETCH at all.
              select_step(8, 7),
              {expect("A9 UID SEARCH UNSEEN"), send(search_answer({2, 3, 5, 7, 8, 9, 10}) + "A9 OK done\r\n")},
              // 4: a new UIDVALIDITY: every unseen message again.
              select_step(10, 8),
              {expect("A11 UID SEARCH UNSEEN"), send(search_answer({2, 3}) + "A11 OK done\r\n"),
               expect(recipients_fetch(12, "2:3")),
               send(recipients_item(3, "me@x.test") + recipients_item(2, "me@x.test") + "A12 OK done\r\n")},
              // 5 and 6: no UIDVALIDITY reported: fetched on every call.
              select_step(13),
              {expect("A14 UID SEARCH UNSEEN"), send(search_answer({3}) + "A14 OK done\r\n"),
               expect(recipients_fetch(15, "3")), send(recipients_item(3, "alias@x.test") + "A15 OK done\r\n")},
              select_step(16),
              {expect("A17 UID SEARCH UNSEEN"), send(search_answer({3}) + "A17 OK done\r\n"),
               expect(recipients_fetch(18, "3")), send(recipients_item(3, "alias@x.test") + "A18 OK done\r\n"), stall()}}),
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    UnreadCache cache;
    const std::string key = unread_cache_key(config_for(server), "INBOX");

    auto first = co_await unread_by_address(c.pool, cache, config_for(server), "INBOX", addresses);
    CO_ASSERT_MSG(first.ok(), first.error().display());
    // me: 8, 7, 2; alias: 8, 3, 2; rest: 5 (a longer domain), 1 (no recipients).
    EXPECT_EQ(first.value(), (UnreadByAddress{{3, 3, 0}, 2}));
    auto entry = cache.entry(key);
    CO_ASSERT(entry.has_value());
    EXPECT_EQ(entry->uid_validity, std::optional<std::uint32_t>(7));
    EXPECT_EQ(entry->addresses_by_uid.size(), 6u);
    EXPECT_EQ(entry->addresses_by_uid.at(2), (std::vector<std::string>{"me@x.test", "alias@x.test"}));
    EXPECT_EQ(entry->addresses_by_uid.at(3), (std::vector<std::string>{"alias@x.test"}));
    EXPECT_TRUE(entry->addresses_by_uid.at(1).empty());

    auto second = co_await unread_by_address(c.pool, cache, config_for(server), "INBOX", addresses);
    CO_ASSERT_MSG(second.ok(), second.error().display());
    EXPECT_EQ(second.value(), (UnreadByAddress{{3, 4, 0}, 2}));  // rest: 5 and 9
    EXPECT_EQ(cache.entry(key)->addresses_by_uid.count(1), 0u);

    c.tap->clear();
    auto third = co_await unread_by_address(c.pool, cache, config_for(server), "INBOX", kNoAddresses);
    CO_ASSERT_MSG(third.ok(), third.error().display());
    EXPECT_EQ(third.value(), (UnreadByAddress{{}, 7}));
    EXPECT_EQ(c.tap->commands(), (std::vector<std::string>{"SELECT \"INBOX\"", "UID SEARCH UNSEEN"}));

    auto fourth = co_await unread_by_address(c.pool, cache, config_for(server), "INBOX", addresses);
    CO_ASSERT_MSG(fourth.ok(), fourth.error().display());
    EXPECT_EQ(fourth.value(), (UnreadByAddress{{2, 0, 0}, 0}));
    EXPECT_EQ(cache.entry(key)->uid_validity, std::optional<std::uint32_t>(8));

    for (int i = 0; i < 2; ++i) {
      auto unvalidated = co_await unread_by_address(c.pool, cache, config_for(server), "INBOX", addresses);
      CO_ASSERT_MSG(unvalidated.ok(), unvalidated.error().display());
      EXPECT_EQ(unvalidated.value(), (UnreadByAddress{{0, 1, 0}, 0}));
      EXPECT_FALSE(cache.entry(key)->uid_validity);
    }
    EXPECT_EQ(c.pool.sign_ins(), 1u);
    EXPECT_EQ(cache.size(), 1u);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedUnread, FetchesInChunksOf500HighestFirstAndConsidersTheNewest3000) {
  ScriptedServer server(
      concat({{expect(kLogin), send(kLoginOk)},
              select_step(2, 1),
              {expect("A3 UID SEARCH UNSEEN"), send(search_answer(range(1, 1200)) + "A3 OK done\r\n"),
               expect(recipients_fetch(4, "701:1200")), send("A4 OK done\r\n"), expect(recipients_fetch(5, "201:700")),
               send("A5 OK done\r\n"), expect(recipients_fetch(6, "1:200")),
               send(recipients_item(7, "me@x.test") + "A6 OK done\r\n")},
              select_step(7, 2, "Big"),
              {expect("A8 UID SEARCH UNSEEN"), send(search_answer(range(1, 3500)) + "A8 OK done\r\n"),
               expect(recipients_fetch(9, "3001:3500")), send("A9 OK done\r\n"),
               expect(recipients_fetch(10, "2501:3000")), send("A10 OK done\r\n"),
               expect(recipients_fetch(11, "2001:2500")), send("A11 OK done\r\n"),
               expect(recipients_fetch(12, "1501:2000")), send("A12 OK done\r\n"),
               expect(recipients_fetch(13, "1001:1500")), send("A13 OK done\r\n"),
               expect(recipients_fetch(14, "501:1000")), send(recipients_item(501, "me@x.test") + "A14 OK done\r\n"),
               stall()}}),
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    UnreadCache cache;
    auto inbox = co_await unread_by_address(c.pool, cache, config_for(server), "INBOX", kMe);
    CO_ASSERT_MSG(inbox.ok(), inbox.error().display());
    EXPECT_EQ(inbox.value(), (UnreadByAddress{{1}, 1199}));
    auto big = co_await unread_by_address(c.pool, cache, config_for(server), "Big", kMe);
    CO_ASSERT_MSG(big.ok(), big.error().display());
    EXPECT_EQ(big.value(), (UnreadByAddress{{1}, 2999}));
    EXPECT_EQ(cache.entry(unread_cache_key(config_for(server), "Big"))->addresses_by_uid.size(), 1u);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedUnread, RefusedSearchFailsAndLeavesTheCache) {
  ScriptedServer server(
      concat({{expect(kLogin), send(kLoginOk)},
              select_step(2, 5),
              {expect("A3 UID SEARCH UNSEEN"), send(search_answer({4, 6}) + "A3 NO [SERVERBUG] Search failed\r\n")},
              select_step(4, 5),
              {expect("A5 UID SEARCH UNSEEN"), send("A5 BAD Error in IMAP command\r\n"), stall()}}),
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    UnreadCache cache;
    auto no = co_await unread_by_address(c.pool, cache, config_for(server), "INBOX", kMe);
    CO_ASSERT(!no.ok());
    EXPECT_EQ(no.error().display(), "imap: uid_search UNSEEN: no response: [SERVERBUG] Search failed");
    auto bad = co_await unread_by_address(c.pool, cache, config_for(server), "INBOX", kMe);
    CO_ASSERT(!bad.ok());
    EXPECT_EQ(bad.error().display(), "imap: uid_search UNSEEN: bad response: Error in IMAP command");
    EXPECT_EQ(cache.entry(unread_cache_key(config_for(server), "INBOX")), std::nullopt);
  });
  EXPECT_EQ(server.wait(), "");
}

TEST(ScriptedUnread, FailuresLeaveTheCacheAsItWas) {
  ScriptedServer server(
      {concat({{expect(kLogin), send(kLoginOk)},
               select_step(2, 3),
               {expect("A3 UID SEARCH UNSEEN"), send(search_answer({1, 2}) + "A3 OK done\r\n"),
                expect(recipients_fetch(4, "1:2")),
                send(recipients_item(2, "me@x.test") + recipients_item(1, "b@x.test") + "A4 OK done\r\n")},
               // A new UIDVALIDITY and 600 unseen: the first chunk arrives, then the connection drops.
               select_step(5, 4),
               {expect("A6 UID SEARCH UNSEEN"), send(search_answer(range(1, 600)) + "A6 OK done\r\n"),
                expect(recipients_fetch(7, "101:600")), send(recipients_item(600, "me@x.test") + "A7 OK done\r\n"),
                expect(recipients_fetch(8, "1:100")), send(recipients_item(1, "me@x.test")), close()}}),
       // A fresh session: SELECT refused, then a drop during the search.
       concat({{expect(kLogin), send(kLoginOk)},
               {expect(R"(A2 SELECT "INBOX")"), send("A2 NO [SERVERBUG] Internal error\r\n")},
               select_step(4, 3),
               {expect("A5 UID SEARCH UNSEEN"), close()}})},
      tls_server());
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    UnreadCache cache;
    const std::string key = unread_cache_key(config_for(server), "INBOX");
    auto first = co_await unread_by_address(c.pool, cache, config_for(server), "INBOX", kMe);
    CO_ASSERT_MSG(first.ok(), first.error().display());
    const auto before = cache.entry(key);
    CO_ASSERT(before.has_value());
    auto dropped = co_await unread_by_address(c.pool, cache, config_for(server), "INBOX", kMe);
    CO_ASSERT(!dropped.ok());
    EXPECT_EQ(dropped.error().display(), "imap: fetch item: connection lost");
    auto after = cache.entry(key);
    CO_ASSERT(after.has_value());
    EXPECT_EQ(after->uid_validity, before->uid_validity);
    EXPECT_EQ(after->addresses_by_uid, before->addresses_by_uid);

    Client fresh(co_await asio::this_coro::executor);
    auto refused = co_await unread_by_address(fresh.pool, cache, config_for(server), "INBOX", kMe);
    CO_ASSERT(!refused.ok());
    EXPECT_EQ(refused.error().display(), "imap: select INBOX: no response: [SERVERBUG] Internal error");
    // Failed calls for a new key add no entry either.
    auto never = co_await unread_by_address(fresh.pool, cache, config_for(server), "Other\n", kMe);
    CO_ASSERT(!never.ok());
    EXPECT_EQ(never.error().display().rfind("imap: select Other\n: validate: ", 0), 0u) << never.error().display();
    auto cut = co_await unread_by_address(fresh.pool, cache, config_for(server), "INBOX", kMe);
    CO_ASSERT(!cut.ok());
    EXPECT_EQ(cut.error().display(), "imap: uid_search UNSEEN: connection lost");
    EXPECT_EQ(cache.entry(key)->addresses_by_uid, before->addresses_by_uid);
    EXPECT_EQ(cache.size(), 1u);
  });
  EXPECT_EQ(server.wait(), "");
}

}  // namespace
}  // namespace pelory::imap
