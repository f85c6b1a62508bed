#pragma once
// Applies a migration list to an open connection, keeping one bookkeeping row per applied migration.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "db/sql_bridge.h"

namespace pelory::db {

// The name databases of earlier releases carry; renaming it would re-apply everything.
inline constexpr std::string_view kMigrationsTable = "_sqlx_migrations";

// The 48 raw bytes of the SHA-384 digest.
std::string sha384(std::string_view bytes);

// Checks the applied migrations against the list and applies the missing ones in order, each in its
// own transaction. Answers the refusal or failure text, or nothing when the database is up to date.
std::optional<std::string> apply_migrations(sqlite3* db, const std::vector<Migration>& migrations);

}  // namespace pelory::db
