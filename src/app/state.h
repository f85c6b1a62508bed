#pragma once
// Shared state registered at start-up and reachable by every command for the life of the process.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace pelory::imap {
class IdleManager;
}

namespace pelory::app {

struct SharedState {
  std::shared_ptr<imap::IdleManager> idle_manager;  // IdleManager: the IDLE watches, empty at start
  std::string db_url;               // DbUrl: the key of the registered migrations and get_database_url's answer
  std::filesystem::path logs_dir;   // LogsDir
  std::filesystem::path data_dir;
  std::filesystem::path exe;
  std::function<void(int)> request_exit;  // ends the process with a code; set by the host
};

SharedState& shared_state();

}  // namespace pelory::app
