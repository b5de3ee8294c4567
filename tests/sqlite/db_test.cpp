#include "sqlite/db.h"

#include "sqlite/exact_sum.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <limits>
#include <random>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/temp_dir.h"

namespace zlm::sqlite {
namespace {

namespace fs = std::filesystem;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = tmp.path(); }
  // Options over the test's database, in WAL mode unless said otherwise.
  ConnOptions opts(std::chrono::milliseconds busy = {}, JournalMode mode = JournalMode::kWal,
                   bool immediate = false) const {
    return {.path = (dir / "t.db").string(), .busyTimeout = busy, .journalMode = mode, .immediate = immediate};
  }
  zlm::testing::TempDir tmp;
  fs::path dir;
};

TEST(Uri, EscapingAndParameters) {
  KeyHandle key = RegisterKey(std::string(32, 'k'));
  sqlite3_vfs* plain = sqlite3_vfs_find(nullptr);
  ASSERT_NE(plain, nullptr);
  const std::string vfs = std::string("vfs=") + plain->zName;
  struct Case {
    ConnOptions o;
    std::string want;
  } cases[] = {
      {{.path = "/data/zelmora.db"}, "file:/data/zelmora.db?" + vfs},
      {{.path = "/data/zelmora.db", .readOnly = true}, "file:/data/zelmora.db?" + vfs + "&mode=ro"},
      {{.path = "C:\\Users\\Ravi\\zelmora.db"}, "file:C:/Users/Ravi/zelmora.db?" + vfs},
      {{.path = "/d/50%?#x.db"}, "file:/d/50%25%3f%23x.db?" + vfs},
      {{.path = "/d/%3f.db"}, "file:/d/%253f.db?" + vfs},
      {{.path = "/d/z.db", .key = key}, "file:/d/z.db?vfs=adiantum&key=" + key.id()},
      {{.path = "/d/z.db", .key = key, .readOnly = true}, "file:/d/z.db?vfs=adiantum&key=" + key.id() + "&mode=ro"},
      {{.path = "/d/z.db", .key = key, .fillSharedCache = false},
       "file:/d/z.db?vfs=adiantum&key=" + key.id() + "&fill=0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Uri(c.o), c.want) << c.o.path;
}

TEST_F(DbTest, OddCharactersOpenTheRightFile) {
  for (std::string name : {"a#b.db", "what?.db", "50%.db", "x%3f.db"}) {
    auto db = Db::open({.path = (dir / name).string()}, 1);
    db->with([&](Conn& c) { c.execScript("CREATE TABLE t(x)"); });
    db->close();
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
  // Only the four databases: nothing was made under a cut-short name.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".db";
  EXPECT_EQ(files, 4);
}

// Every connection a handle makes is set up the same way.
TEST_F(DbTest, OptionsHoldOnEveryNewConnection) {
  ConnOptions o = opts(std::chrono::milliseconds(1234));
  o.synchronous = Synchronous::kNormal;
  o.foreignKeys = true;
  o.journalSizeLimit = 1 << 20;
  o.cacheSizeKiB = 512;
  auto db = Db::open(o, 2);
  auto a = db->acquire();
  auto b = db->acquire();
  for (Conn* c : {&*a, &*b}) {
    EXPECT_EQ(c->oneText("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(c->oneInt("PRAGMA busy_timeout"), 1234);
    EXPECT_EQ(c->oneInt("PRAGMA synchronous"), 1);
    EXPECT_EQ(c->oneInt("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(c->oneInt("PRAGMA journal_size_limit"), 1 << 20);
    EXPECT_EQ(c->oneInt("PRAGMA cache_size"), -512);
    EXPECT_EQ(c->oneInt("PRAGMA query_only"), 0);
    EXPECT_FALSE(c->immediate());
  }
}

TEST_F(DbTest, QueryOnlyAndReadOnlyRefuseWrites) {
  Db::open(opts(), 1)->with([](Conn& c) { c.execScript("CREATE TABLE t(v)"); });
  for (ConnOptions o : {ConnOptions{.path = (dir / "t.db").string(), .queryOnly = true},
                        ConnOptions{.path = (dir / "t.db").string(), .readOnly = true}}) {
    auto db = Db::open(o, 1);
    EXPECT_EQ(db->with([](Conn& c) { return c.oneInt("SELECT count(*) FROM t"); }), 0);
    EXPECT_THROW(db->with([](Conn& c) { c.exec("INSERT INTO t VALUES(1)"); }), SqliteError);
  }
  // A read-only handle never makes a file.
  EXPECT_THROW(Db::open({.path = (dir / "none.db").string(), .readOnly = true}, 1)->acquire(), SqliteError);
  EXPECT_FALSE(fs::exists(dir / "none.db"));
}

TEST_F(DbTest, AReaderOpenedFromAConnectionReadsItsFileUnderItsKey) {
  ConnOptions o = opts();
  o.key = RegisterKey(std::string(32, 'r'));
  auto c = Conn::open(o);
  c->execScript("CREATE TABLE t(v); INSERT INTO t VALUES (7), (8);");
  std::unique_ptr<Conn> r = c->openReader();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->oneInt("SELECT sum(v) FROM t"), 15);  // the file's pages decrypted under the same key
  EXPECT_EQ(r->oneInt("PRAGMA query_only"), 1);
  EXPECT_THROW(r->exec("INSERT INTO t VALUES (9)"), SqliteError);
  c->exec("INSERT INTO t VALUES (10)");
  EXPECT_EQ(r->oneInt("SELECT sum(v) FROM t"), 25);
  // A database in memory is seen by its own connection only.
  EXPECT_EQ(Conn::open({.path = ":memory:"})->openReader(), nullptr);
  EXPECT_EQ(Conn::open({.path = ""})->openReader(), nullptr);
}

TEST_F(DbTest, TransactionRollsBackUnlessCommitted) {
  auto db = Db::open(opts({}, JournalMode::kWal, true), 1);
  db->with([](Conn& c) { c.execScript("CREATE TABLE t(v TEXT)"); });
  try {
    InTx(*db, [](sqlite::WriteTx& c) {
      c.exec("INSERT INTO t(v) VALUES(?)", "lost");
      throw std::runtime_error("fail midway");
    });
  } catch (const std::runtime_error&) {
  }
  InTx(*db, [](sqlite::WriteTx& c) { c.exec("INSERT INTO t(v) VALUES(?)", std::string("kept")); });
  auto n = db->with([](Conn& c) { return c.oneInt("SELECT count(*) FROM t"); });
  EXPECT_EQ(n, 1);
  auto v = db->with([](Conn& c) { return c.oneText("SELECT v FROM t"); });
  EXPECT_EQ(v, "kept");
}

// The commit count moves once per commit that readers can see: a write
// transaction, a lone writing statement; not a read, not a rolled-back
// transaction. A reader handle of the same file counts nothing.
TEST_F(DbTest, CommitsAreCountedOnceVisible) {
  auto db = Db::open(opts({}, JournalMode::kWal, true), 1);
  ConnOptions ro = opts();
  ro.queryOnly = true;
  auto reader = Db::open(ro, 1);
  db->with([](Conn& c) { c.execScript("CREATE TABLE t(v TEXT)"); });
  const uint64_t start = db->commits();
  EXPECT_GE(start, 1u);  // the table
  struct Step {
    const char* what;
    std::function<void()> run;
    uint64_t more;
  } steps[] = {
      {"write transaction", [&] { InTx(*db, [](WriteTx& tx) { tx.exec("INSERT INTO t VALUES('a')"); }); }, 1},
      {"lone statement", [&] { db->with([](Conn& c) { c.exec("INSERT INTO t VALUES('b')"); }); }, 1},
      {"read", [&] { db->with([](Conn& c) { c.oneInt("SELECT count(*) FROM t"); }); }, 0},
      {"read on the reader", [&] { reader->with([](Conn& c) { c.oneInt("SELECT count(*) FROM t"); }); }, 0},
      {"rolled back",
       [&] {
         try {
           InTx(*db, [](WriteTx& tx) {
             tx.exec("INSERT INTO t VALUES('c')");
             throw std::runtime_error("no");
           });
         } catch (const std::runtime_error&) {
         }
       },
       0},
  };
  uint64_t want = start;
  for (const auto& st : steps) {
    st.run();
    want += st.more;
    EXPECT_EQ(db->commits(), want) << st.what;
    EXPECT_EQ(reader->commits(), 0u) << st.what;
  }
  EXPECT_EQ(db->with([](Conn& c) { return c.oneInt("SELECT count(*) FROM t"); }), 2);
}

// Counting commits takes SQLite's place after each commit; the automatic
// checkpoint it did there still runs, so the WAL does not grow without end.
TEST_F(DbTest, WalStillCheckpointsItself) {
  auto db = Db::open(opts({}, JournalMode::kWal, true), 1);
  db->with([](Conn& c) { c.execScript("CREATE TABLE t(v BLOB)"); });
  // 3,000 pages over 30 commits: three times the checkpoint's threshold.
  for (int i = 0; i < 30; i++) {
    InTx(*db, [](WriteTx& tx) {
      for (int r = 0; r < 25; r++) tx.exec("INSERT INTO t VALUES(randomblob(16000))");
    });
  }
  const auto wal = fs::file_size(dir / "t.db-wal");
  EXPECT_LT(wal, 2000u * 4200u) << "the WAL kept every page";
}

// Only InTx makes a WriteTx, so a function that writes cannot be handed a
// read snapshot's connection; a WriteTx still serves readers.
static_assert(!std::is_constructible_v<WriteTx, Conn&>);
static_assert(!std::is_copy_constructible_v<WriteTx>);
static_assert(!std::is_convertible_v<Conn&, WriteTx&>);
static_assert(std::is_convertible_v<WriteTx&, Conn&>);

TEST_F(DbTest, WriteTransactionRefusedOnAHandleThatMayNotWrite) {
  auto db = Db::open(opts(), 1);
  db->with([](Conn& c) { c.execScript("CREATE TABLE t(v TEXT)"); });
  ConnOptions queryOnly = opts();
  queryOnly.queryOnly = true;
  ConnOptions readOnly = opts();
  readOnly.readOnly = true;
  for (const ConnOptions& o : {queryOnly, readOnly}) {
    auto reader = Db::open(o, 1);
    bool ran = false;
    EXPECT_THROW(InTx(*reader, [&](WriteTx&) { ran = true; }), core::InternalError);
    EXPECT_FALSE(ran);
  }
}

TEST_F(DbTest, ImmediateTransactionTakesWriteLockAtStart) {
  auto db = Db::open(opts(std::chrono::milliseconds(50), JournalMode::kWal, true), 2);
  db->with([](Conn& c) { c.execScript("CREATE TABLE t(v)"); });
  Tx first(*db);
  // A second immediate transaction cannot even begin while the first holds the lock.
  EXPECT_THROW({ Tx second(*db); }, SqliteError);
}

TEST_F(DbTest, PoolNeverHandsOutMoreThanMaxOpen) {
  auto db = Db::open(opts(std::chrono::milliseconds(5000)), 3);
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
  auto db = Db::open(opts(std::chrono::milliseconds(5000)), 3);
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
  auto db = Db::open(opts({}, JournalMode::kDefault), 1);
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
  auto db = Db::open(opts({}, JournalMode::kDefault), 1);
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

TEST_F(DbTest, AnEmptyTextIsBoundAsTextNotNull) {
  auto db = Db::open(opts(), 1);
  db->with([](Conn& c) {
    // A default view has no data pointer: it is still the empty text.
    EXPECT_EQ(c.oneInt("SELECT typeof(?) = 'text' AND ? = ''", std::string_view(), std::string_view()), 1);
    c.execScript("CREATE TABLE t(id TEXT)");
    c.exec("INSERT INTO t(id) VALUES ('a')");
    EXPECT_EQ(c.oneInt("SELECT COUNT(*) FROM t WHERE id <> ?", std::string_view()), 1);
  });
}

// A connection keeps its statements for the next call of the same text. A
// text in use and asked again (a nested read) gets a statement of its own;
// a statement left part way starts over with no value bound; past the
// number kept, statements still run.
TEST_F(DbTest, KeptStatementsRunAsFreshOnes) {
  auto db = Db::open(opts(), 1);
  db->with([](Conn& c) {
    c.execScript("CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (1), (2), (3)");
    const std::string sql = "SELECT n, ? FROM t ORDER BY n";
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      auto outer = c.query(sql, "outer");
      ASSERT_TRUE(outer.next());
      EXPECT_EQ(outer.int64(0), 1);
      {
        auto inner = c.query(sql, "inner");
        std::vector<int64_t> seen;
        while (inner.next()) {
          EXPECT_EQ(inner.text(1), "inner");
          seen.push_back(inner.int64(0));
        }
        EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
      }
      ASSERT_TRUE(outer.next());
      EXPECT_EQ(outer.int64(0), 2);
      EXPECT_EQ(outer.text(1), "outer");
    }
    // Left after its first row: the next use reads from the first row on,
    // with nothing bound.
    {
      auto st = c.prepare(sql);
      ASSERT_TRUE(st.next());
      EXPECT_TRUE(st.isNull(1));
      EXPECT_EQ(st.int64(0), 1);
    }
    // Far more texts than are kept, each run twice, the first ones again last.
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < 300; ++i)
        EXPECT_EQ(c.oneInt("SELECT count(*) + " + std::to_string(i) + " FROM t WHERE n >= ?", 2), 2 + i) << i;
    EXPECT_EQ(c.oneInt("SELECT count(*) + 0 FROM t WHERE n >= ?", 3), 1);
  });
}

// Long statements of one length that differ only in their middle are kept
// apart: each runs as its own text says, however often they alternate.
TEST_F(DbTest, KeptLongStatementsDifferingInTheMiddleStayApart) {
  auto db = Db::open(opts(), 1);
  db->with([](Conn& c) {
    const std::string pad(400, ' ');
    auto sql = [&](int n) { return "SELECT ?" + pad + " + " + std::to_string(100 + n) + pad + " + 0"; };
    for (int round = 0; round < 3; ++round)
      for (int n = 0; n < 50; ++n) {
        ASSERT_EQ(sql(n).size(), sql(0).size());
        EXPECT_EQ(c.oneInt(sql(n), round), round + 100 + n) << n;
      }
  });
}

TEST_F(DbTest, ExactSumsNeverOverflowNorLoseADigit) {
  auto db = Db::open(opts(), 1);
  constexpr int64_t kTop = std::numeric_limits<int64_t>::max(), kBottom = std::numeric_limits<int64_t>::min();
  std::mt19937_64 rng(20261215);
  db->with([&](Conn& c) {
    c.execScript("CREATE TABLE t(g INTEGER, v INTEGER); CREATE TABLE o(g INTEGER PRIMARY KEY)");
    for (int g = 0; g < 40; ++g) {
      c.exec("INSERT INTO o(g) VALUES (?)", g);
      // Group sizes 0 to 50 of values from every range: near both ends, around
      // 2^32, small, and of either sign, so partial sums pass 2^63 both ways.
      const int n = static_cast<int>(rng() % 51);
      for (int i = 0; i < n; ++i) {
        int64_t v;
        switch (rng() % 5) {
          case 0: v = kTop - static_cast<int64_t>(rng() % 1000); break;
          case 1: v = kBottom + static_cast<int64_t>(rng() % 1000); break;
          case 2: v = static_cast<int64_t>(rng() % (uint64_t{1} << 33)) - (int64_t{1} << 32); break;
          case 3: v = static_cast<int64_t>(rng() % 2000) - 1000; break;
          default: v = static_cast<int64_t>(rng()); break;
        }
        c.exec("INSERT INTO t(g, v) VALUES (?, ?)", g, v);
      }
    }
    // The expected sums, added up here one value at a time in 128 bits and
    // held at the int64 range's ends.
    std::map<int64_t, __int128> want;
    for (Stmt st = c.query("SELECT g, v FROM t"); st.next();) want[st.int64(0)] += st.int64(1);
    Stmt grouped = c.query("SELECT g, exact_sum(v) FROM t GROUP BY g");
    int groups = 0;
    for (; grouped.next(); ++groups) {
      EXPECT_EQ(grouped.int64(1), Saturated(want[grouped.int64(0)])) << "group " << grouped.int64(0);
    }
    EXPECT_EQ(groups, static_cast<int>(want.size()));
    // Per row of an outer query; a group without rows sums to 0, NULLs are
    // left out.
    c.exec("INSERT INTO t(g, v) VALUES (0, NULL)");
    for (Stmt st = c.query("SELECT o.g, (SELECT exact_sum(v) FROM t WHERE t.g = o.g) FROM o"); st.next();) {
      auto it = want.find(st.int64(0));
      EXPECT_EQ(st.int64(1), it == want.end() ? 0 : Saturated(it->second)) << "group " << st.int64(0);
    }
    // Partial sums far past 2^63 that come back into range stay exact.
    c.execScript("CREATE TABLE w(v INTEGER)");
    for (int i = 0; i < 3; ++i) c.exec("INSERT INTO w(v) VALUES (?)", kTop);
    for (int i = 0; i < 3; ++i) c.exec("INSERT INTO w(v) VALUES (?)", -kTop);
    c.exec("INSERT INTO w(v) VALUES (7)");
    EXPECT_EQ(c.oneInt("SELECT exact_sum(v) FROM w"), 7);
  });
  EXPECT_EQ(Saturated(static_cast<__int128>(kTop) + 1), kTop);
  EXPECT_EQ(Saturated(static_cast<__int128>(kBottom) - 1), kBottom);
  EXPECT_EQ(Saturated(-42), -42);
}

}  // namespace
}  // namespace zlm::sqlite
