#include "sqlite/migrate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/temp_dir.h"

namespace zlm::sqlite {
namespace {

using zlm::testing::TempDir;

class MigrateTest : public ::testing::Test {
 protected:
  std::shared_ptr<Db> open() {
    ConnOptions o;
    o.path = dir / "m.db";
    o.immediate = true;
    return Db::open(o, 1);
  }
  static int64_t version(Db& db) {
    return db.with([](Conn& c) { return c.oneInt("PRAGMA user_version").value_or(-1); });
  }
  static std::vector<std::string> log(Db& db) {
    return db.with([](Conn& c) {
      std::vector<std::string> out;
      Stmt st = c.query("SELECT what FROM log ORDER BY rowid");
      while (st.next()) out.push_back(st.text(0));
      return out;
    });
  }

  // A data step that logs its name once and marks itself in the table mark.
  static MigrationStep data(const std::string& name) {
    return DataStep(
        name, [name](Conn& c) { return c.oneInt("SELECT count(*) FROM mark WHERE name = ?", name) != 0; },
        [name](Conn& c) {
          c.exec("INSERT INTO log(what) VALUES(?)", name);
          c.exec("INSERT INTO mark(name) VALUES(?)", name);
        });
  }

  TempDir dir;
  // Schema steps 1..4 with a data step after 2 and one after 4.
  std::vector<MigrationStep> steps = {
      SchemaStep("0001_log",
                 "CREATE TABLE log(what TEXT); CREATE TABLE mark(name TEXT);"
                 "INSERT INTO log VALUES('1')"),
      SchemaStep("0002_two", "INSERT INTO log VALUES('2')"),
      data("after two"),
      SchemaStep("0003_three", "INSERT INTO log VALUES('3')"),
      SchemaStep("0004_four", "INSERT INTO log VALUES('4')"),
      data("after four"),
  };
};

TEST_F(MigrateTest, AppliesStepsInOrderEachOnce) {
  auto db = open();
  EXPECT_EQ(SchemaNumber(steps), 4);
  Migrate(*db, steps, 4);
  EXPECT_EQ(version(*db), 4);
  EXPECT_EQ(log(*db), (std::vector<std::string>{"1", "2", "after two", "3", "4", "after four"}));
  Migrate(*db, steps, 4);  // nothing left to do
  EXPECT_EQ(log(*db).size(), 6u);
}

TEST_F(MigrateTest, StopsAtTheTargetAndGoesOnLater) {
  auto db = open();
  Migrate(*db, steps, 2);
  EXPECT_EQ(version(*db), 2);
  EXPECT_EQ(log(*db), (std::vector<std::string>{"1", "2", "after two"}));
  Migrate(*db, steps, 1);  // below the file's number: nothing happens
  EXPECT_EQ(version(*db), 2);
  Migrate(*db, steps, 99);  // beyond the last step: up to the last
  EXPECT_EQ(version(*db), 4);
  EXPECT_EQ(log(*db).back(), "after four");
}

// A data step whose mark went missing runs again, even on a file that is
// past it; it never runs before the schema it needs.
TEST_F(MigrateTest, DataStepRunsWhileItsMarkIsMissing) {
  auto db = open();
  Migrate(*db, steps, 4);
  db->with([](Conn& c) { c.exec("DELETE FROM mark WHERE name = 'after two'"); });
  Migrate(*db, steps, 4);
  EXPECT_EQ(log(*db).back(), "after two");
  EXPECT_EQ(version(*db), 4);
}

TEST_F(MigrateTest, FailingStepLeavesNothingOfItsOwnAndNamesItself) {
  steps[3] = SchemaStep("0003_broken", "INSERT INTO log VALUES('3'); INSERT INTO missing VALUES(1)");
  auto db = open();
  try {
    Migrate(*db, steps, 4);
    FAIL() << "a broken step passed";
  } catch (const SqliteError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("0003_broken: no such table: missing", 0), 0u) << e.what();
  }
  EXPECT_EQ(version(*db), 2);
  EXPECT_EQ(log(*db), (std::vector<std::string>{"1", "2", "after two"}));

  steps[5] = DataStep(
      "after four", [](Conn&) { return false; },
      [](Conn& c) {
        c.exec("INSERT INTO log(what) VALUES('half')");
        throw core::InvalidError("stopped");
      });
  steps[3] = SchemaStep("0003_three", "INSERT INTO log VALUES('3')");
  EXPECT_THROW(Migrate(*db, steps, 4), core::InvalidError);
  EXPECT_EQ(version(*db), 4);
  EXPECT_EQ(log(*db).back(), "4");
}

// Nothing to do: the file is not written, not even to take a lock.
TEST_F(MigrateTest, UpToDateAndNewerFilesAreNotWritten) {
  for (int v : {4, 9}) {
    SCOPED_TRACE(v);
    {
      auto db = open();
      Migrate(*db, steps, 4);
      db->with([&](Conn& c) { c.execScript("PRAGMA user_version = " + std::to_string(v)); });
      db->close();
    }
    auto read = [&] {
      std::ifstream in(dir / "m.db", std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string before = read();
    {
      auto db = open();
      Tx other(*open());  // another connection holds the write lock
      ASSERT_NO_THROW(Migrate(*db, steps, 4));
      EXPECT_EQ(version(*db), v);
      db->close();
    }
    // Every connection is closed: Windows removes no file that is open.
    EXPECT_EQ(read(), before);
    std::filesystem::remove(dir / "m.db");
  }
}

TEST_F(MigrateTest, NegativeSchemaNumberIsRefused) {
  auto db = open();
  db->with([](Conn& c) { c.execScript("PRAGMA user_version = -1"); });
  EXPECT_THROW(Migrate(*db, steps, 4), core::Error);
  EXPECT_EQ(version(*db), -1);
  EXPECT_EQ(db->with([](Conn& c) { return c.oneInt("SELECT count(*) FROM sqlite_master"); }), 0);
}

}  // namespace
}  // namespace zlm::sqlite
