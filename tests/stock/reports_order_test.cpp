// The stock list, the stock summary and the stock value sort their rows
// themselves: over random books with names and groups that differ only in
// case, names that begin others, Hindi names, a parent named as a plain item
// and rows that tie on every field, each lists its rows in the order
// SQLite's ORDER BY gives the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "report_books.h"
#include "stock/figures.h"
#include "stock/reports_ledger.h"
#include "stock/reports_list.h"
#include "stock/reports_value.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

struct Extra {
  const char* id;
  const char* name;
  const char* grp;
  const char* parent;
  int sizeSort;
  const char* created;
};

// Items whose order turns on case, prefixes, bytes above ASCII, the parent's
// name, size order, creation and, for the last two, nothing but the row.
const Extra kExtras[] = {
    {"x1", "apple", "Fruit", "", 0, "2024-02-01"},
    {"x2", "Apple", "fruit", "", 0, "2024-02-01"},
    {"x3", "APPLE pie", "FRUIT", "", 0, "2024-01-01"},
    {"x4", "Apple_", "Fruit", "", 0, "2024-01-01"},
    {"x5", "apple[", "Fruit", "", 0, "2024-01-01"},
    {"x6", "चावल", "Fruit", "", 0, "2024-01-01"},
    {"x7", "Zed", "", "", 0, "2024-01-01"},
    {"x8", "zed", "", "", 0, "2024-01-01"},
    {"kp", "Kurta", "Fruit", "", 0, "2024-01-01"},
    {"kp-s", "Kurta S", "Fruit", "kp", 2, "2024-01-03"},
    {"kp-m", "Kurta M", "Fruit", "kp", 1, "2024-01-04"},
    {"kp-l", "Kurta L", "fruit", "kp", 1, "2024-01-02"},
    {"ka", "kurta", "Fruit", "", 0, "2024-01-01"},
    {"ty", "Twin", "Fruit", "", 0, "2024-03-03"},
    {"tx", "Twin", "Fruit", "", 0, "2024-03-03"},
};

void addExtras(store::Store& st) {
  testing::writeOn(st, [&](sqlite::WriteTx& tx) {
    for (const Extra& e : kExtras) {
      tx.exec(
          "INSERT INTO items (id, sector, name, grp, price, cost, stockable, active, parent_id, size, size_sort, "
          "created_at, updated_at) VALUES (?, 'retail', ?, ?, 300, 200, 1, 1, ?, ?, ?, ?, 't')",
          e.id, e.name, e.grp, e.parent, std::string(e.parent).empty() ? "" : std::string(e.name).substr(6), e.sizeSort,
          e.created);
      tx.exec("INSERT INTO opening_stock (item_id, qty, rate, date) VALUES (?, 2, 150, '2025-01-01')", e.id);
    }
  });
}

// The ids a statement gives, in its order.
std::vector<std::string> idsOf(sqlite::Conn& q, const std::string& sql) {
  std::vector<std::string> out;
  sqlite::Stmt st = q.query(sql);
  while (st.next()) out.push_back(st.text(0));
  return out;
}

// The ids of `order` that are among `shown`, in the order of `order`.
std::vector<std::string> keepShown(const std::vector<std::string>& order, const std::vector<std::string>& shown) {
  const std::set<std::string> in(shown.begin(), shown.end());
  std::vector<std::string> out;
  for (const auto& id : order)
    if (in.count(id)) out.push_back(id);
  return out;
}

constexpr const char* kReportOrder =
    " ORDER BY i.grp COLLATE NOCASE, COALESCE(p.name, i.name) COLLATE NOCASE, i.parent_id, i.size_sort, "
    "i.created_at, i.rowid";

TEST(StockReportOrder, EachReportSortsItsRowsAsSqliteOrdersThem) {
  for (const unsigned seed : {4u, 17u}) {
    SCOPED_TRACE(seed);
    testing::TempStore ts;
    testbooks::MakeBooks(*ts.st, seed, 150);
    addExtras(*ts.st);
    testing::readOn(*ts.st, [&](sqlite::Conn& q) {
      // The summary: active stockable leaves.
      std::vector<std::string> summary;
      for (const auto& r : StockSummaryOf(q, "retail", "", "2025-03-01", "2025-12-31").Rows) summary.push_back(r.ID);
      const std::vector<std::string> wantSummary =
          idsOf(q, std::string("SELECT i.id FROM items i LEFT JOIN items p ON i.parent_id <> '' AND p.id = i.parent_id "
                               "WHERE i.sector = 'retail' AND i.active = 1 AND i.stockable = 1 AND NOT EXISTS "
                               "(SELECT 1 FROM items k WHERE k.parent_id = i.id AND k.active = 1)") +
                       kReportOrder);
      EXPECT_EQ(summary, wantSummary);
      EXPECT_GT(summary.size(), std::size(kExtras) - 1);

      // The value: stockable items with stock other than 0.
      std::vector<std::string> value;
      for (const auto& r : StockValueOf(q, "retail", "", "2025-12-31").Rows) value.push_back(r.ID);
      const std::vector<std::string> allStockable =
          idsOf(q, std::string("SELECT i.id FROM items i LEFT JOIN items p ON i.parent_id <> '' AND p.id = i.parent_id "
                               "WHERE i.sector = 'retail' AND i.stockable = 1") +
                       kReportOrder);
      EXPECT_EQ(value, keepShown(allStockable, value));
      for (const Extra& e : kExtras) EXPECT_EQ(std::count(value.begin(), value.end(), e.id), 1) << e.id;

      // The stock list's figures, folded or not, in the full list's order.
      for (const bool fold : {false, true}) {
        SCOPED_TRACE(fold ? "folded" : "leaves");
        items::ItemQuery query;
        query.Fold = fold;
        std::vector<std::string> figures, full;
        for (const StockFigure& f : StockFigures(q, "retail", query)) figures.push_back(f.ID);
        EachStockRow(q, "retail", query, [&full](StockRow&& r) { full.push_back(r.item.ID); });
        EXPECT_EQ(figures, full);
        const std::vector<std::string> wantList =
            idsOf(q, std::string("SELECT i.id FROM items i WHERE i.sector = 'retail' AND i.active = 1 AND ") +
                         (fold ? "i.parent_id = ''"
                               : "NOT EXISTS (SELECT 1 FROM items k WHERE k.parent_id = i.id AND k.active = 1)") +
                         " ORDER BY i.grp COLLATE NOCASE, i.name COLLATE NOCASE, i.rowid");
        EXPECT_EQ(figures, wantList);
      }
      return 0;
    });
  }
}

}  // namespace
}  // namespace zlm::stock
