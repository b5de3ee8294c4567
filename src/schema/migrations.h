#pragma once
// The migration scripts of the company database, and a way to stop part way,
// which tests and tools use to build a database as an older version left it.
#include <array>
#include <string_view>

#include "sqlite/db.h"
#include "schema/schema.h"

namespace zlm::schema {

using sqlite::Blob;
using sqlite::Conn;
using sqlite::Db;
using sqlite::inTx;
using sqlite::Null;
using sqlite::SqliteError;
using sqlite::Stmt;
using sqlite::Tx;


// Script k takes a database from schema number k to k + 1. Each is SQL text
// without parameters, run whole inside the transaction that also sets the
// new schema number.
const std::array<std::string_view, kSchemaVersion>& migrations();

// Applies the migrations from the database's schema number up to target
// (at most kSchemaVersion), one transaction each. A database at or above
// target is not touched. Throws the failing statement's SqliteError; every
// migration committed before it stays.
void migrateTo(Db& w, int target);

}  // namespace zlm::schema
