// The six commands are registered with the keys, optional keys and thread of the checked-in command table.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "ipc/dispatcher.h"
#include "send/commands.h"
#include "smtp/commands.h"

namespace pelory::smtp {
namespace {

TEST(SmtpCommands, MatchTheCommandTable) {
  ipc::Registry r;
  register_smtp_commands(r);
  send::register_send_commands(r);
  std::ifstream f(std::string(PELORY_SOURCE_DIR) + "/src/ipc/commands.json");
  auto table = nlohmann::json::parse(f);
  // The table may be a bare array or an object that holds the array under "commands".
  const auto& list = table.is_array() ? table : table.at("commands");
  std::size_t matched = 0;
  for (const auto& c : list) {
    std::string name = c.at("name");
    const auto* spec = r.find(name);
    bool ours = name.rfind("smtp_", 0) == 0 || name.rfind("resend_", 0) == 0 || name == "unsubscribe_one_click";
    // Commands of other modules must stay unknown here, because the registry was filled by just
    // the two calls above.
    if (!ours) {
      EXPECT_EQ(spec, nullptr) << name;
      continue;
    }
    ASSERT_NE(spec, nullptr) << name;
    ++matched;
    EXPECT_EQ(spec->keys, c.at("keys").get<std::vector<std::string>>()) << name;
    EXPECT_EQ(spec->optional, c.at("optional").get<std::vector<std::string>>()) << name;
    EXPECT_EQ(spec->runs_on, ipc::RunsOn::Task) << name;
  }
  // The loop goes from table to registry and can't notice a registered command that the table
  // lacks. Comparing the number of matches with the registry's size catches that.
  EXPECT_EQ(matched, r.all().size());
}

}  // namespace
}  // namespace pelory::smtp
