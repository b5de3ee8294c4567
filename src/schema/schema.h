#pragma once
// The company database schema and its migrations.
#include "sqlite/db.h"

namespace zlm::schema {

using sqlite::Blob;
using sqlite::Conn;
using sqlite::Db;
using sqlite::inTx;
using sqlite::Null;
using sqlite::SqliteError;
using sqlite::Stmt;
using sqlite::Tx;


// The number of migrations: the schema number of an up-to-date database.
inline constexpr int kSchemaVersion = 37;

// Brings the database behind the writer up to date, one migration at a time,
// each in its own transaction. A database at or above kSchemaVersion is not
// touched.
void migrate(Db& w);

// Sets the GST split of money vouchers saved before it existed; runs once
// per database (the setting "entry_gst_split" marks it done).
void splitOldEntryGST(Db& w);

}  // namespace zlm::schema
