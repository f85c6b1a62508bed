/*
 * Brings a database up to date with a migration list. The bookkeeping table is created when
 * missing, its rows are checked against the list, and then each migration without a row runs in
 * its own transaction together with the insert of that row, so both are kept or neither. Refusals
 * and SqlError both come back as text; nullopt means success. The checksum ties a row to the exact
 * bytes of the SQL, so even a changed blank in an applied migration is refused.
 */
#include "db/migrator.h"

#include <chrono>
#include <map>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "db/sqlite_handle.h"

namespace pelory::db {
namespace {

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw_sqlite(db);
}

Statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) throw_sqlite(db);
  return Statement(raw);
}

void step_done(sqlite3* db, sqlite3_stmt* s) {
  if (sqlite3_step(s) != SQLITE_DONE) throw_sqlite(db);
}

void rollback(sqlite3* db) {
  // Autocommit is on when no transaction is open, as after a failed BEGIN or when SQLite has
  // already rolled back by itself; ROLLBACK would then be an error.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// One migration in one transaction: its whole text, then its bookkeeping row. The elapsed time is
// written after the commit, as earlier releases did (-1 until then).
std::optional<std::string> apply_one(sqlite3* db, const Migration& m, const std::string& checksum) {
  const auto start = std::chrono::steady_clock::now();
  char* raw_err = nullptr;
  // The cause is taken as a string of its own because the ROLLBACK may overwrite the connection's
  // error text.
  auto fail = [&](std::string cause) {
    rollback(db);
    return fmt::format("while executing migration {}: {}", m.version, cause);
  };
  // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
  // through the migration.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  if (sqlite3_exec(db, m.sql.c_str(), nullptr, nullptr, &raw_err) != SQLITE_OK) {
    std::string cause = raw_err ? raw_err : sqlite3_errmsg(db);
    sqlite3_free(raw_err);
    return fail(std::move(cause));
  }
  try {
    Statement ins = prepare(db,
                            "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
                            "VALUES (?1, ?2, TRUE, ?3, -1)");
    sqlite3_bind_int64(ins.get(), 1, m.version);
    // SQLITE_STATIC makes no copy: the description and the checksum must stay alive and unchanged
    // until the statement has run.
    sqlite3_bind_text(ins.get(), 2, m.description.data(), static_cast<int>(m.description.size()), SQLITE_STATIC);
    sqlite3_bind_blob(ins.get(), 3, checksum.data(), static_cast<int>(checksum.size()), SQLITE_STATIC);
    step_done(db, ins.get());
    exec(db, "COMMIT");
  } catch (const SqlError& e) {
    return fail(e.what());
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  // The migration is already committed here. A failure throws to apply_migrations, which reports
  // it, yet the row stays with -1 and the next run skips this version.
  Statement upd = prepare(db, "UPDATE _sqlx_migrations SET execution_time = ?1 WHERE version = ?2");
  sqlite3_bind_int64(upd.get(), 1, ns.count());
  sqlite3_bind_int64(upd.get(), 2, m.version);
  step_done(db, upd.get());
  return std::nullopt;
}

}  // namespace

std::string sha384(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha384(), nullptr) != 1)
    throw SqlError("sha384: digest failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::optional<std::string> apply_migrations(sqlite3* db, const std::vector<Migration>& migrations) {
  try {
    exec(db,
         "CREATE TABLE IF NOT EXISTS _sqlx_migrations (\n"
         "  version BIGINT PRIMARY KEY,\n"
         "  description TEXT NOT NULL,\n"
         "  installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
         "  success BOOLEAN NOT NULL,\n"
         "  checksum BLOB NOT NULL,\n"
         "  execution_time BIGINT NOT NULL\n"
         ")");

    {
      Statement dirty = prepare(db, "SELECT version FROM _sqlx_migrations WHERE success = FALSE ORDER BY version LIMIT 1");
      if (sqlite3_step(dirty.get()) == SQLITE_ROW)
        return fmt::format("migration {} is partially applied; fix and remove row from `{}` table",
                           sqlite3_column_int64(dirty.get(), 0), kMigrationsTable);
    }

    std::map<std::int64_t, std::string> applied;
    {
      Statement rows = prepare(db, "SELECT version, checksum FROM _sqlx_migrations ORDER BY version");
      int rc;
      while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(rows.get(), 1));
        // SQLite gives a null pointer for an empty blob; it becomes an empty string, which matches
        // no digest.
        applied[sqlite3_column_int64(rows.get(), 0)] =
            std::string(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), 1)));
      }
      // The loop also ends on an error; going on with a partial map would run applied migrations
      // again.
      if (rc != SQLITE_DONE) throw_sqlite(db);
    }

    for (const auto& [version, _] : applied) {
      bool known = false;
      for (const auto& m : migrations) known = known || m.version == version;
      if (!known) return fmt::format("migration {} was previously applied but is missing in the resolved migrations", version);
    }

    // With versions 1 to 10 recorded and 12 in the list, the first ten are only compared, then 11
    // and 12 run. If 12 fails, 11 stays applied.
    for (const auto& m : migrations) {
      const std::string checksum = sha384(m.sql);
      if (auto it = applied.find(m.version); it != applied.end()) {
        if (it->second != checksum) return fmt::format("migration {} was previously applied but has been modified", m.version);
        continue;
      }
      if (auto err = apply_one(db, m, checksum)) return err;
    }
  } catch (const SqlError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace pelory::db
