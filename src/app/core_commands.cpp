/*
 * Registers the small commands that answer from shared state or act on the program itself. Each
 * handler looks up the shared state when it is called, so registration does not fix the values,
 * and commands with nothing to report answer null.
 */
#include "app/core_commands.h"

#include "app/places.h"
#include "app/state.h"
#include "core/log.h"
#include "core/path_text.h"

namespace pelory::app {

namespace {

// The match is exact and case-sensitive; "info" and any unknown name become Info, so a message
// with an odd level is still written.
log::Level frontend_level(std::string_view level) {
  if (level == "error") return log::Level::Error;
  if (level == "warn") return log::Level::Warn;
  if (level == "debug") return log::Level::Debug;
  return log::Level::Info;
}

}  // namespace

void register_core_commands(ipc::Registry& r) {
  r.add_main("ping", {}, [](ipc::Args&) -> ipc::Answer { return nlohmann::ordered_json("pong"); });

  r.add_main("app_quit", {}, [](ipc::Args&) -> ipc::Answer {
    // With no exit function set, the command does nothing and still answers null.
    if (auto& exit = shared_state().request_exit) exit(0);
    return nlohmann::ordered_json(nullptr);
  });

  r.add_main("get_database_url", {}, [](ipc::Args&) -> ipc::Answer { return nlohmann::ordered_json(shared_state().db_url); });

  r.add_main("get_logs_dir", {}, [](ipc::Args&) -> ipc::Answer {
    return nlohmann::ordered_json(core::path_text(shared_state().logs_dir));
  });

  r.add_main("log_frontend", {"level", "message"}, [](ipc::Args& a) -> ipc::Answer {
    auto level = a.required<std::string>("level");
    auto message = a.required<std::string>("message");
    log::write(log::kFrontend, frontend_level(level), message);
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace pelory::app
