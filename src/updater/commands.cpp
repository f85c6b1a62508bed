#include "updater/commands.h"

#include "app/state.h"
#include "core/log.h"
#include "http/blocking.h"
#include "updater/updater.h"

namespace pelory::updater {

namespace {

// One per process: it remembers what updater_stage verified until updater_apply swaps it in.
Updater& process_updater() {
  static Updater u(production_settings(app::shared_state().exe, app::shared_state().data_dir));
  return u;
}

}  // namespace

void register_updater_commands(ipc::Registry& r) {
  r.add_main("updater_status", {}, [](ipc::Args&) -> ipc::Answer {
    auto st = process_updater().status();
    if (!st) return std::move(st).error();
    return st->to_json();
  });

  r.add_task("updater_stage", {"version", "exeUrl", "sigUrl", "progress"},
             [](ipc::Args a) -> core::Task<ipc::Answer> {
               auto version = a.required<std::string>("version");
               auto exe_url = a.required<std::string>("exeUrl");
               auto sig_url = a.required<std::string>("sigUrl");
               auto channel = a.channel("progress");
               log::info(log::kCommands, "updater_stage → version={} exe={}", version, exe_url);

               ProgressSink progress = [channel](const StageProgress& p) {
                 if (!channel) return;
                 try {
                   channel->send(p.to_json());
                 } catch (...) {  // a page that went away does not stop the download
                 }
               };
               auto staged = co_await http::run_blocking(
                   [&] { return process_updater().stage(version, exe_url, sig_url, progress); });
               if (!staged) {
                 log::error(log::kCommands, "updater_stage failed: {}", staged.error().display());
                 co_return std::move(staged).error();
               }
               std::string path = staged->string();
               log::info(log::kCommands, "updater_stage ok: {}", path);
               co_return nlohmann::ordered_json(path);
             });

  r.add_main("updater_apply", {"stagedPath"}, [](ipc::Args& a) -> ipc::Answer {
    auto staged = a.required<std::string>("stagedPath");
    if (auto st = process_updater().apply(staged, app::shared_state().request_exit); !st) return std::move(st).error();
    return nlohmann::ordered_json(nullptr);
  });
}

void cleanup_after_update() { updater::cleanup_after_update(app::shared_state().exe, app::shared_state().data_dir); }

}  // namespace pelory::updater
