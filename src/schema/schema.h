#pragma once
// The company database schema: its history as ordered steps, each a file of
// SQL built into the program (files/0001_first_tables.sql and on) or a data
// step written in C++ where SQL cannot do the work, in one list.
//
// A step never changes once released: a file made by an older version runs
// only the steps it lacks, so every change to the schema is a new file at the
// end (and the golden dump in the tests is written again).
//
// Thread safety: Steps() may be called from any thread. Errors: Migrate
// passes on the failing step's error (see sqlite/migrate.h).
#include <span>

#include "sqlite/db.h"
#include "sqlite/migrate.h"

namespace zlm::schema {

// The number of schema steps: the schema number of an up-to-date database.
inline constexpr int kSchemaVersion = 70;

// Every step, in order.
std::span<const sqlite::MigrationStep> Steps();

// Brings the database behind the writer up to date (see sqlite::Migrate).
void Migrate(sqlite::Db& w);

}  // namespace zlm::schema
