#pragma once
// A small encrypted shop database for the tests of whole-file copies.
#include <gtest/gtest.h>

#include <string>

#include "sqlite/db.h"

namespace zlm::sqlite::shop_db {

// An encrypted shop of a few tables with indexes and no free page.
inline void makeShop(const std::string& path, const std::string& key, int rows) {
  auto c = Conn::open({.path = path, .key = RegisterKey(key), .journalMode = JournalMode::kWal});
  c->execScript(
      "CREATE TABLE t(v TEXT NOT NULL); CREATE INDEX t_v ON t(v);"
      "CREATE TABLE bills(no INTEGER PRIMARY KEY, party TEXT NOT NULL, total INTEGER NOT NULL);"
      "CREATE INDEX bills_party ON bills(party, total);"
      "CREATE TABLE notes(k TEXT PRIMARY KEY, body TEXT) WITHOUT ROWID; BEGIN");
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    c->exec("INSERT INTO t(v) VALUES(?)", "row " + n);
    c->exec("INSERT INTO bills(party, total) VALUES(?, ?)", "party " + std::to_string(i % 7), i * 100);
    c->exec("INSERT INTO notes(k, body) VALUES(?, ?)", "k" + n,
            std::string(static_cast<std::size_t>(i % 50) * 40, 'x'));
  }
  c->execScript("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_EQ(c->oneInt("PRAGMA freelist_count"), 0);
}

}  // namespace zlm::sqlite::shop_db
