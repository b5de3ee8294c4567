// The reorder report: which items are listed, how much to order, the last
// supplier and the sales of 30 days; and the racks of a sector.
#include "stock/reorder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

constexpr const char* kReorderToday = "2026-12-15";

struct ReorderShop {
  testing::TempStore ts;
  store::Store& st = *ts.st;

  // An item with its minimum, maximum and opening stock.
  void item(const std::string& id, double minQty, double maxQty, double stock, const std::string& parent = "",
            int stockable = 1, const std::string& location = "") {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, cost, min_qty, max_qty, parent_id, stockable, location, "
          "created_at, updated_at) VALUES (?, 'retail', ?, 100, 700, ?, ?, ?, ?, ?, 't', 't')",
          id, id, minQty, maxQty, parent, stockable, location);
      if (stock != 0)
        tx.exec("INSERT INTO opening_stock (item_id, qty, rate, date) VALUES (?, ?, 0, '2026-04-01')", id, stock);
    });
  }
  // A voucher of one line moving qty of the item (negative: out).
  void voucher(const std::string& id, const std::string& vtype, const std::string& item, double qty,
               const std::string& date, const std::string& party = "", const std::string& cancelled = "") {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO sales (id, vtype, series, bill_no, bill_date, sector, price_mode, party_name, gross, "
          "line_disc, bill_disc, taxable, tax, round_off, total, paid, due, created_at, cancelled) VALUES "
          "(?, ?, ?, 1, ?, 'retail', 'inclusive', ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?, ?)",
          id, vtype, id, date, party, date + "T10:00:00Z", cancelled);
      tx.exec(
          "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
          "tax, amount, stock_qty) VALUES (?, 1, ?, ?, 'PCS', ?, 0, 0, 0, 0, 0, 0, 0, ?)",
          id, item, item, qty < 0 ? -qty : qty, cancelled.empty() && !vtype.ends_with("_order") ? qty : 0);
    });
  }
  std::map<std::string, ReorderRow> rows(ReorderQuery q = {}) {
    std::map<std::string, ReorderRow> out;
    for (auto& r : list(q)) out[r.ID] = r;
    return out;
  }
  std::vector<ReorderRow> list(ReorderQuery q = {}) {
    return testing::readOn(st, [&](sqlite::Conn& c) { return ReorderReport(c, "retail", q, kReorderToday); });
  }
};

TEST(ReorderReport, OrdersUpToTheMaximumOfItemsAtTheirMinimum) {
  ReorderShop s;
  struct Case {
    const char* id;
    double minQty, maxQty, stock;
    bool listed;  // in the default view
    double order;
  } cases[] = {
      {"low", 5, 20, 3, true, 17},
      {"at-min", 5, 20, 5, true, 15},
      {"above", 5, 20, 6, false, 0},
      {"no-max", 5, 0, 2, true, 3},
      {"negative", 5, 20, -2, true, 22},
      {"no-min", 0, 20, 0, false, 0},
      {"fraction", 1.5, 0, 0.25, true, 1.25},
  };
  for (const auto& c : cases) s.item(c.id, c.minQty, c.maxQty, c.stock);
  s.item("service", 5, 20, 0, "", 0);
  auto low = s.rows();
  auto all = s.rows({.Show = "all"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(low.count(c.id) == 1, c.listed);
    if (std::string(c.id) == "no-min") {
      EXPECT_EQ(all.count(c.id), 0u);
      continue;
    }
    ASSERT_EQ(all.count(c.id), 1u);
    EXPECT_EQ(all[c.id].Order, c.order);
    EXPECT_EQ(all[c.id].Stock, c.stock);
  }
  EXPECT_EQ(all.count("service"), 0u);
  auto out = s.rows({.Show = "out"});
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(out.count("negative"), 1u);
}

TEST(ReorderReport, EmptyStockFirstThenByShareOfTheMinimum) {
  ReorderShop s;
  s.item("b-three", 10, 0, 3);
  s.item("a-one", 10, 0, 1);
  s.item("z-none", 10, 0, 0);
  s.item("c-minus", 10, 0, -1);
  std::vector<std::string> order;
  for (const auto& r : s.list()) order.push_back(r.ID);
  EXPECT_EQ(order, (std::vector<std::string>{"c-minus", "z-none", "a-one", "b-three"}));
}

TEST(ReorderReport, AParentRowCoversItsVariantsSalesAndSupplier) {
  ReorderShop s;
  s.item("shirt", 10, 30, 0);
  s.item("shirt-s", 0, 0, 4, "shirt");
  s.item("shirt-m", 0, 0, 3, "shirt");
  s.voucher("buy-old", "purchase", "shirt-s", 2, "2026-10-01", "Old Traders");
  s.voucher("buy-new", "purchase", "shirt-m", 2, "2026-11-01", "New Traders");
  s.voucher("buy-gone", "purchase", "shirt-m", 2, "2026-12-01", "Cancelled Traders", "2026-12-02");
  s.voucher("order", "purchase_order", "shirt-m", 5, "2026-12-10", "Order Traders");
  s.voucher("sold-edge", "sale", "shirt-s", -1, "2026-11-15");  // exactly 30 days ago
  s.voucher("sold-old", "sale", "shirt-m", -2, "2026-11-14");
  s.voucher("challan", "sale_challan", "shirt-m", -1, "2026-12-01");
  s.voucher("cancelled", "sale", "shirt-s", -3, "2026-12-01", "", "2026-12-01");
  s.voucher("sold", "sale", "shirt-m", -1.5, "2026-12-14");
  auto rows = s.rows({.Show = "all"});
  ASSERT_EQ(rows.size(), 1u);
  const ReorderRow& r = rows["shirt"];
  // 4 + 3 opening, +2 +2 bought, -1 -2 -1 -1.5 sold or sent
  EXPECT_EQ(r.Stock, 5.5);
  EXPECT_EQ(r.Supplier, "New Traders");
  EXPECT_EQ(r.Sold30, 2.5);
  EXPECT_EQ(r.Order, 24.5);
  // A variant's own code brings the variant in as a row of its own.
  testing::writeOn(s.st, [](sqlite::WriteTx& tx) {
    tx.exec("UPDATE items SET barcode = 'SH-S', min_qty = 1 WHERE id = 'shirt-s'");
  });
  auto coded = s.rows({.Q = "SH-S", .Show = "all"});
  EXPECT_EQ(coded.count("shirt-s"), 1u);
}

TEST(ReorderReport, LocationsFilterWithoutCaseAndListEachSpelling) {
  ReorderShop s;
  s.item("a", 5, 0, 0, "", 1, "rack a");
  s.item("b", 5, 0, 0, "", 1, "RACK A");
  s.item("c", 5, 0, 0, "", 1, "Back");
  EXPECT_EQ(s.rows({.Location = "Rack A"}).size(), 2u);
  EXPECT_EQ(s.rows({.Location = "nowhere"}).size(), 0u);
  auto racks = testing::readOn(s.st, [](sqlite::Conn& c) { return Locations(c, "retail"); });
  ASSERT_EQ(racks.size(), 3u);
  EXPECT_EQ(racks[0], "Back");

  ReorderShop many;
  testing::writeOn(many.st, [](sqlite::WriteTx& tx) {
    for (int i = 0; i < 520; ++i)
      tx.exec(
          "INSERT INTO items (id, sector, name, price, location, created_at, updated_at) "
          "VALUES (?, 'retail', 'X', 1, ?, 't', 't')",
          "x" + std::to_string(i), (i % 2 ? "r" : "R") + std::to_string(1000 + i));
  });
  racks = testing::readOn(many.st, [](sqlite::Conn& c) { return Locations(c, "retail"); });
  ASSERT_EQ(racks.size(), 500u);
  EXPECT_EQ(racks.front(), "R1000");
  EXPECT_EQ(racks.back(), "r1499");
}

}  // namespace
}  // namespace zlm::stock
