#include "schema/schema.h"

#include <string>

#include "core/errors.h"
#include "schema/migrations.h"

namespace zlm::schema {

using sqlite::Blob;
using sqlite::Conn;
using sqlite::Db;
using sqlite::inTx;
using sqlite::Null;
using sqlite::SqliteError;
using sqlite::Stmt;
using sqlite::Tx;


namespace {

// A schema number below zero was never written by any version of the program.
int64_t checked(int64_t v) {
  if (v < 0) throw core::Error("database schema number " + std::to_string(v) + " is not valid");
  return v;
}

}  // namespace

void migrateTo(Db& w, int target) {
  if (target > kSchemaVersion) target = kSchemaVersion;
  // An up-to-date (or newer) file is left alone: not even a write lock.
  if (checked(w.with([](Conn& c) { return c.oneInt("PRAGMA user_version").value_or(0); })) >= target) return;
  for (;;) {
    // The number is read again inside the transaction that applies the next
    // migration, so it cannot change between the read and the write.
    Tx tx(w);
    int64_t v = checked(tx->oneInt("PRAGMA user_version").value_or(0));
    if (v >= target) {
      tx.commit();
      return;
    }
    tx->execScript(migrations()[static_cast<size_t>(v)]);
    tx->execScript("PRAGMA user_version = " + std::to_string(v + 1));
    tx.commit();
  }
}

void migrate(Db& w) { migrateTo(w, kSchemaVersion); }

}  // namespace zlm::schema
