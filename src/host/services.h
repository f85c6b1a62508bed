#pragma once
// The table of host services ("host:<service>|<op>"), filled by the parts that serve them.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/args.h"
#include "ipc/call.h"

namespace pelory::host {

// Runs on the main thread; answers through the responder, now or later. args reads the keys (ArgError
// answers with the framework's argument text); raw is the arguments object as the page sent it.
using Service = std::function<void(ipc::Args& args, const nlohmann::json& raw, std::shared_ptr<ipc::Responder> r)>;
using ServiceTable = std::map<std::string, Service, std::less<>>;

void add_window_services(ServiceTable& table);
void add_dialog_services(ServiceTable& table);
void add_opener_services(ServiceTable& table);
void add_notification_services(ServiceTable& table);
void add_tray_services(ServiceTable& table);

}  // namespace pelory::host
