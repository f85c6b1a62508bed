// The six commands as the page calls them: keys as in the command table, the mode's accepted forms, and the log
// lines written around a change (read back from a real log file).
#include <gtest/gtest.h>

#include <fstream>

#include <asio/this_coro.hpp>

#include "core/log.h"
#include "imap/commands.h"
#include "imap/ops/flags.h"
#include "imap_test_support.h"
#include "ipc/dispatcher.h"
#include "servers/common/process.h"
#include "servers/coro.h"
#include "servers/scripted/scripted_server.h"

namespace pelory::imap {
namespace {

using nlohmann::json;
using pelory::test::run_coro;
using pelory::test::ScriptedServer;
using test::Client;
using namespace pelory::test::script;

// Gives accepted and refused values one string form, so a single table can hold both. An exception
// other than DecodeError is not caught and fails the test.
std::string decode_mode_text(const json& v) {
  try {
    return std::string(flag_mode_json_text(core::decode<FlagMode>(v)));
  } catch (const core::DecodeError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(FlagModeArgument, TextsAndSingleKeyMaps) {
  // A mode is a lower-case word or an object with one such key and a null value. The match is
  // exact: "Add" is refused although the log prints the mode that way. Two keys are refused even
  // when each would do alone. In nlohmann's braces a list of pairs that start with a string
  // becomes an object, so json{{"remove", nullptr}} is {"remove": null}.
  const std::vector<std::pair<json, std::string>> rows = {
      {"add", "add"},
      {"remove", "remove"},
      {"replace", "replace"},
      {json{{"remove", nullptr}}, "remove"},
      {"Add", "error: unknown variant `Add`, expected one of `add`, `remove`, `replace`"},
      {"", "error: unknown variant ``, expected one of `add`, `remove`, `replace`"},
      {json{{"add", 1}}, "error: invalid type: integer `1`, expected unit variant"},
      {json{{"add", nullptr}, {"remove", nullptr}}, "error: invalid value: map, expected map with a single key"},
      {5, "error: invalid type: integer `5`, expected string or map"},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(decode_mode_text(value), expected) << value.dump();
  // These are the item names of the STORE command: plus adds flags, minus removes them, and the
  // bare name replaces the set. The page's word, the wire's item and the log's display name are
  // three separate texts for one mode.
  EXPECT_EQ(flag_mode_store_item(FlagMode::Add), "+FLAGS");
  EXPECT_EQ(flag_mode_store_item(FlagMode::Remove), "-FLAGS");
  EXPECT_EQ(flag_mode_store_item(FlagMode::Replace), "FLAGS");
  EXPECT_EQ(flag_mode_display_name(FlagMode::Replace), "Replace");
}

// An empty flag list is valid and gives "()". One flag that is no atom refuses the whole query, so
// the valid "$Junk" before it does not go out alone.
TEST(StoreQuery, FlagsJoinedInParenthesesAndNonAtomsRefused) {
  std::vector<std::string> two{"\\Seen", "$Junk"};
  EXPECT_EQ(store_query(FlagMode::Remove, two).value(), "-FLAGS (\\Seen $Junk)");
  std::vector<std::string> none;
  EXPECT_EQ(store_query(FlagMode::Add, none).value(), "+FLAGS ()");
  std::vector<std::string> bad{"$Junk", "x y"};
  auto refused = store_query(FlagMode::Add, bad);
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(refused.error().text().rfind("validate: ", 0), 0u) << refused.error().text();
}

// The sets must be sorted, free of duplicates and joined into ranges, and a set is closed when the
// next item would pass the limit.
TEST(UidSetChunks, SortedRangesSplitUnderTheLimit) {
  // max_bytes bounds the text length of one set, commas included, not the number of UIDs.
  struct Row {
    std::vector<std::uint32_t> uids;
    std::size_t max_bytes;
    std::vector<std::string> sets;
  };
  // In the third row the input sorts to 3,4,5,5,9,11,12; the second 5 drops out and the runs
  // become 3:5, 9 and 11:12. With a limit of 3, "1,3" is full, as ",5" would make it 5 bytes long.
  // The last row joins a range that ends at the largest 32-bit value, where adding one to look for
  // a neighbour would wrap to 0.
  const std::vector<Row> rows = {
      {{}, 4000, {}},
      {{7}, 4000, {"7"}},
      {{9, 3, 4, 5, 5, 12, 11}, 4000, {"3:5,9,11:12"}},
      {{1, 3, 5, 7}, 3, {"1,3", "5,7"}},
      {{100, 200, 201}, 4, {"100", "200:201"}},  // an item longer than the limit still goes out, alone
      {{4294967295u, 4294967294u}, 4000, {"4294967294:4294967295"}},
  };
  for (const Row& row : rows) EXPECT_EQ(uid_set_chunks(row.uids, row.max_bytes), row.sets);

  // "Mark all read" on a large folder full of gaps: every UID once, every set under the limit.
  std::vector<std::uint32_t> many;
  // The steps give 1, 3, 5, 7, 10, 12, 14, 17 and so on. No two UIDs are neighbours, so nothing
  // joins into a range and the text is as long as it can get for this count.
  for (std::uint32_t u = 1; u <= 40000; u += (u % 7 == 0 ? 3 : 2)) many.push_back(u);
  const auto sets = uid_set_chunks(many, 4000);
  EXPECT_GT(sets.size(), 1u);
  std::size_t listed = 0;
  for (const auto& set : sets) {
    EXPECT_LE(set.size(), 4000u);
    // Counts the UIDs a set stands for: "3:5,9" adds 5 - 3 + 1 = 3 and then 1. For the last item
    // find returns npos, which min turns into the set's length; at then moves one past the end and
    // the loop stops.
    for (std::size_t at = 0; at <= set.size();) {
      std::size_t comma = std::min(set.find(',', at), set.size());
      std::string item = set.substr(at, comma - at);
      std::size_t colon = item.find(':');
      listed += colon == std::string::npos ? 1 : std::stoul(item.substr(colon + 1)) - std::stoul(item.substr(0, colon)) + 1;
      at = comma + 1;
    }
  }
  EXPECT_EQ(listed, many.size());
}

// The log is started once for the suite and its file grows over all tests in it. command_lines()
// returns everything since that start, so a new test here that runs a command would add lines to
// what the log test compares.
class ChangeCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logs_ = std::make_unique<pelory::test::TempDir>("pelory-imap-change-log");
    ASSERT_TRUE(log::start({.dir = logs_->path(), .clock = {}}));
  }
  // Releases the directory at the end of the suite instead of leaving it to the destruction of
  // statics.
  static void TearDownTestSuite() { logs_.reset(); }

  // Lines of the commands' target, without the time stamp.
  static std::vector<std::string> command_lines() {
    std::ifstream in(logs_->path() / "Pelory.log");
    std::vector<std::string> out;
    const std::string marker = "[pelory_lib::commands]";
    for (std::string line; std::getline(in, line);) {
      // Keeps the level and the message that follow the marker. Lines of other targets lack the
      // marker and are dropped, so they cannot upset the comparison.
      auto at = line.find(marker);
      if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
  }

  // Name and arguments are taken by value, so the caller may refill its json for the next call.
  // The registry is a reference and must live until the call is done. A success without a result
  // comes back as "null", a failure as its error text.
  static asio::awaitable<std::string> call(ipc::Registry& r, std::string name, json args) {
    return test::call_command(r, std::move(name), std::move(args));
  }

  // Static because the suite's set-up runs without a fixture object; inline lets it be defined
  // inside the class.
  static inline std::unique_ptr<pelory::test::TempDir> logs_;
};

TEST_F(ChangeCommands, KeysMatchTheCommandTable) {
  asio::io_context io;
  Client c(io.get_executor());  // never run: only the registration is looked at
  ipc::Registry r;
  register_imap_commands(r, c.pool);
  // Reads the table from the source tree, so the test needs the checkout in place when it runs.
  std::ifstream in(std::string(PELORY_SOURCE_DIR) + "/src/ipc/commands.json");
  const json table = json::parse(in);
  for (const char* name : {"imap_create_folder", "imap_rename_folder", "imap_delete_folder", "imap_set_flags",
                           "imap_set_flags_bulk", "imap_move_uid"}) {
    const ipc::CommandSpec* command = r.find(name);
    ASSERT_NE(command, nullptr) << name;
    auto row = std::find_if(table.begin(), table.end(), [&](const json& j) { return j["name"] == name; });
    ASSERT_NE(row, table.end()) << name;
    // Vector equality makes the order of the keys count as well as their names.
    EXPECT_EQ((*row)["keys"].get<std::vector<std::string>>(), command->keys) << name;
    EXPECT_TRUE(command->optional.empty()) << name;
    EXPECT_EQ(command->runs_on, ipc::RunsOn::Task) << name;
  }
}

// The server's script has no lines for the first two calls: one is refused while its arguments are
// decoded, the other has no UIDs to store. The rest share one session, and the log is compared
// after all of them are done.
TEST_F(ChangeCommands, LogLinesAroundFlagChangesAndMoves) {
  ScriptedServer server(
      {expect(R"(A1 LOGIN "u" "secret-pw")"), send("A1 OK Logged in\r\n"), expect(R"(A2 SELECT "INBOX")"),
       send("A2 OK done\r\n"), expect(R"(A3 UID MOVE 42 "Nowhere")"), send("A3 NO [TRYCREATE] no such folder\r\n"),
       expect(R"(A4 UID COPY 42 "Nowhere")"), send("A4 NO [TRYCREATE] Mailbox doesn't exist: Nowhere\r\n"),
       expect(R"(A5 SELECT "Arch \"1\"")"), send("A5 OK done\r\n"), expect(R"(A6 UID MOVE 7 "INBOX")"),
       send("A6 OK done\r\n"), expect(R"(A7 SELECT "INBOX")"), send("A7 OK done\r\n"),
       expect("A8 UID STORE 5 -FLAGS (\\Flagged $Important)"), send("A8 OK done\r\n"), stall()},
      [] {
        // The options are built in a lambda called on the spot, because a field has to be set
        // inside an argument list.
        pelory::test::ScriptedServerOptions o;
        o.tls_from_start = true;
        return o;
      }());
  const json cfg = {{"host", server.host()}, {"port", server.port()}, {"username", "u"}, {"password", "secret-pw"}};
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    ipc::Registry r;
    register_imap_commands(r, c.pool);
    json args = {{"config", cfg}, {"folder", "INBOX"}, {"uids", {1}}, {"flags", {"\\Seen"}}, {"mode", "Add"}};
    // Refused as an argument before the command does anything: no log line of its own.
    auto capital = co_await call(r, "imap_set_flags_bulk", args);
    EXPECT_NE(capital.find("unknown variant `Add`, expected one of `add`, `remove`, `replace`"), std::string::npos)
        << capital;
    // An empty UID list is a success, yet unlike the refused mode it reaches the command and
    // leaves its two log lines.
    args["uids"] = json::array();
    args["mode"] = "add";
    auto empty = co_await call(r, "imap_set_flags_bulk", args);
    EXPECT_EQ(empty, "null");
    args = {{"config", cfg}, {"folder", "INBOX"}, {"destFolder", "Nowhere"}, {"uid", 42}};
    auto failed = co_await call(r, "imap_move_uid", args);
    // The server refused the MOVE with "no such folder"; the answer carries the refusal of the
    // COPY tried after it.
    EXPECT_EQ(failed, "imap: uid_copy: no response: [TRYCREATE] Mailbox doesn't exist: Nowhere");
    args = {{"config", cfg}, {"folder", "Arch \"1\""}, {"destFolder", "INBOX"}, {"uid", 7}};
    auto moved = co_await call(r, "imap_move_uid", args);
    EXPECT_EQ(moved, "null");
    // The doubled braces make mode an object with one key, while flags stays an array because its
    // elements are strings and not pairs.
    args = {{"config", cfg},
            {"folder", "INBOX"},
            {"uid", 5},
            {"flags", {"\\Flagged", "$Important"}},
            {"mode", {{"remove", nullptr}}}};
    auto flagged = co_await call(r, "imap_set_flags", args);
    EXPECT_EQ(flagged, "null");
  });
  EXPECT_EQ(server.wait(), "");

  const std::string host = server.host();
  // A command writes one line before its work and one after it, ok or failed. The flag commands
  // print the folder bare, the move prints both folders quoted and escaped. The call with mode
  // "Add" is absent, and mode=Add in the first line belongs to the call with "add".
  EXPECT_EQ(command_lines(),
            (std::vector<std::string>{
                "[INFO] imap_set_flags_bulk → host=" + host + " folder=INBOX uids=[] mode=Add flags=[\"\\\\Seen\"]",
                "[INFO] imap_set_flags_bulk ok uids=[]",
                "[INFO] imap_move_uid → host=" + host + " from=\"INBOX\" to=\"Nowhere\" uid=42",
                "[ERROR] imap_move_uid failed uid=42: imap: uid_copy: no response: [TRYCREATE] Mailbox doesn't exist: "
                "Nowhere",
                "[INFO] imap_move_uid → host=" + host + " from=\"Arch \\\"1\\\"\" to=\"INBOX\" uid=7",
                "[INFO] imap_move_uid ok uid=7",
                "[INFO] imap_set_flags → host=" + host +
                    " folder=INBOX uid=5 mode=Remove flags=[\"\\\\Flagged\", \"$Important\"]",
                "[INFO] imap_set_flags ok uid=5",
            }));
  std::ifstream in(logs_->path() / "Pelory.log");
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searches the whole file, not just the commands' lines, since the password went through the
  // sign-in as well.
  EXPECT_EQ(all.find("secret-pw"), std::string::npos);
}

}  // namespace
}  // namespace pelory::imap
