#pragma once
// The SQL bridge host service: load / select / execute / close for the page, on one SQLite connection
// owned by one dedicated thread (the page's write order is kept; the GTK main thread never waits on it).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/call.h"

namespace pelory::db {

struct Migration {
  std::int64_t version;
  std::string description;
  std::string sql;  // byte for byte as released: its SHA-384 is recorded
};

// A responder that also takes an answer already written as JSON text (UTF-8, ready to splice into the
// reply envelope). Rows keep their column order only this way (nlohmann::json objects sort their keys),
// so the bridge answers `select` through it when the responder is one; other responders receive the
// rows as nlohmann::json.
using JsonTextResponder = ipc::Responder;

class SqlBridge {
 public:
  SqlBridge();
  ~SqlBridge();
  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;

  // The one database the page may open: its URL text, the file it names and its migrations.
  // The file is the registered path, never one parsed back from the URL.
  void register_database(std::string url, std::filesystem::path file, std::vector<Migration> migrations);

  // Each answers through the responder from the bridge's thread, in the order the calls were made:
  //   load {db}                   → the URL (opens the registered file, applies pending migrations)
  //   select {db, query, values}  → [{column: value, ...}, ...]
  //   execute {db, query, values} → [rows affected, last inserted row id]
  //   close {db}                  → null
  // One statement per call; "$N" takes values[N - 1]. Failures reject with a JSON string: the
  // database's error text or the bridge's own.
  void load(const nlohmann::json& args, std::shared_ptr<ipc::Responder> r);
  void select(const nlohmann::json& args, std::shared_ptr<ipc::Responder> r);
  void execute(const nlohmann::json& args, std::shared_ptr<ipc::Responder> r);
  void close(const nlohmann::json& args, std::shared_ptr<ipc::Responder> r);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process's bridge.
SqlBridge& bridge();

}  // namespace pelory::db
