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
using sqlite::dsn;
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
  Conn::open(dsn(path, "", ""))->execScript(sql);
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
  EXPECT_TRUE(st->writer().with([](Conn& c) { return c.immediate(); }));

  // Readers: the pool size, query-only, no immediate transactions.
  EXPECT_EQ(st->reader().maxOpen(), readerPoolSize(processorsAtStart()));
  EXPECT_EQ(pragma(st->reader(), "busy_timeout"), 10000);
  EXPECT_EQ(pragma(st->reader(), "foreign_keys"), 1);
  EXPECT_EQ(pragma(st->reader(), "query_only"), 1);
  EXPECT_EQ(pragma(st->reader(), "cache_size"), -16384);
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
  for (const auto& c : cases) EXPECT_EQ(readerPoolSize(c.procs), c.want) << c.procs;
  EXPECT_EQ(processorsAtStart(), std::thread::hardware_concurrency());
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
  makeThenChange(path, "PRAGMA user_version = 40");
  auto st = Store::Open(path, "");
  EXPECT_EQ(pragma(st->reader(), "user_version"), 40);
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
  EXPECT_THROW(inTx(st->writer(),
                    [](Conn& c) {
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
  core::setClock(&clock);
  auto st = Store::Open(path, "");
  inTx(st->writer(), [](Conn& c) {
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
  core::setClock(nullptr);
}

TEST(StoreMaintenance, CloseEndsTheTaskWhileItSleeps) {
  TempDir d;
  core::FakeClock clock(core::Time(std::chrono::seconds(1'800'000'000)));
  core::setClock(&clock);
  auto st = Store::Open(d / "zelmora.db", "");
  clock.awaitSleepers(1);
  st->Close();  // returns only once the task has ended
  clock.advance(120s);
  EXPECT_NO_THROW(st->Close());
  core::setClock(nullptr);
}

// ---- the GST split of older money vouchers -----------------------------------------

void addEntry(Conn& c, const std::string& id, const std::string& kind, int no,
              const std::optional<std::string>& party, int64_t tax, int split = 0) {
  c.exec(
      "INSERT INTO entries(id, kind, series, no, date, party_id, total, created_at, gst_split)"
      " VALUES(?, ?, 'V', ?, '2025-04-01', ?, 1180, '2025-04-01T10:00:00+05:30', ?)",
      id, kind, no, party, split);
  c.exec("INSERT INTO entry_lines(entry_id, ln, account, amount, tax_bp, tax) VALUES(?, 1, 'rent', 1000, ?, ?)",
         id, tax ? 1800 : 0, tax);
}

std::map<std::string, int64_t> splits(Store& st) {
  return st.reader().with([](Conn& c) {
    std::map<std::string, int64_t> out;
    Stmt q = c.query("SELECT id, gst_split FROM entries");
    while (q.next()) out[q.text(0)] = q.int64(1);
    return out;
  });
}

// A database whose vouchers predate the split: the mark is taken away.
void prepareOldVouchers(const std::string& path, const std::map<std::string, std::string>& profile) {
  Store::Open(path, "")->Close();
  auto c = Conn::open(dsn(path, "", "_pragma=foreign_keys(1)"));
  c->execScript("DELETE FROM settings WHERE key = 'entry_gst_split'");
  for (const auto& [k, v] : profile) c->exec("INSERT INTO settings(key, value) VALUES(?, ?)", k, v);
  testing::addParty(*c, "ka", R"({"state":"Karnataka"})");
  testing::addParty(*c, "ka_gstin", R"({"state":"Karnataka","taxId":"29ABCDE1234F1ZW"})");
  testing::addParty(*c, "gstin_only", R"({"taxId":" 29abcde1234f1zw "})");
  testing::addParty(*c, "abroad", R"({"country":"ae","state":"Dubai"})");
  testing::addParty(*c, "local", R"({"state":"maharastra"})");
  testing::addParty(*c, "garbled", "not json");
  addEntry(*c, "pay_ka", "payment", 1, "ka", -180);
  addEntry(*c, "rec_ka", "receipt", 2, "ka", -180);  // a receipt does not trust the typed state
  addEntry(*c, "rec_ka_gstin", "receipt", 3, "ka_gstin", -180);
  addEntry(*c, "rec_gstin_only", "receipt", 4, "gstin_only", -180);
  addEntry(*c, "pay_abroad", "payment", 5, "abroad", 180);
  addEntry(*c, "pay_local", "payment", 6, "local", 180);
  addEntry(*c, "pay_garbled", "payment", 7, "garbled", 180);
  addEntry(*c, "jnl_none", "journal", 8, std::nullopt, 180);
  addEntry(*c, "pay_untaxed", "payment", 9, "ka", 0);
  addEntry(*c, "pay_set", "payment", 10, "local", 180, 2);
}

TEST(StoreUpgrade, SplitsOlderTaxedVouchersOnce) {
  TempDir d;
  std::string path = d / "zelmora.db";
  prepareOldVouchers(path, {{"state", "Maharashtra"}});
  auto st = Store::Open(path, "");
  std::map<std::string, int64_t> want = {
      {"pay_ka", 2},         {"rec_ka", 1},     {"rec_ka_gstin", 2}, {"rec_gstin_only", 2},
      {"pay_abroad", 2},     {"pay_local", 1},  {"pay_garbled", 1},  {"jnl_none", 1},
      {"pay_untaxed", 0},    {"pay_set", 2},
  };
  EXPECT_EQ(splits(*st), want);
  EXPECT_EQ(st->Setting("entry_gst_split"), "1");

  // The mark makes every later opening skip the work.
  st->writer().with([](Conn& c) { c.exec("UPDATE entries SET gst_split = 0 WHERE id = 'pay_ka'"); });
  st->Close();
  st = Store::Open(path, "");
  EXPECT_EQ(splits(*st)["pay_ka"], 0);
  st->Close();
}

TEST(StoreUpgrade, ShopStateFromTaxIdWhenStateIsEmpty) {
  TempDir d;
  std::string path = d / "zelmora.db";
  // A Karnataka GSTIN: a Karnataka party is local, abroad stays integrated.
  prepareOldVouchers(path, {{"tax_id", "29ABCDE1234F1ZW"}});
  auto st = Store::Open(path, "");
  auto got = splits(*st);
  EXPECT_EQ(got["pay_ka"], 1);
  EXPECT_EQ(got["pay_local"], 2);
  EXPECT_EQ(got["pay_abroad"], 2);
  st->Close();
}

TEST(StoreUpgrade, OtherCompaniesOnlyGetTheMark) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> profile;
  } cases[] = {
      {"vat country", {{"country", "AE"}, {"currency", "AED"}, {"tax_system", "vat"}}},
      {"foreign currency, no country", {{"currency", "AED"}}},
      {"india without gst", {{"country", "IN"}, {"tax_system", "none"}}},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::string path = (d / std::string("zelmora-") + std::to_string(&c - cases) + ".db");
    prepareOldVouchers(path, c.profile);
    auto st = Store::Open(path, "");
    for (const auto& [id, split] : splits(*st)) EXPECT_EQ(split, id == "pay_set" ? 2 : 0) << c.name << " " << id;
    EXPECT_EQ(st->Setting("entry_gst_split"), "1") << c.name;
    st->Close();
  }
}

TEST(StoreInfo, SummaryOfTheOpenDatabase) {
  TempDir d;
  auto st = Store::Open(d / "zelmora.db", "");
  ShopInfo empty = st->Info();
  EXPECT_EQ(empty.Bills, 0);
  EXPECT_EQ(empty.LastBill, "");
  EXPECT_EQ(empty.Shop, "");
  st->PutSetting("shop_name", "Ravi Stores");
  inTx(st->writer(), [](Conn& c) {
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
