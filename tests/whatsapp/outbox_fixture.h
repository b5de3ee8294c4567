#pragma once
// An outbox on a plain company database file with the outbox table, a writer
// and a reader handle as the store has them.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "sqlite/db.h"
#include "support/temp_dir.h"

namespace zlm::testing {

inline std::shared_ptr<sqlite::Db> openOutboxDb(const std::string& path) {
  sqlite::ConnOptions o;
  o.path = path;
  o.journalMode = sqlite::JournalMode::kWal;
  o.busyTimeout = std::chrono::milliseconds(10000);
  return sqlite::Db::open(o, 1);
}

struct OutboxFiles {
  TempDir dir;
  std::shared_ptr<sqlite::Db> writer;
  std::shared_ptr<sqlite::Db> reader;
  OutboxFiles() {
    std::ifstream f(std::string(ZLM_SOURCE_DIR) + "/src/schema/files/0025_whatsapp_outbox.sql");
    std::stringstream sql;
    sql << f.rdbuf();
    writer = openOutboxDb(dir / "zelmora.db");
    writer->with([&](sqlite::Conn& c) { c.execScript(sql.str()); });
    reader = openOutboxDb(dir / "zelmora.db");
  }
};

}  // namespace zlm::testing
