#pragma once
#include <vector>

#include "db/sql_bridge.h"

namespace pelory::db {

// The eleven schema migrations, embedded byte for byte from migrations/.
const std::vector<Migration>& schema_migrations();

}  // namespace pelory::db
