// Data counts and clearing: what each mode deletes, what stays, and that a
// failure deletes nothing.
#include "store/clear.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/store.h"
#include "support/shop_rows.h"
#include "support/temp_dir.h"

namespace zlm::store {
namespace {

using zlm::testing::countRows;
using zlm::testing::kShopRows;
using zlm::testing::TempDir;

struct Shop {
  TempDir dir;
  std::unique_ptr<Store> st = Store::Open(dir / "zelmora.db", "");
  Shop() {
    sqlite::InTx(st->writer(), [](sqlite::WriteTx& tx) { tx.execScript(kShopRows); });
  }
  ~Shop() { st->Close(); }
  std::map<std::string, int64_t> counts(const std::map<std::string, std::string>& q) {
    return st->reader().with([&](sqlite::Conn& c) { return countRows(c, q); });
  }
};

// Every table clearing touches, and the rows of others it must leave.
const std::map<std::string, std::string> kWatched = {
    {"stock_audit_log", "stock_audit_log"},
    {"stock_audit_items", "stock_audit_items"},
    {"stock_audits", "stock_audits"},
    {"sale_payments", "sale_payments"},
    {"sale_lines", "sale_lines"},
    {"stock_marks", "stock_marks"},
    {"sales", "sales"},
    {"entry_bills", "entry_bills"},
    {"entry_lines", "entry_lines"},
    {"entries", "entries"},
    {"adv_adjust", "adv_adjust"},
    {"codes by hand", "item_barcodes WHERE sale_id = ''"},
    {"codes by bills", "item_barcodes WHERE sale_id <> ''"},
    {"kot_lines", "kot_lines"},
    {"kots", "kots"},
    {"dine_log", "dine_log"},
    {"dine_orders", "dine_orders"},
    {"wa_outbox", "wa_outbox"},
    {"numbering counters", "counters WHERE name IN ('sale:A', 'entry:R', 'kot:2026-04-02', 'dine:2026-04-02')"},
    {"other counters", "counters WHERE name IN ('barcode', 'label')"},
    {"year records", "settings WHERE key IN ('book_years', 'year_kept')"},
    {"other settings", "settings WHERE key = 'shop_note'"},
    {"opening_stock", "opening_stock"},
    {"bill_names", "bill_names"},
    {"item_photos", "item_photos"},
    {"items", "items"},
    {"item_groups", "item_groups"},
    {"parties", "parties"},
    {"people", "people"},
    {"accounts with an opening", "accounts WHERE opening <> 0 OR opening_date <> ''"},
    {"accounts", "accounts"},
    {"users", "users"},
    {"item_attrs", "item_attrs"},
    {"dine_tables", "dine_tables"},
};

TEST(ClearData, EachModeDeletesItsRowsAndLeavesTheRest) {
  Shop before;
  const auto seeded = before.counts(kWatched);
  ASSERT_GT(seeded.at("accounts"), 1);

  // Rows each mode removes; every other watched count stays as seeded.
  const std::vector<std::string> bills = {"stock_audit_log", "stock_audit_items",
                                          "stock_audits",    "sale_payments",
                                          "sale_lines",      "stock_marks",
                                          "sales",           "entry_bills",
                                          "entry_lines",     "entries",
                                          "adv_adjust",      "codes by bills",
                                          "kot_lines",       "kots",
                                          "dine_log",        "dine_orders",
                                          "wa_outbox",       "numbering counters",
                                          "year records"};
  std::vector<std::string> all = bills;
  all.insert(all.end(), {"codes by hand", "opening_stock", "bill_names", "item_photos", "items", "item_groups",
                         "parties", "people", "accounts with an opening"});
  struct Case {
    const char* mode;
    std::vector<std::string> emptied;
  } cases[] = {{"bills", bills}, {"all", all}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Shop shop;
    sqlite::InTx(shop.st->writer(), [&](sqlite::WriteTx& tx) { ClearData(tx, c.mode); });
    auto after = shop.counts(kWatched);
    for (const auto& [key, n] : seeded) {
      bool emptied = std::find(c.emptied.begin(), c.emptied.end(), key) != c.emptied.end();
      ASSERT_GT(n, 0) << key << " has no row to begin with";
      EXPECT_EQ(after.at(key), emptied ? 0 : n) << key;
    }
  }
}

TEST(ClearData, AnUnknownModeOrAFailingStatementDeletesNothing) {
  struct Case {
    const char* mode;
    const char* guard;  // a trigger that makes one statement fail
  } cases[] = {
      {"Bills", nullptr},
      {"everything", nullptr},
      {"", nullptr},
      {"all", "CREATE TRIGGER keep BEFORE DELETE ON parties BEGIN SELECT RAISE(ABORT, 'kept'); END"},
      {"bills", "CREATE TRIGGER keep BEFORE DELETE ON dine_orders BEGIN SELECT RAISE(ABORT, 'kept'); END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Shop shop;
    if (c.guard) shop.st->writer().with([&](sqlite::Conn& w) { w.execScript(c.guard); });
    const auto seeded = shop.counts(kWatched);
    auto clear = [&] { sqlite::InTx(shop.st->writer(), [&](sqlite::WriteTx& tx) { ClearData(tx, c.mode); }); };
    if (c.guard) {
      EXPECT_THROW(clear(), core::Error);
    } else {
      try {
        clear();
        ADD_FAILURE() << "cleared";
      } catch (const core::InvalidError& e) {
        EXPECT_STREQ(e.what(), "Choose what to clear.");
      }
    }
    EXPECT_EQ(shop.counts(kWatched), seeded);
  }
}

TEST(CountData, CountsEveryRowOfTheSixTables) {
  Shop shop;
  // Deleted from nothing: cancelled bills, variants and inactive items count.
  shop.st->writer().with([](sqlite::Conn& w) {
    w.execScript(
        "INSERT INTO items(id, sector, name, price, parent_id, active, created_at, updated_at) VALUES "
        "('i3', 'garments', 'Shirt M', 50000, 'i2', 0, 't', 't')");
  });
  DataCounts d = shop.st->reader().with([](sqlite::Conn& c) { return CountData(c); });
  EXPECT_EQ(core::Json(d).dump(), R"({"bills":2,"entries":1,"items":3,"groups":2,"parties":2,"people":1})");
  sqlite::InTx(shop.st->writer(), [](sqlite::WriteTx& tx) { ClearData(tx, "all"); });
  d = shop.st->reader().with([](sqlite::Conn& c) { return CountData(c); });
  EXPECT_EQ(core::Json(d).dump(), R"({"bills":0,"entries":0,"items":0,"groups":0,"parties":0,"people":0})");
}

}  // namespace
}  // namespace zlm::store
