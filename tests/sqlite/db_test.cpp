#include "sqlite/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace zlm::sqlite {
namespace {

namespace fs = std::filesystem;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zlm-db-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string uri(const std::string& extra) { return "file:" + (dir / "t.db").string() + "?" + extra; }
  fs::path dir;
};

TEST(DsnOptions, PragmasInOrderAndTxLock) {
  auto o = parseDsnOptions(
      "file:/x/y.db?vfs=adiantum&hexkey=00&_pragma=busy_timeout(10000)&_pragma=journal_mode(WAL)&_txlock=immediate");
  ASSERT_EQ(o.pragmas.size(), 2u);
  EXPECT_EQ(o.pragmas[0], "busy_timeout(10000)");
  EXPECT_EQ(o.pragmas[1], "journal_mode(WAL)");
  EXPECT_TRUE(o.immediate);
  EXPECT_FALSE(parseDsnOptions("file:/x?mode=ro").immediate);
  EXPECT_TRUE(parseDsnOptions("file:/x?").pragmas.empty());
}

TEST_F(DbTest, PragmasRunOnEveryNewConnection) {
  auto db = Db::open(uri("_pragma=journal_mode(WAL)&_pragma=busy_timeout(1234)&_pragma=foreign_keys(1)"), 2);
  auto a = db->acquire();
  auto b = db->acquire();
  for (Conn* c : {&*a, &*b}) {
    EXPECT_EQ(c->oneText("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(c->oneInt("PRAGMA busy_timeout"), 1234);
    EXPECT_EQ(c->oneInt("PRAGMA foreign_keys"), 1);
  }
}

TEST_F(DbTest, UnsafePragmaIsRefused) {
  auto db = Db::open(uri("_pragma=user_version(1);DROP TABLE x"), 1);
  EXPECT_THROW(db->acquire(), SqliteError);
}

TEST_F(DbTest, TransactionRollsBackUnlessCommitted) {
  auto db = Db::open(uri("_pragma=journal_mode(WAL)&_txlock=immediate"), 1);
  db->with([](Conn& c) { c.execScript("CREATE TABLE t(v TEXT)"); });
  try {
    inTx(*db, [](Conn& c) {
      c.exec("INSERT INTO t(v) VALUES(?)", "lost");
      throw std::runtime_error("fail midway");
    });
  } catch (const std::runtime_error&) {
  }
  inTx(*db, [](Conn& c) { c.exec("INSERT INTO t(v) VALUES(?)", std::string("kept")); });
  auto n = db->with([](Conn& c) { return c.oneInt("SELECT count(*) FROM t"); });
  EXPECT_EQ(n, 1);
  auto v = db->with([](Conn& c) { return c.oneText("SELECT v FROM t"); });
  EXPECT_EQ(v, "kept");
}

TEST_F(DbTest, ImmediateTransactionTakesWriteLockAtStart) {
  auto db = Db::open(uri("_pragma=journal_mode(WAL)&_pragma=busy_timeout(50)&_txlock=immediate"), 2);
  db->with([](Conn& c) { c.execScript("CREATE TABLE t(v)"); });
  Tx first(*db);
  // A second immediate transaction cannot even begin while the first holds the lock.
  EXPECT_THROW({ Tx second(*db); }, SqliteError);
}

TEST_F(DbTest, PoolNeverHandsOutMoreThanMaxOpen) {
  auto db = Db::open(uri("_pragma=busy_timeout(5000)&_pragma=journal_mode(WAL)"), 3);
  // The first connection turns the new file to WAL before the others race in.
  db->with([](Conn& c) { c.oneInt("SELECT 1"); });
  std::atomic<int> inUse{0}, peak{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 12; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        auto l = db->acquire();
        int now = ++inUse;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        l->oneInt("SELECT 1");
        --inUse;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_LE(peak.load(), 3);
  auto a = db->acquire(), b = db->acquire(), c = db->acquire();
  EXPECT_FALSE(db->tryAcquire(std::chrono::milliseconds(5)));
  { auto gone = std::move(a); }
  EXPECT_TRUE(db->tryAcquire(std::chrono::milliseconds(5)));
}

// A lower limit holds at once: idle connections above it are not handed out.
TEST_F(DbTest, LoweringMaxOpenClosesIdleConnectionsAboveIt) {
  auto db = Db::open(uri("_pragma=busy_timeout(5000)&_pragma=journal_mode(WAL)"), 3);
  {
    auto a = db->acquire(), b = db->acquire(), c = db->acquire();
  }
  db->setMaxOpen(1);
  EXPECT_EQ(db->maxOpen(), 1);
  auto only = db->acquire();
  EXPECT_FALSE(db->tryAcquire(std::chrono::milliseconds(5)));
  // A connection on loan when the limit falls closes as it comes back.
  db->setMaxOpen(2);
  auto second = db->acquire();
  db->setMaxOpen(1);
  { auto gone = std::move(second); }
  EXPECT_FALSE(db->tryAcquire(std::chrono::milliseconds(5)));
  { auto gone = std::move(only); }
  EXPECT_TRUE(db->tryAcquire(std::chrono::milliseconds(5)));
}

TEST_F(DbTest, ClosedHandleRefuses) {
  auto db = Db::open(uri(""), 1);
  db->with([](Conn& c) { c.oneInt("SELECT 1"); });
  db->close();
  try {
    db->acquire();
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_STREQ(e.what(), "sql: database is closed");
  }
}

TEST_F(DbTest, ErrorsCarrySqliteText) {
  auto db = Db::open(uri(""), 1);
  try {
    db->with([](Conn& c) { c.exec("SELECT * FROM missing"); });
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos);
  }
  // A second statement in one call would never run: refused, not dropped.
  EXPECT_THROW(db->with([](Conn& c) { c.exec("SELECT 1; DELETE FROM missing"); }), SqliteError);
  EXPECT_EQ(db->with([](Conn& c) { return c.oneInt("SELECT 3;  "); }), 3);
  // The connection stays usable after a failed statement.
  EXPECT_EQ(db->with([](Conn& c) { return c.oneInt("SELECT 2"); }), 2);
}

}  // namespace
}  // namespace zlm::sqlite
