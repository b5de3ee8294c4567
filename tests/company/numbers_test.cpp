/*
 * Checks bill numbers and item barcodes against a real SQLite file that holds just the three
 * tables they touch. The fixture opens a new database in a temporary directory for each test.
 * Looking ahead runs on a plain connection through db->with, while taking a number runs through
 * InTx, whose WriteTx is what NextCounter and NewBarcode accept. Both kinds of number are kept as
 * rows of the counters table, so the tests read the row back to see whether a number was kept or
 * rolled back. Check digits, formatting and random codes are tested without a database.
 */
#include "company/numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/errors.h"
#include "support/temp_dir.h"

namespace zlm::company {

using sqlite::Blob;
using sqlite::Conn;
using sqlite::Db;
using sqlite::InTx;
using sqlite::Null;
using sqlite::SqliteError;
using sqlite::Stmt;
using sqlite::Tx;
namespace {

// The tables the numbering reads and writes, as the schema makes them.
constexpr const char* kTables = R"(
CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE items (
  id TEXT PRIMARY KEY, sector TEXT NOT NULL, barcode TEXT NOT NULL DEFAULT '', name TEXT NOT NULL,
  grp TEXT NOT NULL DEFAULT '', unit TEXT NOT NULL DEFAULT 'PCS',
  price INTEGER NOT NULL CHECK (price >= 0), tax_bp INTEGER NOT NULL DEFAULT 0 CHECK (tax_bp BETWEEN 0 AND 10000),
  attrs TEXT NOT NULL DEFAULT '{}', active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX items_barcode ON items(barcode) WHERE barcode <> '';
CREATE TABLE item_barcodes (
  id INTEGER PRIMARY KEY, item_id TEXT NOT NULL REFERENCES items(id), code TEXT NOT NULL,
  sale_id TEXT NOT NULL DEFAULT '', added TEXT NOT NULL,
  price INTEGER NOT NULL DEFAULT 0, cost INTEGER NOT NULL DEFAULT 0, mrp INTEGER NOT NULL DEFAULT 0,
  attrs TEXT NOT NULL DEFAULT '{}');
CREATE INDEX item_barcodes_item ON item_barcodes(item_id);
CREATE INDEX item_barcodes_code ON item_barcodes(code);
)";

class Numbers : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Db::open(dsn(), 1);
    db->with([](Conn& c) { c.execScript(kTables); });
  }
  void TearDown() override { db->close(); }
  // SetUp and the concurrent writers share these options, so extra handles open the same file in
  // the same way. The ten second busy timeout lets a writer that finds the file locked wait for
  // its turn. Foreign keys are on, so an item_barcodes row can be added only after its item.
  sqlite::ConnOptions dsn() const {
    return {.path = dir / "zelmora.db", .busyTimeout = std::chrono::seconds(10), .journalMode = sqlite::JournalMode::kWal,
            .foreignKeys = true, .immediate = true};
  }
  // An item holding code as its primary barcode.
  void addItem(Conn& c, const std::string& code) {
    // The first value fills both id and name. Since the id is built from the code, adding one code
    // twice breaks the primary key instead of making a second item.
    c.exec("INSERT INTO items(id, sector, barcode, name, price, created_at, updated_at) "
           "VALUES(?1, 'general', ?2, ?1, 0, 'now', 'now')",
           "item-" + code, code);
  }
  // An empty result means the row does not exist, which the rollback tests need to tell apart from
  // a stored zero.
  std::optional<int64_t> counter(std::string_view name) {
    return db->with([&](Conn& c) { return c.oneInt("SELECT value FROM counters WHERE name = ?1", name); });
  }
  std::string fresh(std::string_view mode, std::string_view prefix, int digits) {
    return InTx(*db, [&](sqlite::WriteTx& c) { return NewBarcode(c, mode, prefix, digits); });
  }
  // The stored value is the last number used, so the next attempt starts at v + 1. Replacing on
  // conflict makes this work whether or not the row exists yet.
  void setBarcodeCounter(int64_t v) {
    db->with([&](Conn& c) { c.exec("INSERT OR REPLACE INTO counters(name, value) VALUES('barcode', ?1)", v); });
  }

  // Declared before db so that it is destroyed after it: members go in reverse order, and the
  // directory must outlive the open database.
  zlm::testing::TempDir dir;
  std::shared_ptr<Db> db;
};

TEST(CounterNames, Forms) {
  EXPECT_EQ(SaleCounter("SL"), "sale:SL");
}

TEST_F(Numbers, BillNumbersBySeries) {
  db->with([](Conn& c) { EXPECT_EQ(NextBillNo(c, "SL"), 1); });
  for (int want = 1; want <= 3; ++want) {
    // Each pass is a transaction of its own, so the number is committed before the next is taken.
    // After three passes the row holds 3 and looking ahead gives 4.
    EXPECT_EQ(InTx(*db, [](sqlite::WriteTx& c) { return NextCounter(c, SaleCounter("SL")); }), want);
  }
  db->with([](Conn& c) {
    EXPECT_EQ(NextBillNo(c, "SL"), 4);
    EXPECT_EQ(NextBillNo(c, "SL"), 4);  // looking ahead reserves nothing
    EXPECT_EQ(NextBillNo(c, "PU"), 1);  // each series counts on its own
  });
  EXPECT_EQ(InTx(*db, [](sqlite::WriteTx& c) { return NextCounter(c, "other"); }), 1);  // each name counts on its own
  EXPECT_EQ(counter("sale:SL"), 3);
}

TEST_F(Numbers, FailedSaveGivesItsNumberBack) {
  EXPECT_THROW(InTx(*db,
                    [](sqlite::WriteTx& c) {
                      // The number really was handed out before the failure, so what follows tests
                      // a rollback and not a call that did nothing.
                      EXPECT_EQ(NextCounter(c, SaleCounter("SL")), 1);
                      throw core::InvalidError("the bill did not save");
                    }),
               core::InvalidError);
  // The row itself was created inside the failed transaction, so it is gone, not set to zero.
  EXPECT_EQ(counter("sale:SL"), std::nullopt);
  EXPECT_EQ(InTx(*db, [](sqlite::WriteTx& c) { return NextCounter(c, SaleCounter("SL")); }), 1);
}

TEST_F(Numbers, NumberOnlyInsideATransaction) {
  // A number is taken only with the write transaction's own type: a plain
  // connection does not compile.
  static_assert(!std::is_invocable_v<decltype(&NextCounter), Conn&, std::string_view>);
  // This guards the assertion above: if the parameters changed, that one could hold merely because
  // no call fits any more.
  static_assert(std::is_invocable_v<decltype(&NextCounter), sqlite::WriteTx&, std::string_view>);
  EXPECT_EQ(counter("sale:SL"), std::nullopt);
}

// Two writers, each with its own connection to the same file, take numbers of
// one series at once: every number once, none skipped.
TEST_F(Numbers, ConcurrentWritersGetConsecutiveNumbers) {
  constexpr int kEach = 150;
  std::vector<int64_t> got[2];
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    // w is captured by value because the loop changes it. The rest is captured by reference, which
    // is sound because the threads are joined before those locals end. Each thread appends only to
    // its own got[w], so no lock is needed.
    threads.emplace_back([&, w] {
      auto own = Db::open(dsn(), 1);
      for (int i = 0; i < kEach; ++i) {
        got[w].push_back(InTx(*own, [](sqlite::WriteTx& c) { return NextCounter(c, SaleCounter("SL")); }));
      }
      own->close();
    });
  }
  for (auto& t : threads) t.join();
  for (auto& g : got) EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
  std::vector<int64_t> all = got[0];
  all.insert(all.end(), got[1].begin(), got[1].end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 2u * kEach);
  // Comparing with i + 1 finds both repeats and gaps: a second 7 would stand at index 7, where 8
  // is due.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int64_t>(i + 1));
  EXPECT_EQ(counter("sale:SL"), 2 * kEach);
}

TEST(Barcodes, CheckDigit) {
  // Digits are weighted 1, 3, 1, 3 from the left, and the check digit brings the sum to a multiple
  // of ten. For 200000000001 the sum is 2 + 3 = 5, so the digit is 5. All zeros must give 0, not
  // 10.
  struct Case {
    const char* twelve;
    char want;
  } cases[] = {
      {"200000000001", '5'}, {"200000000002", '2'}, {"400638133393", '1'},
      {"590123412345", '7'}, {"000000000000", '0'},
  };
  for (const auto& c : cases) EXPECT_EQ(EAN13CheckDigit(c.twelve), c.want) << c.twelve;
}

TEST(Barcodes, Format) {
  // digits is a minimum width: 1234567 at width 6 is not cut. For ean13 the number is padded to
  // fill twelve places after the prefix and the check digit follows, even with digits at 0. Modes
  // that do not count give an empty text.
  struct Case {
    const char* mode;
    const char* prefix;
    int digits;
    int64_t n;
    const char* want;
  } cases[] = {
      {"seq", "IT", 6, 1, "IT000001"},
      {"seq", "IT", 6, 1234567, "IT1234567"},
      {"seq", "", 4, 12, "0012"},
      {"serial", "", 6, 42, "000042"},
      {"ean13", "20", 0, 1, "2000000000015"},
      {"ean13", "20", 0, 2, "2000000000022"},
      {"ean13", "890", 0, 999999999, "8909999999994"},
      {"manual", "IT", 6, 5, ""},
      {"other", "IT", 6, 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatBarcode(c.mode, c.prefix, c.digits, c.n), c.want) << c.mode << c.n;

  try {
    // A three-digit prefix leaves nine places, so 999999999 is the last number that fits and this
    // is one more.
    FormatBarcode("ean13", "890", 0, 1000000000);
    FAIL() << "a used-up prefix must be refused";
  } catch (const core::InvalidError& e) {
    EXPECT_STREQ(e.what(), "All barcode numbers for prefix 890 are used. Choose another prefix in Company settings.");
  }
}

TEST(Barcodes, Random) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string code = RandomBarcode("random", "", 8);
    ASSERT_EQ(code.size(), 8u);
    EXPECT_NE(code[0], '0');
    EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) << code;
    seen.insert(code);
  }
  // The first digit has 9 choices and the other seven have 10, hence 90 million. Even one repeat
  // in 200 draws is unlikely, so the bound fails only if the generator repeats itself.
  EXPECT_GT(seen.size(), 190u);  // 200 draws from 90 million codes
  std::string p = RandomBarcode("random", "R-", 6);
  EXPECT_EQ(p.rfind("R-", 0), 0u);
  // The width counts the digits after the prefix: two characters of prefix and six digits.
  EXPECT_EQ(p.size(), 8u);
  EXPECT_NE(p[2], '0');
}

TEST_F(Numbers, SeqSkipsCodesInUse) {
  EXPECT_EQ(fresh("seq", "IT", 6), "IT000001");
  db->with([&](Conn& c) {
    for (int i = 2; i <= 4; ++i) addItem(c, "IT00000" + std::to_string(i));
    // A code counts as in use when it is an item's primary barcode or a row here. The next call
    // therefore passes over 2 to 4 from items and 5 from this table.
    c.exec("INSERT INTO item_barcodes(item_id, code, added) VALUES('item-IT000002', 'IT000005', 'now')");
  });
  EXPECT_EQ(fresh("seq", "IT", 6), "IT000006");
  EXPECT_EQ(counter("barcode"), 6);
}

TEST_F(Numbers, SeqFromCounterZeroPastFiveItems) {
  db->with([&](Conn& c) {
    for (int i = 1; i <= 5; ++i) addItem(c, "IT00000" + std::to_string(i));
  });
  setBarcodeCounter(0);
  EXPECT_EQ(fresh("seq", "IT", 6), "IT000006");
  EXPECT_EQ(counter("barcode"), 6);
}

TEST_F(Numbers, Ean13RunsOutAndPrefixChangeKeepsTheNumber) {
  EXPECT_EQ(fresh("ean13", "20", 0), "2000000000015");
  EXPECT_EQ(fresh("ean13", "20", 0), "2000000000022");
  // One counter serves all prefixes, so the new prefix goes on with 3 instead of starting at 1.
  EXPECT_EQ(fresh("ean13", "21", 0), "2100000000036");  // the same running number goes on

  setBarcodeCounter(999999998);
  EXPECT_EQ(fresh("ean13", "890", 0), "8909999999994");
  // The second round shows that the first failure left the counter where it was, since it meets
  // the same refusal.
  for (int i = 0; i < 2; ++i) {
    try {
      fresh("ean13", "890", 0);
      FAIL() << "prefix 890 is used up";
    } catch (const core::InvalidError& e) {
      EXPECT_STREQ(e.what(),
                   "All barcode numbers for prefix 890 are used. Choose another prefix in Company settings.");
    }
  }
  EXPECT_EQ(counter("barcode"), 999999999);  // the failed requests were rolled back
  db->with([](Conn& c) { EXPECT_EQ(NextBarcode(c, "ean13", "890", 0), ""); });
}

TEST_F(Numbers, GivesUpAfterAThousandCodesInUse) {
  InTx(*db, [&](sqlite::WriteTx& c) {
    for (int i = 1; i <= 1000; ++i) addItem(c, FormatBarcode("seq", "IT", 6, i));
  });
  try {
    InTx(*db, [&](sqlite::WriteTx& c) {
      try {
        NewBarcode(c, "seq", "IT", 6);
      } catch (const core::InvalidError&) {
        // The counter has to be read here, inside the transaction, because the rollback is about
        // to undo it. The rethrow matters as well: without it InTx would see a normal return and
        // commit the 1000.
        EXPECT_EQ(c.oneInt("SELECT value FROM counters WHERE name = 'barcode'"), 1000);
        throw;
      }
    });
    FAIL() << "every candidate was in use";
  } catch (const core::InvalidError& e) {
    EXPECT_STREQ(e.what(), "Could not find a free barcode number. Choose another prefix in Company settings.");
  }
  // The rollback took the counter back, so the same thousand would be tried
  // again; past them the next code is free.
  EXPECT_EQ(counter("barcode"), std::nullopt);
  setBarcodeCounter(1000);
  EXPECT_EQ(fresh("seq", "IT", 6), "IT001001");
}

TEST_F(Numbers, RandomAndManual) {
  std::string code = fresh("random", "", 8);
  EXPECT_EQ(code.size(), 8u);
  EXPECT_NE(code[0], '0');
  EXPECT_EQ(fresh("manual", "IT", 6), "");
  EXPECT_EQ(counter("barcode"), std::nullopt);  // neither mode counts
  db->with([](Conn& c) {
    EXPECT_EQ(NextBarcode(c, "manual", "IT", 6), "");
    EXPECT_EQ(NextBarcode(c, "random", "", 8).size(), 8u);
  });
}

TEST_F(Numbers, NextBarcodeLooksAheadOnly) {
  db->with([](Conn& c) {
    EXPECT_EQ(NextBarcode(c, "seq", "IT", 6), "IT000001");
    EXPECT_EQ(NextBarcode(c, "ean13", "20", 0), "2000000000015");
  });
  EXPECT_EQ(counter("barcode"), std::nullopt);
  // No item is stored with this code, so the IT000002 seen next comes from the counter alone.
  fresh("seq", "IT", 6);
  db->with([](Conn& c) { EXPECT_EQ(NextBarcode(c, "seq", "IT", 6), "IT000002"); });
}

TEST_F(Numbers, DatabaseErrorsPassOnOrShowAsNoCode) {
  // The tables go one at a time: with counters still there, the first error comes from looking up
  // codes in use. The second drop then separates the two look-ahead functions, as NextBarcode
  // answers with an empty text and NextBillNo throws.
  db->with([](Conn& c) { c.execScript("DROP TABLE item_barcodes"); });
  EXPECT_THROW(fresh("seq", "IT", 6), SqliteError);
  db->with([](Conn& c) { c.execScript("DROP TABLE counters"); });
  EXPECT_THROW(fresh("seq", "IT", 6), SqliteError);
  db->with([](Conn& c) {
    EXPECT_EQ(NextBarcode(c, "seq", "IT", 6), "");
    EXPECT_THROW(NextBillNo(c, "SL"), SqliteError);
  });
}

}  // namespace
}  // namespace zlm::company
