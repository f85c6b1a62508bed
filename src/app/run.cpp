#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <glib.h>

#include "core/build_settings.h"
#include "app/commands.h"
#include "app/host_config.h"
#include "app/places.h"
#include "app/state.h"
#include "cloud/settings.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/sql_bridge.h"
#include "host/badge.h"
#include "host/events.h"
#include "host/host.h"
#include "host/main_thread.h"
#include "host/setup.h"
#include "host/single_instance.h"
#include "host/window.h"
#include "imap/ops/idle.h"
#include "ipc/dispatcher.h"
#include "net/token_source.h"
#include "oauth/token.h"
#include "oauth/signin/sign_in.h"
#include "updater/commands.h"
#include "updater/updater.h"

namespace pelory::app {

namespace {

[[noreturn]] void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

template <class T>
T or_fatal(core::Result<T> r) {
  if (!r) fatal(r.error().text());
  return std::move(r).value();
}

// Builds the host configuration on a thread with an 8 MiB stack and waits for it.
host::HostConfig build_config_on_big_stack() {
  struct Slot {
    std::optional<host::HostConfig> config;
  } slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        try {
          static_cast<Slot*>(p)->config = build_app_context();
        } catch (...) {
        }
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!slot.config) {
    std::fprintf(stderr, "the generated context failed during its creation\n");
    std::exit(101);
  }
  return std::move(*slot.config);
}

}  // namespace

void run(int argc, char** argv) {
  host::Options options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;

  // 1–3: the data folder, the earlier database, the URL and the logs folder.
  Places places = or_fatal(prepare_places(or_fatal(current_exe())));
  move_earlier_database(places.data_dir);
  {
    std::error_code ec;
    std::filesystem::create_directories(places.logs_dir, ec);
  }

  // 4: the process's identity; window class, Wayland app id and notifications name it, and so does the
  // desktop entry written anew here (also in a second start that is about to hand over).
  g_set_prgname(PELORY_APP_ID);
  host::write_desktop_identity(places.exe, PELORY_PRODUCT_NAME, PELORY_APP_ID);

  // 5: host services, shared state and the dispatcher.
  db::bridge().register_database(places.db_url, places.db_file, db::schema_migrations());
  SharedState& state = shared_state();
  state.idle_manager = std::make_shared<imap::IdleManager>();
  state.db_url = places.db_url;
  state.logs_dir = places.logs_dir;
  state.data_dir = places.data_dir;
  state.exe = places.exe;
  state.request_exit = host::request_exit;
  // The IDLE commands reach the manager, and the page, through hooks: pelory_imap does not link the host.
  imap::set_idle_hooks({.manager = state.idle_manager,
                        .emit = [](std::string_view event, const nlohmann::ordered_json& payload) {
                          host::emit(event, payload);
                        }});
  // Every IMAP and SMTP login asks the OAuth token cache what to present: pelory_imap and pelory_smtp sit below
  // pelory_oauth and do not link it.
  net::set_token_source(oauth::oauth_access_token);
  register_all_commands(ipc::commands());
  // The badge lives in the host layer, which pelory_app does not link; so do the browser and the window
  // that the cloud sign-in reaches (it runs on worker threads: the host is touched on the main thread).
  host::register_badge_command(ipc::commands());
  loopback::set_host_hooks({
      .open_url =
          [](const std::string& url, std::function<void(std::string)> done) {
            host::run_on_main([url, done = std::move(done)]() mutable { host::open_outside(url, std::move(done)); });
          },
      .raise_main_window = [] { host::run_on_main(host::raise_main_window); },
  });

  // 6: the host configuration.
  host::HostConfig config = build_config_on_big_stack();

  // 7: the application is built: single instance first (a second start hands over and ends here, before
  // the log is opened), then logging.
  const host::InstanceClaim claim = host::claim_single_instance(config);
  if (auto st = log::start({.dir = places.logs_dir, .clock = {}}); !st)
    fatal("error while running Pelory: " + st.error().display());
  if (!claim.warning.empty()) log::warn(log::kHost, "{}", claim.warning);

  // 8: the event loop; the set-up hook runs once the window exists.
  host::run_application(config, options, [] {
    host::SetupHooks hooks;
    hooks.cleanup_after_update = [] { updater::cleanup_after_update(shared_state().exe, shared_state().data_dir); };
    if (auto error = host::setup_app(hooks))
      fatal("Failed to setup app: error encountered during setup hook: " + *error);
  });
}

}  // namespace pelory::app
