#include "store/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/clock.h"
#include "schema/schema.h"
#include "support/store_files.h"

namespace zlm::store {
using schema::kSchemaVersion;
using sqlite::Conn;
using sqlite::InTx;
using sqlite::SqliteError;
using sqlite::Stmt;
using sqlite::Tx;
namespace {

using namespace std::chrono_literals;
using zlm::testing::TempDir;
namespace fs = std::filesystem;

int64_t pragma(Db& db, const std::string& name) {
  return db.with([&](Conn& c) { return c.oneInt("PRAGMA " + name).value_or(-1); });
}

// A new store database, closed, then changed by sql on a connection of its own.
void makeThenChange(const std::string& path, const std::string& sql) {
  Store::Open(path, "")->Close();
  Conn::open({.path = path})->execScript(sql);
}

TEST(StoreOpen, NewPathGetsSchemaAndPoolSettings) {
  TempDir d;
  auto st = Store::Open(d / "zelmora.db", "");
  EXPECT_EQ(pragma(st->reader(), "user_version"), kSchemaVersion);
  EXPECT_EQ(st->writer().with([](Conn& c) { return c.oneText("PRAGMA journal_mode"); }), "wal");

  // Writer: one connection, every pragma of its connection string.
  EXPECT_EQ(st->writer().maxOpen(), 1);
  EXPECT_EQ(pragma(st->writer(), "busy_timeout"), 10000);
  EXPECT_EQ(pragma(st->writer(), "synchronous"), 1);  // NORMAL
  EXPECT_EQ(pragma(st->writer(), "foreign_keys"), 1);
  EXPECT_EQ(pragma(st->writer(), "journal_size_limit"), 67108864);
  EXPECT_EQ(pragma(st->writer(), "cache_size"), -16384);
  EXPECT_EQ(pragma(st->writer(), "query_only"), 0);
  EXPECT_EQ(pragma(st->writer(), "temp_store"), 2);  // MEMORY: statement journals never go to a file
  EXPECT_TRUE(st->writer().with([](Conn& c) { return c.immediate(); }));

  // Readers: the pool size, query-only, no immediate transactions.
  EXPECT_EQ(st->reader().maxOpen(), ReaderPoolSize(ProcessorsAtStart()));
  EXPECT_EQ(pragma(st->reader(), "busy_timeout"), 10000);
  EXPECT_EQ(pragma(st->reader(), "foreign_keys"), 1);
  EXPECT_EQ(pragma(st->reader(), "query_only"), 1);
  EXPECT_EQ(pragma(st->reader(), "cache_size"), -16384);
  EXPECT_EQ(pragma(st->reader(), "temp_store"), 0);  // the default: a reader's large sorts may spill
  EXPECT_THROW(st->reader().with([](Conn& c) { c.exec("INSERT INTO settings(key, value) VALUES('x', 'y')"); }),
               SqliteError);
  EXPECT_EQ(st->Setting("x"), "");
  st->Close();
}

TEST(StoreOpen, ReaderPoolSizeFollowsProcessors) {
  struct Case {
    unsigned procs;
    int want;
  } cases[] = {{0, 4}, {1, 4}, {2, 4}, {3, 6}, {6, 12}, {8, 16}};
  for (const auto& c : cases) EXPECT_EQ(ReaderPoolSize(c.procs), c.want) << c.procs;
  EXPECT_EQ(ProcessorsAtStart(), std::thread::hardware_concurrency());
}

TEST(StoreOpen, RefusesDatabaseWithoutWal) {
  // An in-memory database keeps its journal in memory: it cannot log ahead.
  try {
    Store::Open(":memory:", "");
    FAIL() << "opened";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "database :memory: refused WAL mode (got \"memory\")");
  }
}

TEST(StoreOpen, DamagedFileFailsAndLeavesNothingOpen) {
  TempDir d;
  std::string path = d / "zelmora.db";
  {
    std::ofstream f(path, std::ios::binary);
    f << std::string(8192, 'x');
  }
  int before = testing::openFilesIn(fs::path(d.path()));
  try {
    Store::Open(path, "");
    FAIL() << "opened";
  } catch (const core::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("open database " + path + ": ", 0), 0u) << e.what();
  }
  EXPECT_EQ(testing::openFilesIn(fs::path(d.path())), before);
}

TEST(StoreOpen, NewerSchemaOpensUntouched) {
  TempDir d;
  std::string path = d / "zelmora.db";
  makeThenChange(path, "PRAGMA user_version = " + std::to_string(kSchemaVersion + 2));
  auto st = Store::Open(path, "");
  EXPECT_EQ(pragma(st->reader(), "user_version"), kSchemaVersion + 2);
  st->Close();
}

TEST(StoreOpen, FailedUpgradeClosesEverything) {
  TempDir d;
  std::string path = d / "zelmora.db";
  // The voucher upgrade has not run yet and cannot read its table.
  makeThenChange(path, "DELETE FROM settings WHERE key = 'entry_gst_split'; DROP TABLE entry_lines;");
  int before = testing::openFilesIn(fs::path(d.path()));
  try {
    Store::Open(path, "");
    FAIL() << "opened";
  } catch (const core::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("upgrade database: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(testing::openFilesIn(fs::path(d.path())), before);
}

TEST(StoreClose, SecondCloseAnswersAtOnce) {
  TempDir d;
  auto st = Store::Open(d / "zelmora.db", "");
  st->PutSetting("a", "1");
  EXPECT_NO_THROW(st->Ping());
  st->Close();
  EXPECT_THROW(st->Ping(), SqliteError);
  auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(st->Close());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  try {
    st->Setting("a");
    FAIL() << "read after close";
  } catch (const SqliteError& e) {
    EXPECT_STREQ(e.what(), "sql: database is closed");
  }
  EXPECT_THROW(st->PutSetting("a", "2"), SqliteError);
}

TEST(StoreSettings, ReadWriteAndMissingKey) {
  TempDir d;
  auto st = Store::Open(d / "zelmora.db", "");
  EXPECT_EQ(st->Setting("no_such_key"), "");
  st->PutSetting("shop_name", "Ravi Stores");
  st->PutSetting("shop_name", "Ravi & Sons");  // replaces
  st->PutSetting("sector", "general");
  EXPECT_EQ(st->Setting("shop_name"), "Ravi & Sons");
  auto all = st->Settings();
  EXPECT_EQ(all["shop_name"], "Ravi & Sons");
  EXPECT_EQ(all["sector"], "general");
  EXPECT_EQ(all["entry_gst_split"], "1");  // the upgrade's mark
  st->Close();
}

TEST(StoreConcurrency, FailedWriteLeavesNothingBehind) {
  TempDir d;
  auto st = Store::Open(d / "zelmora.db", "");
  EXPECT_THROW(InTx(st->writer(),
                    [](sqlite::WriteTx& c) {
                      c.exec("INSERT INTO settings(key, value) VALUES('half', 'written')");
                      c.exec("INSERT INTO no_such_table VALUES(1)");
                    }),
               SqliteError);
  EXPECT_EQ(st->Setting("half"), "");
  // The writer is free and out of any transaction.
  st->PutSetting("after", "ok");
  EXPECT_EQ(st->Setting("after"), "ok");
  EXPECT_FALSE(st->writer().with([](Conn& c) { return c.inTransaction(); }));
  st->Close();
}

TEST(StoreConcurrency, ReadDoesNotWaitForWriteTransaction) {
  TempDir d;
  auto st = Store::Open(d / "zelmora.db", "");
  st->PutSetting("n", "1");
  {
    Tx tx(st->writer());
    tx->exec("UPDATE settings SET value = '2' WHERE key = 'n'");
    // The open write transaction holds the write lock; readers see the last
    // commit at once.
    std::atomic<bool> read{false};
    std::string seen;
    std::thread reader([&] {
      seen = st->Setting("n");
      read = true;
    });
    reader.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(seen, "1");
    // Writes wait for the single writer.
    EXPECT_FALSE(st->writer().tryAcquire(0ms));
    tx.commit();
  }
  EXPECT_EQ(st->Setting("n"), "2");
  st->Close();
}

TEST(StoreConcurrency, TwoStoresNeverShareAWriter) {
  TempDir d;
  auto a = Store::Open(d / "a.db", "");
  auto b = Store::Open(d / "b.db", "");
  EXPECT_NE(&a->writer(), &b->writer());
  {
    Tx tx(a->writer());
    tx->exec("INSERT INTO settings(key, value) VALUES('who', 'a')");
    EXPECT_FALSE(a->writer().tryAcquire(0ms));
    // b's writer is free while a's is held (once b's own start-up pragmas
    // are done with it).
    EXPECT_TRUE(b->writer().tryAcquire(5s));
    b->PutSetting("who", "b");
    tx.commit();
  }
  EXPECT_EQ(a->Setting("who"), "a");
  EXPECT_EQ(b->Setting("who"), "b");
  a->Close();
  b->Close();
}

TEST(StoreMaintenance, TickCheckpointsTheLog) {
  TempDir d;
  std::string path = d / "zelmora.db";
  core::FakeClock clock(core::Time(std::chrono::seconds(1'800'000'000)));
  core::SetClock(&clock);
  auto st = Store::Open(path, "");
  InTx(st->writer(), [](sqlite::WriteTx& c) {
    for (int i = 0; i < 300; ++i)
      c.exec("INSERT INTO settings(key, value) VALUES(?, ?)", "k" + std::to_string(i), std::string(500, 'v'));
  });
  ASSERT_GT(fs::file_size(path + "-wal"), 0u);

  clock.awaitSleepers(1);
  clock.advance(60s);
  // The tick runs on the task; wait (briefly) for the truncated log.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fs::file_size(path + "-wal") != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(fs::file_size(path + "-wal"), 0u);
  // The writer's lock wait is back to normal after the checkpoint.
  clock.awaitSleepers(1);
  EXPECT_EQ(pragma(st->writer(), "busy_timeout"), 10000);
  EXPECT_EQ(st->Setting("k7"), std::string(500, 'v'));

  st->Close();
  core::SetClock(nullptr);
}

// Items written one transaction at a time leave the search index in many
// segments; the hourly tick merges them into one, and the index still finds
// every item.
TEST(StoreMaintenance, HourlyTickMergesTheSearchIndex) {
  TempDir d;
  core::FakeClock clock(core::Time(std::chrono::seconds(1'800'000'000)));
  core::SetClock(&clock);
  auto st = Store::Open(d / "zelmora.db", "");
  clock.awaitSleepers(1);  // the merge at the start is done
  for (int i = 0; i < 40; ++i)
    InTx(st->writer(), [&](sqlite::WriteTx& c) {
      c.exec("INSERT INTO items(id, sector, name, price, created_at, updated_at)"
             " VALUES(?, 'general', ?, 100, '2026-01-01', '2026-01-01')",
             "i" + std::to_string(i), "Blue Shirt " + std::to_string(i));
    });
  auto segments = [&] {
    return st->reader().with(
        [](Conn& c) { return c.oneInt("SELECT count(DISTINCT segid) FROM item_words_idx").value_or(-1); });
  };
  ASSERT_GT(segments(), 1);

  // A tick moved past while the task is still waking is lost, which only
  // puts the hourly tick later.
  auto tick = [&] {
    clock.advance(60s);
    std::this_thread::sleep_for(10ms);
    clock.awaitSleepers(1);
  };
  for (int i = 1; i < 60; ++i) tick();
  EXPECT_GT(segments(), 1);  // at most 59 ticks have run: only the hourly one merges
  for (int i = 0; i < 120 && segments() != 1; ++i) tick();
  EXPECT_EQ(segments(), 1);
  EXPECT_EQ(st->reader().with([](Conn& c) {
    return c.oneInt("SELECT count(*) FROM item_words WHERE item_words MATCH '\"shi\" \"irt\"'").value_or(-1);
  }),
            40);

  st->Close();
  core::SetClock(nullptr);
}

TEST(StoreMaintenance, CloseEndsTheTaskWhileItSleeps) {
  TempDir d;
  core::FakeClock clock(core::Time(std::chrono::seconds(1'800'000'000)));
  core::SetClock(&clock);
  auto st = Store::Open(d / "zelmora.db", "");
  clock.awaitSleepers(1);
  st->Close();  // returns only once the task has ended
  clock.advance(120s);
  EXPECT_NO_THROW(st->Close());
  core::SetClock(nullptr);
}


TEST(StoreInfo, SummaryOfTheOpenDatabase) {
  TempDir d;
  auto st = Store::Open(d / "zelmora.db", "");
  ShopInfo empty = st->Info();
  EXPECT_EQ(empty.Bills, 0);
  EXPECT_EQ(empty.LastBill, "");
  EXPECT_EQ(empty.Shop, "");
  st->PutSetting("shop_name", "Ravi Stores");
  InTx(st->writer(), [](sqlite::WriteTx& c) {
    testing::addSale(c, "s1", 1, "2026-03-01");
    testing::addSale(c, "s2", 2, "2026-03-09");
    testing::addParty(c, "p1", "{}");
    testing::addItem(c, "i1");
  });
  ShopInfo s = st->Info();
  EXPECT_EQ(s.Shop, "Ravi Stores");
  EXPECT_EQ(s.Sector, "");
  EXPECT_EQ(s.Bills, 2);
  EXPECT_EQ(s.LastBill, "2026-03-09");
  EXPECT_EQ(s.Parties, empty.Parties + 1);
  EXPECT_EQ(s.Items, empty.Items + 1);
  st->Close();
}

}  // namespace
}  // namespace zlm::store
