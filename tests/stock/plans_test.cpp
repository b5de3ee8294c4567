// The hot statements that read the ledger and stock views keep the plans of
// the indexes on a fresh company, which has no statistics for the planner:
// a view must fold into the statement that reads it and leave it the same
// index the statement used when it named the tables itself. The statements
// are taken as the domain functions prepared them (the connection keeps
// them prepared), then asked for their query plan.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/parties.h"
#include "company/vouchers.h"
#include "items/items.h"
#include "items/search.h"
#include "sales/lists.h"
#include "sales/sale.h"
#include "stock/figures.h"
#include "stock/instock.h"
#include "stock/reports_ledger.h"
#include "stock/reports_lots.h"
#include "stock/reports_value.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

company::SaleContext contextOf(const std::string& vtype) {
  company::SaleContext c;
  c.Sector = "retail";
  c.PriceMode = "inclusive";
  c.VType = vtype;
  c.Voucher = company::VoucherDefault(vtype, "retail");
  c.TaxSystem = "gst";
  c.Currency = "INR";
  c.RoundTo = 100;
  c.Barcode.Mode = "seq";
  c.Barcode.Prefix = "Z";
  c.Barcode.Digits = 5;
  c.Indian = true;
  c.Country = "IN";
  c.ShopState = "27";
  return c;
}

sales::SaleLineInput lineOf(const std::string& item, double qty, int64_t price) {
  sales::SaleLineInput l;
  l.ItemID = item;
  l.Qty = qty;
  l.Price = price;
  return l;
}

// Every prepared statement of the connection that reads one of the views.
std::vector<std::string> viewStatements(sqlite::Conn& c) {
  static const char* kViews[] = {"vouchers", "stock_moves", "item_stock", "party_bill_moves"};
  std::vector<std::string> out;
  auto st = c.query("SELECT sql FROM sqlite_stmt");
  while (st.next()) {
    std::string sql = st.text(0);
    for (const char* v : kViews)
      if (sql.find(v) != std::string::npos) {
        out.push_back(sql);
        break;
      }
  }
  return out;
}

std::string planOf(sqlite::Conn& c, const std::string& sql) {
  std::string out;
  auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
  while (st.next()) out += st.text(3) + "\n";
  return out;
}

TEST(Plans, ViewsKeepTheIndexesOfTheHotStatements) {
  testing::TempStore ts;
  store::Store& st = *ts.st;
  std::map<std::string, std::string> plans;  // statement -> plan
  testing::writeOn(st, [&](sqlite::WriteTx& tx) {
    // The store's first upkeep may have analysed the empty tables already;
    // those figures go, and the connection plans without any.
    if (tx.oneInt("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'") == 1)
      tx.exec("DELETE FROM sqlite_stat1");
    tx.execScript("ANALYZE sqlite_schema");
    auto item = [&](const char* id, const char* name, const char* track) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at, track) "
          "VALUES (?, 'retail', ?, 5000, 1800, 't', 't', ?)",
          id, name, track);
    };
    item("soap", "Soap", "");
    item("phone", "Phone", "serial");
    item("syrup", "Syrup", "batch");

    // Bill save: a purchase with the supplier's bill number, batches and
    // serials, then a sale that takes them out again.
    sales::SaleInput buy;
    buy.ID = "purchase-00000001";
    buy.BillDate = "2026-12-01";
    buy.Party.Mobile = "9876543210";
    buy.RefNo = "INV-7";
    buy.Lines = {lineOf("phone", 1, 900000), lineOf("syrup", 10, 4000), lineOf("soap", 5, 4000)};
    buy.Lines[0].Serials = "IMEI1";
    buy.Lines[1].Batch = "B7";
    sales::SaveSale(tx, contextOf("purchase"), buy);
    sales::SaleInput sell;
    sell.ID = "sale-000000000001";
    sell.BillDate = "2026-12-02";
    sell.Party.Mobile = "9876543210";
    sell.Lines = {lineOf("phone", 1, 1000000), lineOf("syrup", 2, 6050)};
    sell.Lines[0].Serials = "IMEI1";
    sell.Lines[1].Batch = "B7";
    sales::SaveSale(tx, contextOf("sale"), sell);
    std::string party = *tx.oneText("SELECT party_id FROM sales WHERE id = ?", sell.ID);

    // Advances set off against the party's bills, and the party's balance.
    sales::RematchAdvances(tx, party);
    accounts::GetParty(tx, party);

    // Item search with the stock of the sizes, the stock report, the lots.
    items::ItemQuery q;
    q.Q = "syr";
    q.Limit = 12;
    std::vector<items::Item> found = items::SearchItems(tx, "retail", q);
    found.push_back(items::GetItem(tx, "syrup"));
    found.back().Sizes = std::vector<items::ItemSize>{items::ItemSize{.ID = "soap"}};
    FillSizeStock(tx, found);
    StockReport(tx, "retail", items::ItemQuery{});
    items::ItemQuery folded;
    folded.Fold = true;
    StockReport(tx, "retail", folded);
    ItemLotsOf(tx, "syrup");
    EachSerialRow(tx, "retail", "", "all", "", [](SerialRow&&) {});

    // Bill lists: the plain list, its filters, the count and the sums.
    sales::SaleFilter f;
    sales::ListSales(tx, f);
    f.Pending = true;
    sales::ListSales(tx, f);
    f = {};
    f.Unpaid = true;
    sales::ListSales(tx, f);
    f = {};
    f.Status = "pending";
    sales::ListSales(tx, f);
    sales::CountSales(tx, f);
    f = {};
    f.From = "2026-12-01";
    f.To = "2026-12-31";
    sales::SumSales(tx, f);
    sales::DaySummaryOf(tx, "2026-12-02", "sale");

    for (const auto& sql : viewStatements(tx)) plans[sql] = planOf(tx, sql);
  });

  // A piece of each hot statement, and what its plan must hold.
  struct Want {
    const char* statement;
    std::vector<const char*> plan;
  } wants[] = {
      // bill save: the supplier bill number, serials and batches in stock
      {"FROM standing_vouchers WHERE vtype = 'purchase' AND party_id", {"USING INDEX sales_vtype_date (vtype=?)"}},
      {"FROM stock_moves WHERE item_id = ?1 AND serials",
       {"SEARCH o USING INDEX opening_stock_item (item_id=?)", "SEARCH l USING INDEX sale_lines_"}},
      {"FROM stock_moves WHERE item_id = ?1 AND batch",
       {"SEARCH o USING INDEX opening_stock_item (item_id=?)", "SEARCH l USING INDEX sale_lines_",
        "SEARCH s USING INDEX sqlite_autoindex_sales_1 (id=?)"}},
      // the serial workbook: the moves of a run of items
      {"WHERE m.serials <> '' AND m.item_id IN (?",
       {"SEARCH o USING INDEX opening_stock_item (item_id=?)", "SEARCH l USING INDEX sale_lines_"}},
      // item answers and the stock report
      {"SELECT qty FROM item_stock WHERE item_id = ?",
       {"USING INDEX opening_stock_item (item_id=?)", "USING COVERING INDEX sale_lines_item (item_id=?)"}},
      {"SUM(k.stock_in) FROM item_stock k WHERE k.item_id = i.id",
       {"USING INDEX opening_stock_item (item_id=?)",
        "USING COVERING INDEX sale_lines_item (item_id=? AND stock_qty>?)",
        "USING COVERING INDEX sale_lines_item (item_id=? AND stock_qty<?)"}},
      // advances and the party's balance
      {"FROM live_vouchers WHERE party_id", {"USING INDEX sales_party (party_id=?)"}},
      {"FROM party_bill_moves m WHERE m.party_id = p.id", {"USING INDEX sales_party (party_id=?)"}},
      // bill lists: newest first through the creation index, returns by their bill
      {"FROM vouchers s WHERE 1 = 1 AND s.vtype <> 'stock_audit' ORDER BY",
       {"SCAN sales USING INDEX sales_created", "SEARCH sales USING INDEX sales_return_of (return_of=?)"}},
      {"OR substr(s.vtype, -8) = '_challan') AND s.live", {"SCAN sales USING INDEX sales_created"}},
      {"s.status = ? AND s.standing", {"USING INDEX sales_status (status=?)"}},
      // the sums of a period: kept per day; what returns take off read by their bill
      {"JOIN vouchers s ON s.id = r.of WHERE s.standing", {"USING INDEX sales_return_of (return_of>?)"}},
      {"FROM standing_vouchers WHERE vtype IN (?1, ?2) AND bill_date = ?3",
       {"USING INDEX sales_vtype_date (vtype=? AND bill_date=?)"}},
  };
  for (const auto& w : wants) {
    int seen = 0;
    for (const auto& [sql, plan] : plans) {
      if (sql.find(w.statement) == std::string::npos) continue;
      ++seen;
      for (const char* p : w.plan) EXPECT_NE(plan.find(p), std::string::npos) << sql << "\n" << plan << "wants " << p;
      EXPECT_EQ(plan.find("SCAN sales\n"), std::string::npos) << sql << "\n" << plan;
      EXPECT_EQ(plan.find("SCAN l"), std::string::npos) << sql << "\n" << plan;
    }
    EXPECT_GT(seen, 0) << "no statement holds " << w.statement;
  }
}

// The stock summary and the valuation take nearly every item: on a company
// without statistics they read the items table in order, and no index on
// the items draws them into a lookup of each row.
TEST(Plans, StockSummaryAndValuationReadTheItemsInTableOrder) {
  testing::TempStore ts;
  testing::writeOn(*ts.st, [&](sqlite::WriteTx& q) {
    // Statistics of the empty tables, if the first upkeep made any, go.
    if (q.oneInt("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'") == 1)
      q.exec("DELETE FROM sqlite_stat1");
    q.execScript("ANALYZE sqlite_schema");
    StockSummaryOf(q, "retail", "", "2026-04-01", "2026-12-31");
    StockValueOf(q, "retail", "", "2026-12-31");
    int seen = 0;
    auto st = q.query("SELECT sql FROM sqlite_stmt WHERE sql LIKE '% FROM items i %' AND sql LIKE '%stockable = 1%' AND sql NOT LIKE '%sqlite_stmt%'");
    while (st.next()) {
      ++seen;
      const std::string plan = planOf(q, st.text(0));
      EXPECT_NE(plan.find("SCAN i\n"), std::string::npos) << st.text(0) << "\n" << plan;
    }
    EXPECT_GE(seen, 2);
    return 0;
  });
}

}  // namespace
}  // namespace zlm::stock
