#pragma once
// Temporary company databases for the schema and migration tests.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/migrations.h"

namespace zlm::store::schematest {

namespace fs = std::filesystem;

class TempDb : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "zlm-schema-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
                       info->name();
    for (char& c : name)
      if (c == '/') c = '_';  // parameterised test names
    dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path file(const std::string& name = "t.db") const { return dir / name; }
  // A writer handle as the store opens it: foreign keys on, immediate
  // transactions.
  std::shared_ptr<Db> open(const std::string& name = "t.db") const {
    return Db::open("file:" + file(name).string() + "?_pragma=foreign_keys(1)&_txlock=immediate", 1);
  }

  fs::path dir;
};

// Every row of a query, each as its columns joined by "|": NULL as "NULL",
// real numbers in shortest form with a trailing "r" so a whole real value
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
      } else if (sqlite3_column_type(st.raw(), i) == SQLITE_FLOAT) {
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

inline int64_t userVersion(Db& db) {
  return db.with([](Conn& c) { return c.oneInt("PRAGMA user_version").value_or(-1); });
}

}  // namespace zlm::store::schematest
