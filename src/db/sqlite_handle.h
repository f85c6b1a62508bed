#pragma once
// RAII owners of SQLite handles and the error the database layer throws inside its own functions
// (caught before anything answers the page).
#include <memory>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

namespace pelory::db {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The text is what the page receives: SQLite's own message or one of the bridge's.
class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void throw_sqlite(sqlite3* db) { throw SqlError(sqlite3_errmsg(db)); }

}  // namespace pelory::db
