/*
 * Offers the updater to the page as three IPC commands backed by a single Updater. Staging
 * downloads and verifies an update and answers with its path; apply takes that path back and
 * succeeds only for one staged earlier in this process. Status and apply are main commands, while
 * staging is a coroutine that hands its blocking work to run_blocking.
 */
#include "updater/commands.h"

#include "core/log.h"
#include "core/run_elsewhere.h"
#include "updater/updater.h"

namespace pelory::updater {

namespace {

// One per process: it remembers what updater_stage verified until updater_apply swaps it in.
Updater& process_updater(const std::function<UpdaterHost()>& host) {
  // Whichever command comes first builds the object and fixes its paths. Initialization of a local
  // static is thread-safe, so the main thread and a staging worker may arrive here together.
  static Updater u = [&] {
    const UpdaterHost h = host();
    return Updater(production_settings(h.exe, h.data_dir));
  }();
  return u;
}

}  // namespace

void register_updater_commands(ipc::Registry& r, std::function<UpdaterHost()> host) {
  r.add_main("updater_status", {}, [host](ipc::Args&) -> ipc::Answer {
    auto st = process_updater(host).status();
    if (!st) return std::move(st).error();
    return st->to_json();
  });

  r.add_task("updater_stage", {"version", "exeUrl", "sigUrl", "progress"},
             [host](ipc::Args a) -> core::Task<ipc::Answer> {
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
               // The lambda borrows the coroutine's locals, so they must stay alive until the
               // awaited work is done.
               auto staged = co_await core::run_blocking(
                   [&] { return process_updater(host).stage(version, exe_url, sig_url, progress); });
               if (!staged) {
                 log::error(log::kCommands, "updater_stage failed: {}", staged.error().display());
                 co_return std::move(staged).error();
               }
               std::string path = staged->string();
               log::info(log::kCommands, "updater_stage ok: {}", path);
               co_return nlohmann::ordered_json(path);
             });

  r.add_main("updater_apply", {"stagedPath"}, [host](ipc::Args& a) -> ipc::Answer {
    auto staged = a.required<std::string>("stagedPath");
    // apply calls the exit hook itself, so on success the exit was requested before the null
    // answer is returned.
    if (auto st = process_updater(host).apply(staged, host().request_exit); !st) return std::move(st).error();
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace pelory::updater
