// The three commands as the page calls them: their table rows, their answers and their refusals.
#include "updater/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "unit/updater/fixtures.h"

namespace pelory::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Answer : ipc::Responder {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::pair<bool, json>> got;
  void resolve(json v) override { set(true, std::move(v)); }
  void reject(json v) override { set(false, std::move(v)); }
  void set(bool ok, json v) {
    std::lock_guard l(mu);
    got.emplace(ok, std::move(v));
    cv.notify_all();
  }
  std::pair<bool, json> wait() {
    std::unique_lock l(mu);
    cv.wait_for(l, std::chrono::seconds(10), [&] { return got.has_value(); });
    return got.value_or(std::pair{false, json("no answer")});
  }
};

struct Messages : ipc::Channel {
  std::mutex mu;
  std::vector<json> seen;
  void send(nlohmann::ordered_json m) override {
    std::lock_guard l(mu);
    seen.push_back(json(std::move(m)));
  }
};

std::pair<bool, json> call(const ipc::Registry& r, const std::string& name, json args,
                           std::shared_ptr<Messages> channel = nullptr) {
  auto answer = std::make_shared<Answer>();
  ipc::Call c{name, std::move(args), answer, {}};
  if (channel) c.channel = [channel](std::uint64_t id) -> std::shared_ptr<ipc::Channel> {
    return id == 7 ? channel : nullptr;
  };
  EXPECT_TRUE(ipc::dispatch(r, c));
  return answer->wait();
}

TEST(UpdaterCommands, RowsAnswersAndRefusals) {
  // The program's places, given to the commands; the one updater of the process is made from them on first use.
  UpdaterHost state;
  ipc::Registry r;
  register_updater_commands(r, [&state] { return state; });

  std::ifstream in(std::string(PELORY_SOURCE_DIR) + "/src/ipc/commands.json");
  const json table = json::parse(in);
  for (const char* name : {"updater_status", "updater_stage", "updater_apply"}) {
    SCOPED_TRACE(name);
    const ipc::CommandSpec* spec = r.find(name);
    ASSERT_TRUE(spec);
    auto row = std::find_if(table.begin(), table.end(), [&](const json& j) { return j["name"] == name; });
    ASSERT_NE(row, table.end());
    EXPECT_EQ(json(spec->keys), (*row)["keys"]);
    EXPECT_EQ(spec->runs_on == ipc::RunsOn::Task, (*row)["thread"] == "task");
  }

  test::TempDir tmp;
  state.exe = tmp.path() / "pelory";
  state.data_dir = tmp.path() / "pelory-files";
  int exits = 0;
  state.request_exit = [&](int) { ++exits; };

  auto status = call(r, "updater_status", json::object());
  ASSERT_TRUE(status.first) << status.second;
  EXPECT_EQ(status.second,
            json({{"canInstall", true}, {"executable", state.exe.string()}, {"blockedReason", nullptr}}));

  const std::string planted = (state.data_dir / "update" / "0.6.0-pelory").string();
  auto apply = call(r, "updater_apply", {{"stagedPath", planted}});
  EXPECT_EQ(apply, std::pair(false, json("config: staged update missing: " + planted)));
  EXPECT_EQ(exits, 0);

  auto progress = std::make_shared<Messages>();
  const json stage_args = {{"version", "0.6.0"},
                           {"exeUrl", "https://evil.test/Pelory"},
                           {"sigUrl", "https://evil.test/Pelory.minisig"},
                           {"progress", {{"__channel__", 7u}}}};
  auto stage = call(r, "updater_stage", stage_args, progress);
  EXPECT_EQ(stage, std::pair(false, json("config: refusing download from evil.test")));
  EXPECT_TRUE(progress->seen.empty());

  json no_channel = stage_args;
  no_channel.erase("progress");
  auto missing = call(r, "updater_stage", no_channel, progress);
  EXPECT_EQ(missing, std::pair(false, json("invalid args `progress` for command `updater_stage`: command "
                                           "updater_stage missing required key progress")));
}

}  // namespace
}  // namespace pelory::updater
