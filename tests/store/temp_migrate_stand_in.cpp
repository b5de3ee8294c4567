// TEMPORARY stand-in for the schema migrations until they land on main: a
// weak definition that makes just the tables and columns the store tests
// use. Delete this file once the real migrate() is on main.
#include "store/db.h"
#include "store/schema.h"

namespace zlm::store {

__attribute__((weak)) void migrate(Db& w) {
  int64_t v = w.with([](Conn& c) { return c.oneInt("PRAGMA user_version").value_or(0); });
  if (v >= kSchemaVersion) return;
  inTx(w, [](Conn& c) {
    c.execScript(
        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE items(id TEXT PRIMARY KEY, sector TEXT NOT NULL, name TEXT NOT NULL,"
        " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "CREATE TABLE parties(id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', attrs TEXT NOT NULL DEFAULT '{}',"
        " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "CREATE TABLE sales(id TEXT PRIMARY KEY, series TEXT NOT NULL, bill_no INTEGER NOT NULL,"
        " bill_date TEXT NOT NULL, sector TEXT NOT NULL, gross INTEGER NOT NULL, line_disc INTEGER NOT NULL,"
        " bill_disc INTEGER NOT NULL, taxable INTEGER NOT NULL, tax INTEGER NOT NULL, round_off INTEGER NOT NULL,"
        " total INTEGER NOT NULL, paid INTEGER NOT NULL, due INTEGER NOT NULL, created_at TEXT NOT NULL);"
        "CREATE TABLE entries(id TEXT PRIMARY KEY, kind TEXT NOT NULL, series TEXT NOT NULL, no INTEGER NOT NULL,"
        " date TEXT NOT NULL, party_id TEXT REFERENCES parties(id), total INTEGER NOT NULL,"
        " created_at TEXT NOT NULL, gst_split INTEGER NOT NULL DEFAULT 0, UNIQUE(series, no));"
        "CREATE TABLE entry_lines(entry_id TEXT NOT NULL REFERENCES entries(id) ON DELETE CASCADE,"
        " ln INTEGER NOT NULL, account TEXT NOT NULL, amount INTEGER NOT NULL,"
        " tax_bp INTEGER NOT NULL DEFAULT 0, tax INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(entry_id, ln));"
        "PRAGMA user_version = 37;");
  });
}

}  // namespace zlm::store
