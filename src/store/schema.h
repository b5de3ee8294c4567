#pragma once
// The company database schema and its migrations.
#include "store/db.h"

namespace zlm::store {

// The number of migrations: the schema number of an up-to-date database.
inline constexpr int kSchemaVersion = 37;

// Brings the database behind the writer up to date, one migration at a time,
// each in its own transaction. A database at or above kSchemaVersion is not
// touched.
void migrate(Db& w);

}  // namespace zlm::store
