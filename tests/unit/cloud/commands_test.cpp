// The cloud commands are registered under the names, keys and threads of the command table.
#include <gtest/gtest.h>

#include "cloud/commands.h"
#include "ipc/dispatcher.h"

namespace pelory::cloud {
namespace {

// Registration alone is tested for the two task commands; their handlers aren't run. The lookups
// are asserted fatally because the returned pointers are used right after.
TEST(CloudCommands, MatchTheCommandTable) {
  ipc::Registry r;
  register_cloud_commands(r, Settings{});
  const auto* request = r.find("cloud_request");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->keys, (std::vector<std::string>{"method", "path", "body", "auth"}));
  // body is listed under keys as well: the optional list marks which of the known keys may be left
  // out.
  EXPECT_EQ(request->optional, (std::vector<std::string>{"body"}));
  EXPECT_EQ(request->runs_on, ipc::RunsOn::Task);
  const auto* sign_in = r.find("cloud_browser_sign_in");
  ASSERT_NE(sign_in, nullptr);
  EXPECT_EQ(sign_in->keys, (std::vector<std::string>{"provider"}));
  EXPECT_EQ(sign_in->runs_on, ipc::RunsOn::Task);
  const auto* cancel = r.find("cloud_cancel_sign_in");
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->keys.empty());
  EXPECT_EQ(cancel->runs_on, ipc::RunsOn::MainThread);
  // Calls the handler with no sign-in started, which must succeed and answer null.
  ipc::Args none("cloud_cancel_sign_in", nlohmann::json::object());
  EXPECT_TRUE(cancel->main(none).value().is_null());
}

}  // namespace
}  // namespace pelory::cloud
