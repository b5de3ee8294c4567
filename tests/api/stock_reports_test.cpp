// The stock report routes as a user sees them: who sees which rates and
// values, and the workbooks' layouts, read back from the sent files.
#include <gtest/gtest.h>

#include "stock_report_shop.h"

namespace zlm::api {
namespace {

using testapp::billSQL;
using testapp::StockShop;

// Rice: 10 opening, a purchase of 20, a cash sale of 5, an audit finding 1
// more and a sale of 2 to Asha.
void riceBooks(StockShop& s) {
  s.rows(
      "INSERT INTO items (id, sector, name, grp, unit, price, cost, created_at, updated_at) VALUES "
      "('rice', 'general', 'Rice', 'Grocery', 'kg', 5000, 4000, 't', 't');"
      "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('rice', 10, 3000, '2025-01-01');" +
      billSQL("p1", "purchase", "PU", 1, "2025-02-01", "Kiran Traders", "rice", 20, 4000) +
      billSQL("s1", "sale", "SL", 1, "2025-02-05", "", "rice", -5, 5000) +
      billSQL("a1", "stock_audit", "AU", 1, "2025-02-10", "", "rice", 1, 0) +
      billSQL("s2", "sale", "SL", 2, "2025-03-01", "Asha", "rice", -2, 5500));
}

TEST(ItemLedgerRoute, FiguresOfThePeriodAndRatesByRight) {
  StockShop s;
  riceBooks(s);
  const auto l = s.getJSON(s.owner, "/api/ledger/item?id=rice&from=2025-02-02&to=2025-02-28");
  EXPECT_EQ(l["opening"], 30);
  EXPECT_EQ(l["in"], 1);
  EXPECT_EQ(l["out"], 5);
  EXPECT_EQ(l["closing"], 26);
  EXPECT_EQ(l["total"], 2);
  ASSERT_EQ(l["rows"].size(), 2u);
  EXPECT_EQ(l["rows"][0]["balance"], 25);
  EXPECT_EQ(l["rows"][1]["type"], "stock_audit");

  // Paged: the figures stay those of the whole period.
  const auto page = s.getJSON(s.owner, "/api/ledger/item?id=rice&to=2025-12-31&offset=150");
  EXPECT_EQ(page["rows"].size(), 0u);
  EXPECT_EQ(page["total"], 4);
  EXPECT_EQ(page["closing"], 24);

  // Without the see-cost right purchase rates read 0; sale rates stay.
  const auto c = s.getJSON(s.clerk, "/api/ledger/item?id=rice&to=2025-12-31");
  EXPECT_EQ(c["rows"][0]["type"], "purchase");
  EXPECT_EQ(c["rows"][0]["rate"], 0);
  EXPECT_EQ(c["rows"][1]["rate"], 5000);

  EXPECT_EQ(s.get(s.owner, "/api/ledger/item?id=rice&from=2025-03-01&to=2025-02-01").status, 400);
  EXPECT_EQ(s.get(s.owner, "/api/ledger/item?id=nothing").status, 404);
}

TEST(ItemLedgerRoute, Workbook) {
  StockShop s;
  riceBooks(s);
  const sheet::Rows want = {
      {"Ravi Stores"},
      {"Stock ledger: Rice (kg)"},
      {"01-02-2025 \u2013 28-02-2025"},
      {"Date", "Voucher", "No.", "Party", "In", "Out", "Balance", "Rate"},
      {"01-02-2025", "", "", "Opening", "", "", "10"},
      {"01-02-2025", "Purchase", "PU-1", "Kiran Traders", "20", "", "30", "40"},
      {"05-02-2025", "Sale", "SL-1", "Cash customer", "", "5", "25", "50"},
      {"10-02-2025", "stock_audit", "AU-1", "Cash customer", "1", "", "26"},
      {"28-02-2025", "", "", "Closing", "21", "5", "26"},
  };
  EXPECT_EQ(s.sheet(s.owner, "/api/ledger/item?id=rice&from=2025-02-01&to=2025-02-28&format=xlsx"), want);
  const sheet::Rows clerk = s.sheet(s.clerk, "/api/ledger/item?id=rice&from=2025-02-01&to=2025-02-28&format=xlsx");
  ASSERT_EQ(clerk.size(), want.size());
  EXPECT_EQ(clerk[5], (std::vector<std::string>{"01-02-2025", "Purchase", "PU-1", "Kiran Traders", "20", "", "30"}));
  EXPECT_EQ(clerk[6], want[6]);
}

TEST(StockSummaryRoute, JSONAndWorkbook) {
  StockShop s;
  riceBooks(s);
  const auto j = s.getJSON(s.clerk, "/api/ledger/stock?from=2025-02-01&to=2025-02-28");
  ASSERT_EQ(j["rows"].size(), 1u);
  EXPECT_EQ(j["rows"][0]["closing"], 26);
  EXPECT_FALSE(j["rows"][0].contains("parentId"));
  EXPECT_EQ(j["total"]["in"], 21);
  EXPECT_EQ(s.sheet(s.owner, "/api/ledger/stock?from=2025-02-01&to=2025-02-28&format=xlsx"),
            (sheet::Rows{{"Ravi Stores"},
                         {"Stock summary: All items"},
                         {"01-02-2025 \u2013 28-02-2025"},
                         {"Item", "Group", "Unit", "Opening", "In", "Out", "Closing"},
                         {"Rice", "Grocery", "kg", "10", "21", "5", "26"},
                         {"Total", "", "", "10", "21", "5", "26"}}));
  EXPECT_EQ(s.get(s.owner, "/api/ledger/stock?group=nope").status, 404);
}

TEST(StockValueRoute, TheBankStatementShowsBookDebtsOnlyWithTheAccountsRight) {
  StockShop s;
  riceBooks(s);
  s.rows(
      "INSERT INTO parties (id, name, created_at, updated_at, group_id, opening) VALUES "
      "('d1', 'Asha', 't', 't', 'debtors', 50000), ('c1', 'Kiran', 't', 't', 'creditors', -10000);");
  const std::string q = "/api/reports/stock-value?asOn=2025-03-31&bank=1&margin=25&dmargin=40&limit=50000";
  const auto o = s.getJSON(s.owner, q);
  ASSERT_EQ(o["value"]["rows"].size(), 1u);
  // 24 left at the average of 10 at 30 and 20 at 40.
  EXPECT_EQ(o["value"]["rows"][0]["value"], 88000);
  EXPECT_EQ(o["value"]["rows"][0]["rate"], 3667);
  EXPECT_EQ(o["books"], true);
  const auto& b = o["bank"];
  EXPECT_EQ(b["creditors"], 10000);
  EXPECT_EQ(b["paid"], 78000);
  EXPECT_EQ(b["stockDP"], 58500);
  EXPECT_EQ(b["debtDP"], 30000);
  EXPECT_EQ(b["dp"], 88500);
  EXPECT_EQ(b["available"], 50000);

  // Without the accounts right: the stock part only, never a drawing power
  // that leaves out what is owed to suppliers.
  const auto m = s.getJSON(s.manager, q);
  EXPECT_EQ(m["books"], false);
  EXPECT_EQ(m["bank"]["eligible"], 88000);
  for (const char* k : {"debtors", "creditors", "old", "paid", "stockDP", "goodDebts", "debtDP", "dp", "available"})
    EXPECT_FALSE(m["bank"].contains(k)) << k;
  EXPECT_EQ(s.get(s.clerk, q).status, 403);
  EXPECT_TRUE(s.getJSON(s.owner, "/api/reports/stock-value?asOn=2025-03-31")["bank"].is_null());
  const auto bad = s.get(s.owner, "/api/reports/stock-value?asOn=31/03/2025");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(testapp::json(bad)["error"], "Date \"31/03/2025\" is not valid");
}

TEST(StockValueRoute, Workbook) {
  StockShop s;
  riceBooks(s);
  s.rows(
      "INSERT INTO parties (id, name, created_at, updated_at, group_id, opening) VALUES "
      "('d1', 'Asha', 't', 't', 'debtors', 50000);");
  const std::string q = "/api/reports/stock-value?asOn=2025-03-31&bank=1&margin=25&format=xlsx";
  const auto book = s.book(s.owner, q + "&limit=50000");
  ASSERT_EQ(book.size(), 3u);
  EXPECT_EQ(book[0]["title"], "Item-wise");
  EXPECT_EQ(book[1]["title"], "Group-wise");
  EXPECT_EQ(book[2]["title"], "Stock statement for bank");
  const auto& items = book[0]["cells"];
  EXPECT_EQ(items["A2"]["value"], "Stock value: All items");
  EXPECT_EQ(items["A3"]["value"], "As on 31-03-2025");
  EXPECT_EQ(items["A4"]["value"], "Valued at weighted average purchase rate (as in the balance sheet)");
  EXPECT_EQ(items["A6"]["value"], "Rice");
  EXPECT_EQ(items["F6"]["value"], 880);
  EXPECT_EQ(items["I6"]["value"], "01-03-2025");
  EXPECT_EQ(items["A7"]["value"], "Total · Grocery");
  EXPECT_EQ(items["A8"]["value"], "Total");
  const auto& bank = book[2]["cells"];
  EXPECT_EQ(bank["A10"]["value"], "Less: margin (25%)");
  EXPECT_EQ(bank["B10"]["value"], -220);
  EXPECT_EQ(bank["A19"]["value"], "Can be drawn (lower of the two)");
  EXPECT_EQ(bank["B19"]["value"], 500);
  // Without a limit: 13 rows.
  EXPECT_FALSE(s.book(s.owner, q)[2]["cells"].contains("A18"));
  // Without the accounts right: the stock rows alone.
  const auto m = s.book(s.manager, q);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2]["cells"]["A7"]["value"], "Stock counted");
  EXPECT_FALSE(m[2]["cells"].contains("A8"));
}

}  // namespace
}  // namespace zlm::api
