#pragma once
// The migration runner: brings a database up the ordered steps of its
// history, one transaction a step. It knows nothing of what the steps do.
//
// A schema step is SQL text, run whole; its place among the schema steps is
// the schema number it leaves (PRAGMA user_version): the first takes a file
// from 0 to 1. A data step is C++ work that SQL cannot express; it runs once
// the schema steps before it have run, and only while its own mark (which
// the step writes itself and done() reads) says it has not run yet. It does
// not move the schema number.
//
// Thread safety: Migrate takes the writer's connection for each step; run it
// while nothing else writes. Errors: the failing step's error, passed on
// with the step's name before its text and its type kept.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "sqlite/db.h"

namespace zlm::sqlite {

struct MigrationStep {
  std::string name;  // "0004_groups_stock_and_accounts", for messages
  // A schema step: its SQL text, without parameters.
  std::string sql;
  // A data step: whether it has run, and the work (which sets the mark that
  // done() reads). Both run inside the step's transaction.
  std::function<bool(Conn&)> done;
  std::function<void(Conn&)> apply;

  bool isData() const { return static_cast<bool>(apply); }
};

MigrationStep SchemaStep(std::string name, std::string sql);
MigrationStep DataStep(std::string name, std::function<bool(Conn&)> done, std::function<void(Conn&)> apply);

// The number of schema steps: the schema number of an up-to-date database.
int64_t SchemaNumber(std::span<const MigrationStep> steps);

// Applies, in order, every step the database behind the writer lacks up to
// the schema number target (data steps placed after target do not run), each
// in a transaction of its own that also sets the new schema number. A
// failing step leaves nothing of its own work; the steps before it stay
// committed. A database that lacks nothing is not even locked. A schema
// number below zero is refused.
void Migrate(Db& w, std::span<const MigrationStep> steps, int64_t target);

}  // namespace zlm::sqlite
