#pragma once
// One open database of the bridge: its connection and a cache of the page's prepared statements.
// Every call is one statement whose "$N" parameters are bound by name from a list of values.
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "db/sqlite_handle.h"

namespace pelory::db {

class Database {
 public:
  // Opens (creating when missing) the file in WAL mode with foreign keys on and a busy timeout.
  // Throws SqlError.
  static std::unique_ptr<Database> open(const std::filesystem::path& file);
  explicit Database(Connection db) : db_(std::move(db)) {}
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_.get(); }

  // The rows of a query: [{column: value, ...}, ...], INTEGER → integer, REAL → number, TEXT → string,
  // NULL → null, BLOB → array of byte values. As JSON text the keys keep the column order; as
  // nlohmann::json they are sorted. Throw SqlError.
  std::string select_json_text(std::string_view query, const nlohmann::json& values);
  nlohmann::json select_json(std::string_view query, const nlohmann::json& values);

  // Runs a statement: [rows affected, last inserted row id]. Throws SqlError.
  nlohmann::json execute(std::string_view query, const nlohmann::json& values);

  static constexpr std::size_t kCachedStatements = 100;

 private:
  struct Prepared {
    Statement stmt;
    std::vector<std::size_t> value_of;  // parameter i + 1 takes values[value_of[i]]
    std::size_t last_answer_bytes = 0;  // the size of its last JSON answer: the next one is likely alike
  };
  class Use;

  Prepared& prepare(std::string_view query);

  // Declared first: the statements are finalized before the connection closes.
  Connection db_;
  std::list<std::pair<std::string, Prepared>> lru_;  // most recently used first
  std::unordered_map<std::string_view, decltype(lru_)::iterator> by_query_;
};

// True when the text holds only blanks, semicolons and comments: nothing SQLite would run.
bool holds_no_statement(std::string_view sql);

}  // namespace pelory::db
