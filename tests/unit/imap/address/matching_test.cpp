// The pure parts of the per-address commands: which addresses reach a search and how the criterion nests, the
// exact comparison of fetched summaries, the address parts taken from To and Cc, the compact UID sets, the
// cache's merge and count, and the reading of the `field` argument.
#include <gtest/gtest.h>

#include "imap/commands.h"
#include "imap/ops/address.h"
#include "imap/ops/unread_cache.h"
#include "ipc/args.h"
#include "parser/summary.h"

namespace pelory::imap {
namespace {

TEST(SearchAddress, OnlyTrimmedPrintableAsciiWithAnAt) {
  struct Row {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Row> rows = {
      {"me@x.test", "me@x.test"},
      {"  Me@X.Test\t", "Me@X.Test"},          // trimmed, letter case kept
      {"\u00a0me@x.test\u2003", "me@x.test"},  // Unicode white space at the ends
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"no-at-sign", std::nullopt},
      {"me @x.test", std::nullopt},
      {"me\"@x.test", std::nullopt},
      {"me\\@x.test", std::nullopt},
      {"m\u00e9@x.test", std::nullopt},
      {"me@x.test\r\nA9 LOGOUT", std::nullopt},
      {std::string("me@x\0.test", 10), std::nullopt},
      {"me@x.test\x7f", std::nullopt},
      {"!#$%&'*+-/=?^_`{|}~@x.test", "!#$%&'*+-/=?^_`{|}~@x.test"},
  };
  for (const Row& r : rows) EXPECT_EQ(search_address(r.in), r.out) << r.in;
}

TEST(SearchCriterion, KeysNestFromTheRight) {
  EXPECT_EQ(search_criterion({"a@x.test"}, MatchField::sender), R"(FROM "a@x.test")");
  EXPECT_EQ(search_criterion({"a@x.test"}, MatchField::recipients), R"(OR TO "a@x.test" CC "a@x.test")");
  EXPECT_EQ(search_criterion({"a@x.test", "b@x.test"}, MatchField::sender),
            R"(OR (FROM "a@x.test") (FROM "b@x.test"))");
  EXPECT_EQ(search_criterion({"a@x.test", "b@x.test", "c@x.test"}, MatchField::sender),
            R"(OR (FROM "a@x.test") (OR (FROM "b@x.test") (FROM "c@x.test")))");
  EXPECT_EQ(search_criterion({"a@x.test", "b c@x.test", " B@X.test "}, MatchField::recipients),
            R"(OR (OR TO "a@x.test" CC "a@x.test") (OR TO "B@X.test" CC "B@X.test"))");
  EXPECT_EQ(search_criterion({}, MatchField::sender), std::nullopt);
  EXPECT_EQ(search_criterion({"", "nobody", "x\"@y"}, MatchField::recipients), std::nullopt);
}

TEST(ComparisonList, EveryAddressTrimmedAndLowered) {
  EXPECT_EQ(comparison_list({" Me@X.Test ", "bad one", ""}), (std::vector<std::string>{"me@x.test", "bad one", ""}));
}

TEST(AddressInList, ComparesTheAddressInsideTheLastBrackets) {
  const std::vector<std::string> list = {"me@x.test", "other@y.test"};
  struct Row {
    std::string text;
    bool in;
  };
  const std::vector<Row> rows = {
      {"me@x.test", true},
      {"ME@X.TEST", true},
      {"  Me Myself <Me@X.Test>  ", true},
      {"\"a <b@c>\" <me@x.test>", true},   // the last pair counts
      {"Me <me@x.test> <home@x.test>", false},
      {"home@x.test", false},              // a longer local part
      {"me@x.test.example", false},        // a longer domain
      {"me+tag@x.test", false},
      {"Me Myself", false},                // a display name alone
      {"broken >me@x.test<", false},       // '<' after '>': the whole text
      {"< me@x.test >", true},
      {"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(address_in_list(r.text, list), r.in) << r.text;
  EXPECT_TRUE(address_in_list("", {""}));
}

TEST(SummaryMatches, SenderComparesFromRecipientsToAndCc) {
  const std::vector<std::string> list = {"me@x.test"};
  parser::MessageSummary s;
  EXPECT_FALSE(summary_matches_addresses(s, list, MatchField::sender));  // no From
  EXPECT_FALSE(summary_matches_addresses(s, list, MatchField::recipients));
  s.from = "Me <ME@x.test>";
  EXPECT_TRUE(summary_matches_addresses(s, list, MatchField::sender));
  EXPECT_FALSE(summary_matches_addresses(s, list, MatchField::recipients));
  s.to = {"a@x.test", "b@x.test"};
  s.cc = {"c@x.test", "Me <me@x.test>"};
  EXPECT_TRUE(summary_matches_addresses(s, list, MatchField::recipients));  // in Cc only
  s.cc.clear();
  EXPECT_FALSE(summary_matches_addresses(s, list, MatchField::recipients));
}

TEST(MatchPageJson, KeysInOrder) {
  MatchPage page;
  EXPECT_EQ(parser::dump_json(match_page_json(page)), R"({"summaries":[],"more":false})");
  page.more = true;
  page.summaries.emplace_back().uid = 4;
  const std::string text = parser::dump_json(match_page_json(page));
  EXPECT_EQ(text.rfind(R"({"summaries":[{"uid":4,"subject":null,)", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 14), R"(],"more":true})");
}

TEST(MatchFieldArgument, ExactTextsOnly) {
  auto read = [](nlohmann::json field) {
    ipc::Args a("imap_fetch_matching", nlohmann::json{{"field", std::move(field)}});
    try {
      return std::string(a.required<MatchField>("field") == MatchField::sender ? "sender" : "recipients");
    } catch (const ipc::ArgError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(read("sender"), "sender");
  EXPECT_EQ(read("recipients"), "recipients");
  EXPECT_EQ(read(nlohmann::json{{"sender", nullptr}}), "sender");
  EXPECT_EQ(read("Sender"), "invalid args `field` for command `imap_fetch_matching`: unknown variant `Sender`, "
                            "expected `recipients` or `sender`");
  EXPECT_EQ(read("to"), "invalid args `field` for command `imap_fetch_matching`: unknown variant `to`, "
                        "expected `recipients` or `sender`");
  EXPECT_EQ(read(5), "invalid args `field` for command `imap_fetch_matching`: invalid type: integer `5`, "
                     "expected string or map");
  EXPECT_EQ(read(nullptr), "invalid args `field` for command `imap_fetch_matching`: invalid type: null, "
                           "expected string or map");
}

// ---- unread counts ---------------------------------------------------------------------------------------------

TEST(CompactUidSet, RunsBecomeRanges) {
  EXPECT_EQ(compact_uid_set({1, 2, 3, 5, 7, 8}), "1:3,5,7:8");
  EXPECT_EQ(compact_uid_set({8, 7, 5, 3, 2, 1, 2}), "1:3,5,7:8");
  EXPECT_EQ(compact_uid_set({42}), "42");
  EXPECT_EQ(compact_uid_set({4294967294u, 4294967295u}), "4294967294:4294967295");
  EXPECT_EQ(compact_uid_set({}), "");
}

TEST(NormaliseAddresses, KeepsLengthAndOrder) {
  EXPECT_EQ(normalise_addresses({" A@X.test", "", "  ", "b@y.TEST"}),
            (std::vector<std::string>{"a@x.test", "", "", "b@y.test"}));
}

TEST(RecipientAddresses, ToThenCcAddressPartsOnly) {
  struct Row {
    std::string block;
    std::vector<std::string> out;
  };
  const std::vector<Row> rows = {
      {"To: Alice <Alice@Example.TEST>, bob@example.test\r\nCc: \"Carol, C.\" <carol@example.test>\r\n\r\n",
       {"alice@example.test", "bob@example.test", "carol@example.test"}},
      {"Cc: c@x.test\r\nTo: t@x.test\r\n\r\n", {"t@x.test", "c@x.test"}},  // To first, whatever the order
      {"To: Team: a@x.test, B@x.test;, d@x.test\r\n\r\n", {"a@x.test", "b@x.test", "d@x.test"}},
      {"To: =?UTF-8?Q?J=C3=BCrgen?= <j@x.test>\r\n\r\n", {"j@x.test"}},
      {"To: a@x.test,\r\n b@x.test\r\n\r\n", {"a@x.test", "b@x.test"}},  // folded
      {"To: a@x.test, a@x.test\r\n\r\n", {"a@x.test", "a@x.test"}},      // repeats stay
      {"To: first@x.test\r\nTo: last@x.test\r\n\r\n", {"last@x.test"}},  // the last field counts
      {"To: undisclosed-recipients:;\r\n\r\n", {}},
      {"To:\r\nCc: \r\n\r\n", {}},
      {"", {}},
      {"\r\n", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(recipient_addresses(r.block), r.out) << r.block;
}

TEST(UnreadCacheKey, FieldsAsGiven) {
  ImapConfig c{" Mail.Example ", 993, "Me@X", "secret", Security::Ssl};
  EXPECT_EQ(unread_cache_key(c, "INBOX"), "Me@X| Mail.Example |993|INBOX");
  ImapConfig other = c;
  other.host = "mail.example";
  EXPECT_NE(unread_cache_key(other, "INBOX"), unread_cache_key(c, "INBOX"));
  other = c;
  other.password = "changed";
  other.security = Security::StartTls;  // shares the entry, though not the pool slot
  EXPECT_EQ(unread_cache_key(other, "INBOX"), unread_cache_key(c, "INBOX"));
}

UnreadScan scan(std::optional<std::uint32_t> validity, std::vector<std::uint32_t> unseen,
                std::vector<std::pair<std::uint32_t, std::vector<std::string>>> fetched) {
  return UnreadScan{validity, std::move(unseen), std::move(fetched)};
}

TEST(UnreadCacheCount, PerAddressAtMostOncePerMessageAndRest) {
  UnreadCache cache;
  const auto counts = cache.merge_and_count(
      "k",
      scan(7, {5, 4, 3, 2, 1},
           {{5, {"a@x.test", "b@x.test"}},           // To a, Cc b: both counts
            {4, {"a@x.test", "a@x.test"}},           // twice in one message: once
            {3, {"someone@else.test"}},              // none: rest
            {2, {}},                                 // no addresses: rest
            {1, {"", "c@x.test"}}}),                 // an empty address part matches a blank request
      {"a@x.test", "b@x.test", "a@x.test", "", "nobody@x.test"});
  EXPECT_EQ(counts, (UnreadByAddress{{2, 1, 2, 1, 0}, 2}));
  EXPECT_EQ(cache.merge_and_count("k", scan(7, {5, 4, 3, 2, 1}, {}), {}), (UnreadByAddress{{}, 5}));
  EXPECT_EQ(cache.merge_and_count("k", scan(7, {}, {}), {"a@x.test"}), (UnreadByAddress{{0}, 0}));
  auto e = cache.entry("k");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->addresses_by_uid.empty());  // nothing unseen: nothing kept
  EXPECT_EQ(e->uid_validity, std::optional<std::uint32_t>(7));
}

TEST(UnreadCacheMerge, KeepsOnlyUnseenAndDropsEverythingOnAValidityChange) {
  UnreadCache cache;
  EXPECT_EQ(cache.size(), 0u);
  UnreadCacheCopy none = cache.copy("k");
  EXPECT_FALSE(none.uid_validity);
  EXPECT_TRUE(none.uids.empty());

  cache.merge_and_count("k", scan(7, {3, 2, 1}, {{3, {"a@x"}}, {2, {"b@x"}}, {1, {"c@x"}}, {9, {"stray@x"}}}), {});
  UnreadCacheCopy c = cache.copy("k");
  EXPECT_EQ(c.uid_validity, std::optional<std::uint32_t>(7));
  EXPECT_EQ(c.uids, (std::unordered_set<std::uint32_t>{1, 2, 3}));  // 9 was not unseen

  // 1 was read, 4 arrived; a refetched UID replaces its list.
  auto counts = cache.merge_and_count("k", scan(7, {4, 3, 2}, {{4, {"a@x"}}, {2, {"a@x"}}}), {"a@x", "b@x"});
  EXPECT_EQ(counts, (UnreadByAddress{{3, 0}, 0}));
  EXPECT_EQ(cache.copy("k").uids, (std::unordered_set<std::uint32_t>{2, 3, 4}));

  // A new UIDVALIDITY: the old lists go, even for UIDs the scan did not fetch.
  counts = cache.merge_and_count("k", scan(8, {4, 3}, {{4, {"b@x"}}}), {"a@x", "b@x"});
  EXPECT_EQ(counts, (UnreadByAddress{{0, 1}, 1}));
  EXPECT_EQ(cache.copy("k").uids, (std::unordered_set<std::uint32_t>{4}));

  // A validity that disappears counts as a change too; both absent is no change.
  cache.merge_and_count("k", scan(std::nullopt, {4, 3}, {{3, {"a@x"}}}), {});
  EXPECT_EQ(cache.copy("k").uids, (std::unordered_set<std::uint32_t>{3}));
  cache.merge_and_count("k", scan(std::nullopt, {4, 3}, {{4, {"a@x"}}}), {});
  EXPECT_EQ(cache.copy("k").uids, (std::unordered_set<std::uint32_t>{3, 4}));
  EXPECT_FALSE(cache.copy("k").uid_validity);

  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.copy("other").uids.empty());
}

TEST(UnreadByAddressJson, KeysInOrder) {
  EXPECT_EQ(parser::dump_json(unread_by_address_json(UnreadByAddress{{3, 0, 1}, 2})), R"({"counts":[3,0,1],"rest":2})");
  EXPECT_EQ(parser::dump_json(unread_by_address_json(UnreadByAddress{})), R"({"counts":[],"rest":0})");
}

}  // namespace
}  // namespace pelory::imap
