#pragma once
// Temporary company databases for the schema and migration tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sqlite/db.h"
#include "schema/schema.h"
#include "support/temp_dir.h"

namespace zlm::schema::schematest {

using sqlite::Conn;
using sqlite::Db;
using sqlite::SqliteError;
using sqlite::Stmt;

class TempDb : public ::testing::Test {
 protected:
  std::string file(const std::string& name = "t.db") const { return tmp / name; }
  // A writer handle as the store opens it: foreign keys on, immediate
  // transactions.
  std::shared_ptr<Db> open(const std::string& name = "t.db") const {
    return Db::open({.path = file(name), .foreignKeys = true, .immediate = true}, 1);
  }

  zlm::testing::TempDir tmp;
};

// Every row of a query, each as its columns joined by "|": NULL as "NULL",
// real numbers to 15 significant digits with a trailing "r" so a whole real value
// (1.0 -> "1r") stays apart from an integer.
inline std::vector<std::string> rows(Conn& c, const std::string& sql) {
  std::vector<std::string> out;
  Stmt st = c.prepare(sql);
  while (st.next()) {
    std::string r;
    for (int i = 0; i < st.columns(); ++i) {
      if (i) r += '|';
      if (st.isNull(i)) {
        r += "NULL";
      } else if (st.isReal(i)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.15g", st.real(i));
        r += buf;
        r += 'r';
      } else {
        r += st.text(i);
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The schema of a database as text: its schema number, then every table,
// index, view and trigger as SQLite keeps it, tables first, each kind by
// name. Indexes that SQLite makes for a table's own constraints follow from
// the table's text and are left out.
inline std::string dump(Conn& c) {
  std::string out = "-- The schema of a new company database, as SQLite keeps it.\n";
  out += "PRAGMA user_version = " + std::to_string(c.oneInt("PRAGMA user_version").value_or(-1)) + ";\n";
  Stmt st = c.query(
      "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL"
      " ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 WHEN 'view' THEN 2 ELSE 3 END, name");
  while (st.next()) {
    out += "\n-- " + st.text(0) + " " + st.text(1) + "\n";
    out += st.text(2) + ";\n";
  }
  return out;
}

inline int64_t userVersion(Db& db) {
  return db.with([](Conn& c) { return c.oneInt("PRAGMA user_version").value_or(-1); });
}

}  // namespace zlm::schema::schematest
