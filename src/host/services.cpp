/*
 * Takes one call from the page, finds the handler for its name in a table and runs it, turning a
 * missing name or a thrown exception into a rejection. The table is filled on first use by the add
 * functions, some from other parts of the host, and is only read afterwards. Handlers answer
 * through a shared responder, so one may keep it and settle the call after call_host_service has
 * returned.
 */
#include "host/services.h"

#include <glib.h>

#include <filesystem>

#include "core/log.h"
#include "db/sql_bridge.h"
#include "host/autostart.h"
#include "host/host_state.h"
#include "ipc/dispatcher.h"

namespace pelory::host {

namespace {

std::filesystem::path running_executable() {
  // With the error code a failed read gives an empty path instead of an exception, and enable
  // turns that into a rejection.
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

void answer(ipc::Responder& r, const core::Status& st) {
  if (st.ok())
    r.resolve(nullptr);
  else
    r.reject(core::error_text_value(st.error()));
}

void add_sql_services(ServiceTable& t) {
  // The SQL handlers pass the raw object on and give up their responder, so the bridge settles the
  // call.
  t["host:sql|load"] = [](ipc::Args&, const nlohmann::json& raw, auto r) { db::bridge().load(raw, std::move(r)); };
  t["host:sql|select"] = [](ipc::Args&, const nlohmann::json& raw, auto r) { db::bridge().select(raw, std::move(r)); };
  t["host:sql|execute"] = [](ipc::Args&, const nlohmann::json& raw, auto r) {
    db::bridge().execute(raw, std::move(r));
  };
  t["host:sql|close"] = [](ipc::Args&, const nlohmann::json& raw, auto r) { db::bridge().close(raw, std::move(r)); };
}

void add_autostart_services(ServiceTable& t) {
  t["host:autostart|is_enabled"] = [](ipc::Args&, const nlohmann::json&, auto r) {
    r->resolve(autostart::is_enabled(g_get_user_config_dir(), state().config.app_id));
  };
  t["host:autostart|enable"] = [](ipc::Args&, const nlohmann::json&, auto r) {
    const auto exe = running_executable();
    if (exe.empty()) {
      r->reject("io: the running executable's path cannot be read");
      return;
    }
    answer(*r, autostart::enable(g_get_user_config_dir(), state().config.app_id, exe, state().config.product_name));
  };
  t["host:autostart|disable"] = [](ipc::Args&, const nlohmann::json&, auto r) {
    answer(*r, autostart::disable(g_get_user_config_dir(), state().config.app_id));
  };
}

const ServiceTable& services() {
  // Built once, on the first lookup. Entries are assigned by key, so a name added twice keeps the
  // later handler.
  static const ServiceTable table = [] {
    ServiceTable t;
    add_sql_services(t);
    add_window_services(t);
    add_dialog_services(t);
    add_opener_services(t);
    add_notification_services(t);
    add_autostart_services(t);
    add_tray_services(t);
    t["host:os|platform"] = [](ipc::Args&, const nlohmann::json&, auto r) { r->resolve("linux"); };
    t["host:app|info"] = [](ipc::Args&, const nlohmann::json&, auto r) {
      const HostConfig& c = state().config;
      // The ordered type keeps the keys in the order they are set here.
      nlohmann::ordered_json info;
      info["name"] = c.product_name;
      info["version"] = c.version;
      info["siteOrigin"] = c.site_origin;
      r->resolve_json_text(info.dump());
    };
    return t;
  }();
  return table;
}

}  // namespace

void call_host_service(ipc::Call call) {
  const std::string& name = call.name;
  std::shared_ptr<ipc::Responder> r = std::move(call.responder);
  // A payload that is not JSON counts as an empty arguments object.
  nlohmann::json args = std::holds_alternative<nlohmann::json>(call.payload) ? std::get<nlohmann::json>(call.payload)
                                                                              : nlohmann::json::object();
  auto it = services().find(name);
  if (it == services().end()) {
    r->reject(nlohmann::json(ipc::not_found_text(name)));
    return;
  }
  // Argument texts name the operation, as the page has always seen them ("... for command `set_size`").
  const auto bar = name.find('|');
  // For example "host:os|platform" gives "platform"; a name without a bar is used whole.
  ipc::Args a(bar == std::string::npos ? name : name.substr(bar + 1), args, std::move(call.channel));
  try {
    // The handler gets its own copy of the pointer, so the catch blocks can still reject after it
    // has moved its copy away. Exceptions thrown in later callbacks do not arrive here.
    it->second(a, args, r);
  } catch (const ipc::ArgError& e) {
    r->reject(nlohmann::json(e.what()));
  } catch (const std::exception& e) {
    log::error(kLog, "{} failed: {}", name, e.what());
    r->reject(nlohmann::json(std::string("internal error: ") + e.what()));
  }
}

}  // namespace pelory::host
