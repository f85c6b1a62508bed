/*
 * Checks src/ipc/commands.json, read from the source tree, first by itself and then against what
 * register_all_commands puts into a registry. The second test walks the registry and looks up
 * rows, so a row without a registered command does not fail it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "app/commands.h"

using nlohmann::json;
using namespace pelory;

namespace {
json command_table() {
  std::ifstream in(std::string(PELORY_SOURCE_DIR) + "/src/ipc/commands.json");
  return json::parse(in);
}
}  // namespace

TEST(CommandTable, HoldsTheFiftyThreeCommands) {
  json table = command_table();
  ASSERT_EQ(table.size(), 53u);
  std::set<std::string> names;
  int main_thread = 0;
  for (const auto& row : table) {
    // insert() reports false in second for a name already seen, so a duplicate row fails here.
    EXPECT_TRUE(names.insert(row["name"].get<std::string>()).second) << row["name"];
    if (row["thread"] == "main") ++main_thread;
    // An optional key must also stand in the row's keys.
    for (const auto& opt : row["optional"])
      EXPECT_NE(std::find(row["keys"].begin(), row["keys"].end(), opt), row["keys"].end()) << row["name"];
  }
  EXPECT_EQ(main_thread, 14);  // the keyring's four commands run as tasks: a prompt must not hold the window
}

TEST(CommandTable, EveryBuiltCommandMatchesItsRow) {
  ipc::Registry registry;
  app::register_all_commands(registry);
  json table = command_table();
  ASSERT_FALSE(registry.all().empty());
  for (const ipc::CommandSpec* spec : registry.all()) {
    auto row = std::find_if(table.begin(), table.end(), [&](const json& r) { return r["name"] == spec->name; });
    // This must be an ASSERT: the checks below dereference row.
    ASSERT_NE(row, table.end()) << spec->name << " is not in the command table";
    EXPECT_EQ((*row)["keys"].get<std::vector<std::string>>(), spec->keys) << spec->name;
    EXPECT_EQ((*row)["optional"].get<std::vector<std::string>>(), spec->optional) << spec->name;
    // Compares two booleans, so a thread value other than "main" must go with a runs_on other than
    // MainThread.
    EXPECT_EQ((*row)["thread"] == "main", spec->runs_on == ipc::RunsOn::MainThread) << spec->name;
  }
}
