/*
 * Fills the process-wide shared state with known values and checks that the core commands,
 * dispatched through a fresh registry on each call, answer from it. call() hands back whether the
 * command resolved, together with the JSON it answered.
 */
#include <gtest/gtest.h>

#include "app/core_commands.h"
#include "app/state.h"

using nlohmann::json;
using namespace pelory;

namespace {
struct Capture : ipc::Responder {
  bool ok = false;
  json value;
  void resolve(json v) override { ok = true, value = std::move(v); }
  void reject(json v) override { ok = false, value = std::move(v); }
};

std::pair<bool, json> call(const char* name, json args = json::object()) {
  ipc::Registry r;
  app::register_core_commands(r);
  auto cap = std::make_shared<Capture>();
  ipc::Call c{name, std::move(args), cap, {}};
  EXPECT_TRUE(ipc::dispatch(r, c));
  // The answer is read as soon as dispatch returns, so this helper suits only commands that answer
  // within it. No answer reads as false with a JSON null.
  return {cap->ok, cap->value};
}
}  // namespace

TEST(CoreCommands, AnswerFromSharedState) {
  auto& s = app::shared_state();
  s.db_url = "sqlite:/opt/Pelory/pelory-files/pelory.db";
  s.logs_dir = "/opt/Pelory/pelory-files/logs";
  // Starts at -1 so that the 0 expected below proves app_quit called request_exit.
  int exit_code = -1;
  s.request_exit = [&](int code) { exit_code = code; };

  EXPECT_EQ(call("ping"), std::pair(true, json("pong")));
  EXPECT_EQ(call("get_database_url"), call("get_database_url"));
  EXPECT_EQ(call("get_database_url").second, "sqlite:/opt/Pelory/pelory-files/pelory.db");
  EXPECT_EQ(call("get_logs_dir").second, "/opt/Pelory/pelory-files/logs");
  EXPECT_EQ(call("app_quit"), std::pair(true, json(nullptr)));
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(call("log_frontend", {{"level", "WARN"}, {"message", "m"}}), std::pair(true, json(nullptr)));
}
