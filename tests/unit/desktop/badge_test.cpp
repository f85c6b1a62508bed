#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "host/badge.h"
#include "ipc/dispatcher.h"

namespace pelory::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(Badge, LabelShowsTheCountUpTo99) {
  struct Case {
    std::uint32_t count;
    const char* label;
  } cases[] = {{0, ""}, {1, "1"}, {9, "9"}, {10, "10"}, {99, "99"}, {100, "99+"}, {5000, "99+"},
               {4294967295u, "99+"}};
  for (const auto& c : cases) EXPECT_EQ(badge_label(c.count), c.label) << c.count;
}

TEST(Badge, DocksFindTheEntryByItsUri) {
  EXPECT_EQ(launcher_app_uri("com.example.Pelory"), "application://com.example.Pelory.desktop");
}

TEST(Badge, WithoutABusNothingIsSent) {
  EXPECT_EQ(emit_launcher_entry(nullptr, "com.example.Pelory", 3), std::optional<std::string>("no session bus"));
}

// Collects the answer of a call; the test's thread runs the main loop meanwhile, as GTK's would.
struct Answer : ipc::Responder {
  std::mutex mu;
  std::optional<std::pair<bool, json>> value;
  void resolve(json v) override { set(true, std::move(v)); }
  void reject(json v) override { set(false, std::move(v)); }
  void set(bool ok, json v) {
    std::lock_guard l(mu);
    value.emplace(ok, std::move(v));
  }
  std::optional<std::pair<bool, json>> get() {
    std::lock_guard l(mu);
    return value;
  }
};

std::pair<bool, json> call_badge(const ipc::Registry& r, json args) {
  auto answer = std::make_shared<Answer>();
  ipc::Call call{"window_set_unread_badge", std::move(args), answer, {}};
  EXPECT_TRUE(ipc::dispatch(r, call));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answer->get() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return answer->get().value_or(std::pair{false, json("no answer")});
}

class BadgeCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/pelory-badge-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    logs = tmpl;
    ASSERT_TRUE(log::start({.dir = logs, .clock = {}}));
  }
  static void TearDownTestSuite() { fs::remove_all(logs); }

  static std::vector<std::string> log_lines() {
    std::ifstream in(logs / "Pelory.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  static inline fs::path logs;
};

TEST_F(BadgeCommand, KeysMatchTheCommandTable) {
  ipc::Registry r;
  register_badge_command(r);
  const ipc::CommandSpec* spec = r.find("window_set_unread_badge");
  ASSERT_NE(spec, nullptr);
  std::ifstream in(std::string(PELORY_SOURCE_DIR) + "/src/ipc/commands.json");
  const json table = json::parse(in);
  auto row = std::find_if(table.begin(), table.end(), [](const json& r) { return r["name"] == "window_set_unread_badge"; });
  ASSERT_NE(row, table.end());
  EXPECT_EQ((*row)["keys"].get<std::vector<std::string>>(), spec->keys);
  EXPECT_EQ((*row)["optional"].get<std::vector<std::string>>(), spec->optional);
  EXPECT_EQ((*row)["thread"], "task");
  EXPECT_EQ(spec->runs_on, ipc::RunsOn::Task);
}

TEST_F(BadgeCommand, BeforeTheWindowExistsItFailsWithNoMainWindow) {
  ipc::Registry r;
  register_badge_command(r);
  const std::size_t before = log_lines().size();
  EXPECT_EQ(call_badge(r, {{"count", 3}}), std::pair(false, json("config: no main window")));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), before + 1);  // the invoked line only: no handle, no outcome
  EXPECT_NE(lines.back().find("[pelory_lib::commands][INFO] window_set_unread_badge(count=3) invoked"),
            std::string::npos)
      << lines.back();
}

TEST_F(BadgeCommand, ABadCountIsAnArgumentErrorAndLogsNothing) {
  ipc::Registry r;
  register_badge_command(r);
  const std::size_t before = log_lines().size();
  for (json args : {json{{"count", -1}}, json{{"count", 1.5}}, json{{"count", "3"}}, json{{"count", 4294967296}},
                    json::object()}) {
    auto [ok, value] = call_badge(r, args);
    EXPECT_FALSE(ok) << args;
    ASSERT_TRUE(value.is_string()) << value;
    EXPECT_EQ(value.get<std::string>().rfind("invalid args `count` for command `window_set_unread_badge`", 0), 0u)
        << value;
  }
  EXPECT_EQ(log_lines().size(), before);
}

}  // namespace
}  // namespace pelory::host
