// The stock report routes as a user sees them: who sees which rates and
// values, and the workbooks' layouts, read back from the sent files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "stock_report_shop.h"
#include "support/bytes_sum.h"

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
      billSQL("a1", "stock_audit", "AU", 1, "2025-02-10", "", "rice", 1, 3500) +
      billSQL("s2", "sale", "SL", 2, "2025-03-01", "Asha", "rice", -2, 5500));
}

TEST(ItemLedgerRoute, FiguresOfThePeriodAndRatesByRight) {
  StockShop s;
  riceBooks(s);
  const auto l = s.getJson(s.owner, "/api/ledger/item?id=rice&from=2025-02-02&to=2025-02-28");
  EXPECT_EQ(l["opening"], 30);
  EXPECT_EQ(l["in"], 1);
  EXPECT_EQ(l["out"], 5);
  EXPECT_EQ(l["closing"], 26);
  EXPECT_EQ(l["total"], 2);
  ASSERT_EQ(l["rows"].size(), 2u);
  EXPECT_EQ(l["rows"][0]["balance"], 25);
  EXPECT_EQ(l["rows"][1]["type"], "stock_audit");

  // Paged: the figures stay those of the whole period.
  const auto page = s.getJson(s.owner, "/api/ledger/item?id=rice&to=2025-12-31&offset=150");
  EXPECT_EQ(page["rows"].size(), 0u);
  EXPECT_EQ(page["total"], 4);
  EXPECT_EQ(page["closing"], 24);

  // Without the see-cost right purchase rates read 0; sale rates stay.
  const auto c = s.getJson(s.clerk, "/api/ledger/item?id=rice&to=2025-12-31");
  EXPECT_EQ(c["rows"][0]["type"], "purchase");
  EXPECT_EQ(c["rows"][0]["rate"], 0);
  EXPECT_EQ(c["rows"][1]["rate"], 5000);
  EXPECT_EQ(c["rows"][2]["type"], "stock_audit");
  EXPECT_EQ(c["rows"][2]["rate"], 0);  // an audit line is valued at cost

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
      {"10-02-2025", "stock_audit", "AU-1", "Cash customer", "1", "", "26", "35"},
      {"28-02-2025", "", "", "Closing", "21", "5", "26"},
  };
  EXPECT_EQ(s.sheet(s.owner, "/api/ledger/item?id=rice&from=2025-02-01&to=2025-02-28&format=xlsx"), want);
  const sheet::Rows clerk = s.sheet(s.clerk, "/api/ledger/item?id=rice&from=2025-02-01&to=2025-02-28&format=xlsx");
  ASSERT_EQ(clerk.size(), want.size());
  EXPECT_EQ(clerk[5], (std::vector<std::string>{"01-02-2025", "Purchase", "PU-1", "Kiran Traders", "20", "", "30"}));
  EXPECT_EQ(clerk[6], want[6]);
  EXPECT_EQ(clerk[7], (std::vector<std::string>{"10-02-2025", "stock_audit", "AU-1", "Cash customer", "1", "", "26"}));
}

TEST(StockSummaryRoute, JSONAndWorkbook) {
  StockShop s;
  riceBooks(s);
  const auto j = s.getJson(s.clerk, "/api/ledger/stock?from=2025-02-01&to=2025-02-28");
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

// The summary workbook is written from the rows as they are read: row for
// row the JSON answer's items, then a total summed here from those rows.
TEST(StockSummaryRoute, WorkbookRowsFollowTheJSONRows) {
  StockShop s;
  s.rows(
      "INSERT INTO items (id, sector, name, grp, unit, price, cost, created_at, updated_at) VALUES "
      "('rice', 'general', 'Rice', 'Grocery', 'kg', 5000, 4000, 't', 't'),"
      "('dal', 'general', 'Dal', 'Grocery', 'kg', 9000, 7000, 't', 't'),"
      "('pen', 'general', 'Pen', 'Stationery', 'pc', 1000, 600, 't', 't');"
      "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('rice', 10.5, 3000, '2025-01-01'),"
      "('pen', 12, 550, '2025-01-01');" +
      billSQL("p1", "purchase", "PU", 1, "2025-02-01", "Kiran Traders", "dal", 7.25, 7000) +
      billSQL("s1", "sale", "SL", 1, "2025-02-05", "", "rice", -3, 5000) +
      billSQL("s2", "sale", "SL", 2, "2025-02-06", "", "pen", -13, 1000));
  const std::string q = "/api/ledger/stock?from=2025-02-01&to=2025-02-28";
  const auto j = s.getJson(s.owner, q);
  const sheet::Rows seen = s.sheet(s.owner, q + "&format=xlsx");
  ASSERT_GE(j["rows"].size(), 3u);
  ASSERT_EQ(seen.size(), j["rows"].size() + 5);
  auto num = [](const std::string& cell) { return std::stod(cell); };
  double open = 0, in = 0, out = 0, close = 0;
  for (std::size_t k = 0; k < j["rows"].size(); ++k) {
    const auto& row = j["rows"][k];
    const auto& cells = seen[4 + k];
    SCOPED_TRACE(row["name"].get<std::string>());
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_EQ(cells[0], row["name"]);
    EXPECT_EQ(cells[1], row["group"]);
    EXPECT_DOUBLE_EQ(num(cells[3]), row["opening"].get<double>());
    EXPECT_DOUBLE_EQ(num(cells[4]), row["in"].get<double>());
    EXPECT_DOUBLE_EQ(num(cells[5]), row["out"].get<double>());
    EXPECT_DOUBLE_EQ(num(cells[6]), row["closing"].get<double>());
    open += row["opening"].get<double>();
    in += row["in"].get<double>();
    out += row["out"].get<double>();
    close += row["closing"].get<double>();
  }
  const auto& total = seen.back();
  ASSERT_EQ(total.size(), 7u);
  EXPECT_EQ(total[0], "Total");
  EXPECT_NEAR(num(total[3]), open, 1e-9);
  EXPECT_NEAR(num(total[4]), in, 1e-9);
  EXPECT_NEAR(num(total[5]), out, 1e-9);
  EXPECT_NEAR(num(total[6]), close, 1e-9);
  EXPECT_DOUBLE_EQ(close, 7.5 + 7.25 - 1);
}

TEST(StockValueRoute, TheBankStatementShowsBookDebtsOnlyWithTheAccountsRight) {
  StockShop s;
  riceBooks(s);
  s.rows(
      "INSERT INTO parties (id, name, created_at, updated_at, group_id, opening) VALUES "
      "('d1', 'Asha', 't', 't', 'debtors', 50000), ('c1', 'Kiran', 't', 't', 'creditors', -10000);");
  const std::string q = "/api/reports/stock-value?asOn=2025-03-31&bank=1&margin=25&dmargin=40&limit=50000";
  const auto o = s.getJson(s.owner, q);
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
  const auto m = s.getJson(s.manager, q);
  EXPECT_EQ(m["books"], false);
  EXPECT_EQ(m["bank"]["eligible"], 88000);
  for (const char* k : {"debtors", "creditors", "old", "paid", "stockDP", "goodDebts", "debtDP", "dp", "available"})
    EXPECT_FALSE(m["bank"].contains(k)) << k;
  EXPECT_EQ(s.get(s.clerk, q).status, 403);
  EXPECT_TRUE(s.getJson(s.owner, "/api/reports/stock-value?asOn=2025-03-31")["bank"].is_null());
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

// The item-wise sheet is made row by row while it is written: after the
// last item of each group comes that group's total, summed here from the
// JSON answer's rows, and the grand total ends the sheet.
TEST(StockValueRoute, WorkbookGroupTotalsFollowEachGroup) {
  StockShop s;
  s.rows(
      "INSERT INTO items (id, sector, name, grp, unit, price, cost, created_at, updated_at) VALUES "
      "('rice', 'general', 'Rice', 'Grocery', 'kg', 5000, 4000, 't', 't'),"
      "('dal', 'general', 'Dal', 'Grocery', 'kg', 9000, 7000, 't', 't'),"
      "('soap', 'general', 'Soap', 'Toiletries', 'pc', 4000, 2500, 't', 't'),"
      "('comb', 'general', 'Comb', 'Toiletries', 'pc', 1500, 700, 't', 't'),"
      "('pen', 'general', 'Pen', 'Stationery', 'pc', 1000, 600, 't', 't');"
      "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('rice', 10, 3000, '2025-01-01'),"
      "('dal', 3, 7000, '2025-01-01'), ('soap', 6, 2500, '2025-01-01'), ('pen', 12, 550, '2025-01-01');" +
      billSQL("s1", "sale", "SL", 1, "2025-02-05", "", "comb", -2, 1500) +
      billSQL("s2", "sale", "SL", 2, "2025-02-06", "", "rice", -3, 5000));
  const std::string q = "/api/reports/stock-value?asOn=2025-03-31";
  const auto v = s.getJson(s.owner, q)["value"];
  const auto book = s.book(s.owner, q + "&format=xlsx");
  ASSERT_FALSE(book.empty());
  const auto& cells = book[0]["cells"];
  auto text = [&](char col, int row) {
    const std::string at = std::string(1, col) + std::to_string(row);
    return cells.contains(at) ? cells[at]["value"] : nlohmann::json(nullptr);
  };
  const auto& rows = v["rows"];
  ASSERT_EQ(rows.size(), 5u);
  int line = 6;  // after the company, three title lines and the heading
  int64_t groupValue = 0, groupSale = 0, groups = 0;
  for (std::size_t k = 0; k < rows.size(); ++k, ++line) {
    const auto& row = rows[k];
    EXPECT_EQ(text('A', line), row["name"]) << line;
    EXPECT_EQ(text('B', line), row["group"]) << line;
    if (row["qty"].get<double>() > 0) {
      EXPECT_DOUBLE_EQ(text('F', line).get<double>(), row["value"].get<int64_t>() / 100.0) << line;
      groupValue += row["value"].get<int64_t>();
      groupSale += row["saleValue"].get<int64_t>();
    } else {
      EXPECT_TRUE(text('F', line).is_null()) << line;
    }
    if (k + 1 == rows.size() || rows[k + 1]["group"] != row["group"]) {
      ++line;
      ++groups;
      EXPECT_EQ(text('A', line), "Total \u00b7 " + row["group"].get<std::string>()) << line;
      EXPECT_DOUBLE_EQ(text('F', line).get<double>(), groupValue / 100.0) << line;
      EXPECT_DOUBLE_EQ(text('H', line).get<double>(), groupSale / 100.0) << line;
      groupValue = groupSale = 0;
    }
  }
  EXPECT_EQ(groups, 3);
  EXPECT_EQ(text('A', line), "Total");
  EXPECT_DOUBLE_EQ(text('F', line).get<double>(), v["total"]["value"].get<int64_t>() / 100.0);
  EXPECT_TRUE(text('A', line + 1).is_null());
}

// The item-wise sheet's notes and blank cost cells for stock below zero,
// expired batches and idle items, and the group-wise sheet, all against the
// JSON answer of the same report.
TEST(StockValueRoute, WorkbookNotesAndGroupsFollowTheRows) {
  StockShop s;
  s.rows(
      "INSERT INTO items (id, sector, name, grp, unit, price, cost, created_at, updated_at) VALUES "
      "('oil', 'general', 'Oil', 'Grocery', 'l', 20000, 15000, 't', 't'),"
      "('salt', 'general', 'Salt', 'Grocery', 'kg', 2000, 1500, 't', 't'),"
      "('ink', 'general', 'Ink', 'Stationery', 'pc', 3000, 0, 't', 't');"
      "INSERT INTO opening_stock (item_id, qty, rate, date, batch, expiry) VALUES "
      "('oil', 4, 15000, '2025-01-01', 'B1', '2024-12'), ('oil', 2, 16000, '2025-01-01', '', ''),"
      "('ink', 5, 1000, '2024-01-01', '', '');" +
      billSQL("s1", "sale", "SL", 1, "2025-02-05", "", "salt", -3, 2000));
  const std::string q = "/api/reports/stock-value?asOn=2025-03-31";
  const auto v = s.getJson(s.owner, q)["value"];
  const auto book = s.book(s.owner, q + "&format=xlsx");
  ASSERT_EQ(book.size(), 2u);
  const auto& cells = book[0]["cells"];
  auto at = [](const nlohmann::json& c, char col, int row) {
    const std::string k = std::string(1, col) + std::to_string(row);
    return c.contains(k) ? c[k]["value"] : nlohmann::json(nullptr);
  };
  std::map<std::string, std::string> wantNote = {
      {"Oil", "Expired 4"}, {"Salt", "Stock below zero"}, {"Ink", "Not sold in 180 days"}};
  int line = 6;
  std::string group;
  for (const auto& row : v["rows"]) {
    if (!group.empty() && row["group"] != group) ++line;  // the group's total
    group = row["group"];
    const std::string name = row["name"];
    SCOPED_TRACE(name);
    ASSERT_EQ(at(cells, 'A', line), name);
    EXPECT_EQ(at(cells, 'J', line), wantNote[name]);
    EXPECT_DOUBLE_EQ(at(cells, 'D', line).get<double>(), row["qty"].get<double>());
    EXPECT_DOUBLE_EQ(at(cells, 'G', line).get<double>(), row["price"].get<int64_t>() / 100.0);
    for (char col : {'E', 'F', 'H'}) {
      if (row["qty"].get<double>() < 0) {
        EXPECT_TRUE(at(cells, col, line).is_null()) << col;
      } else {
        EXPECT_FALSE(at(cells, col, line).is_null()) << col;
      }
    }
    ++line;
  }
  EXPECT_EQ(v["rows"].size(), 3u);
  EXPECT_EQ(v["total"]["minus"], 1);
  EXPECT_EQ(at(cells, 'A', line + 1), "Total");

  const auto& g = book[1]["cells"];
  int gl = 6;
  for (const auto& grp : v["groups"]) {
    SCOPED_TRACE(grp["name"].get<std::string>());
    EXPECT_EQ(at(g, 'A', gl), grp["name"]);
    EXPECT_DOUBLE_EQ(at(g, 'B', gl).get<double>(), grp["items"].get<double>());
    EXPECT_DOUBLE_EQ(at(g, 'C', gl).get<double>(), grp["value"].get<int64_t>() / 100.0);
    EXPECT_DOUBLE_EQ(at(g, 'D', gl).get<double>(), grp["saleValue"].get<int64_t>() / 100.0);
    EXPECT_DOUBLE_EQ(at(g, 'E', gl).get<double>(), grp["bank"].get<int64_t>() / 100.0);
    ++gl;
  }
  EXPECT_EQ(v["groups"].size(), 2u);
  EXPECT_EQ(at(g, 'A', gl), "Total");
  EXPECT_DOUBLE_EQ(at(g, 'E', gl).get<double>(), v["total"]["bank"].get<int64_t>() / 100.0);
  EXPECT_TRUE(at(g, 'A', gl + 1).is_null());
}

// The stock value workbook of a small shop comes out byte for byte as it
// did before its rows were kept packed: variants, Hindi texts, several
// groups, an expired batch, stock below zero and an idle item, in English
// with the bank's statement and in Hindi without. The checksums are those
// of the workbooks the earlier code wrote; the readable checks are above.
TEST(StockValueRoute, WorkbookBytesStayTheSame) {
  StockShop s;
  s.rows(
      "INSERT INTO items (id, sector, name, grp, unit, price, cost, parent_id, size, size_sort, colour, created_at, "
      "updated_at) VALUES "
      "('shirt', 'general', 'Shirt', 'Clothes', 'pc', 0, 0, '', '', 0, '', 't1', 't1'),"
      "('shirt-l', 'general', 'Shirt', 'Clothes', 'pc', 52900, 30000, 'shirt', 'L', 3, 'Blue', 't2', 't2'),"
      "('shirt-m', 'general', 'Shirt', 'Clothes', 'pc', 49900, 28000, 'shirt', 'M', 2, 'Red', 't3', 't3'),"
      "('chai', 'general', 'चाय पत्ती', 'किराना', 'किलो', 12000, 9000, '', '', 0, '', 't4', 't4'),"
      "('oil', 'general', 'Oil & \"Ghee\" <1L>', 'Grocery', 'l', 20000, 15000, '', '', 0, '', 't5', 't5'),"
      "('salt', 'general', 'salt', 'grocery', 'kg', 2000, 1500, '', '', 0, '', 't6', 't6'),"
      "('ink', 'general', 'Ink', 'Stationery', 'pc', 3000, 0, '', '', 0, '', 't7', 't7');"
      "UPDATE items SET stockable = 0 WHERE id = 'shirt';"
      "INSERT INTO opening_stock (item_id, qty, rate, date, batch, expiry) VALUES "
      "('shirt-l', 4, 30000, '2025-01-01', '', ''), ('shirt-m', 6.5, 28000, '2025-01-01', '', ''),"
      "('chai', 12.25, 9000, '2025-01-01', '', ''),"
      "('oil', 4, 15000, '2025-01-01', 'B1', '2024-12'), ('oil', 2, 16000, '2025-01-01', '', ''),"
      "('ink', 5, 1000, '2024-01-01', '', '');" +
      billSQL("p1", "purchase", "PU", 1, "2025-02-01", "Kiran Traders", "chai", 10, 9500) +
      billSQL("s1", "sale", "SL", 1, "2025-02-05", "", "salt", -3, 2000) +
      billSQL("s2", "sale", "SL", 2, "2025-03-01", "Asha", "shirt-m", -1, 49900));
  const struct {
    std::string target, want;
  } cases[] = {
      {"/api/reports/stock-value?asOn=2025-03-31&bank=1&margin=25&limit=50000&format=xlsx", "5298:b4714ec8b033192d"},
      {"/api/reports/stock-value?asOn=2025-03-31&format=xlsx&lang=hi", "4523:f47e156584cb0692"},
  };
  for (const auto& c : cases) {
    const auto a = s.get(s.owner, c.target);
    ASSERT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(testing::BytesSum(a.body), c.want) << c.target;
  }
}

// A batch item and a serial item with a sale each.
void lotBooks(StockShop& s) {
  s.rows(
      "INSERT INTO items (id, sector, name, grp, unit, price, cost, created_at, updated_at) VALUES "
      "('med', 'general', 'Medicine', 'Pharma', 'strip', 1000, 600, 't', 't'),"
      "('tv', 'general', 'Television', 'Electronics', 'pc', 50000, 40000, 't', 't');"
      "INSERT INTO opening_stock (item_id, qty, rate, date, batch, expiry, serials) VALUES "
      "('med', 10, 600, '2025-01-01', 'B1', '2025-03', ''), ('tv', 2, 40000, '2025-01-01', '', '', 'SN1, SN2');" +
      billSQL("s1", "sale", "SL", 1, "2025-02-05", "", "med", -4, 1000) +
      billSQL("s2", "sale", "SL", 2, "2025-02-06", "Asha", "tv", -1, 50000) +
      "UPDATE sale_lines SET batch = 'B1', expiry = '2025-03' WHERE sale_id = 's1';"
      "UPDATE sale_lines SET serials = 'SN1' WHERE sale_id = 's2';");
}

TEST(LotRoutes, BatchAndSerialWorkbooks) {
  StockShop s;
  lotBooks(s);
  const sheet::Rows batches = s.sheet(s.owner, "/api/lots/batches?status=all&format=xlsx&q=%20med%20");
  ASSERT_EQ(batches.size(), 7u);
  EXPECT_EQ(batches[1], (std::vector<std::string>{"Batch & expiry: All batches"}));
  EXPECT_EQ(batches[3], (std::vector<std::string>{"Search: med"}));
  EXPECT_EQ(batches[4].size(), 11u);
  EXPECT_EQ(batches[5], (std::vector<std::string>{"Medicine", "Pharma", "B1", "", "03/2025", batches[5][5], "10", "4",
                                                  "6", "strip", "36"}));
  EXPECT_EQ(batches[6], (std::vector<std::string>{"Total", "", "", "", "", "", "10", "4", "6", "", "36"}));
  const sheet::Rows clerk = s.sheet(s.clerk, "/api/lots/batches?status=soon&days=30&format=xlsx");
  EXPECT_EQ(clerk[1], (std::vector<std::string>{"Batch & expiry: Expiring in 30 days"}));
  EXPECT_EQ(clerk[3].size(), 10u);  // no value column
  const auto j = s.getJson(s.clerk, "/api/lots/batches?status=all");
  EXPECT_EQ(j["rows"][0]["value"], 0);
  EXPECT_EQ(j["stock"]["value"], 0);

  const sheet::Rows serials = s.sheet(s.owner, "/api/lots/serials?status=all&format=xlsx");
  ASSERT_EQ(serials.size(), 6u);
  EXPECT_EQ(serials[4], (std::vector<std::string>{"SN1", "Television", "Electronics", "Sold / out", "01-01-2025",
                                                  "Opening stock", "", "06-02-2025", "Sale SL-2", "Asha"}));
  EXPECT_EQ(serials[5],
            (std::vector<std::string>{"SN2", "Television", "Electronics", "In stock", "01-01-2025", "Opening stock"}));
  const sheet::Rows history = s.sheet(s.owner, "/api/lots/batch?item=med&batch=b1&format=xlsx");
  EXPECT_EQ(history[1], (std::vector<std::string>{"Batch history: Medicine (strip)"}));
  EXPECT_EQ(history[2], (std::vector<std::string>{"Batch B1 · Expiry 03/2025"}));
  EXPECT_EQ(history[5], (std::vector<std::string>{"05-02-2025", "Sale", "SL-1", "Cash customer", "", "4", "6", "10"}));
  // One heading over each of the serial history's five columns.
  const sheet::Rows moves = s.sheet(s.owner, "/api/lots/serial?item=tv&serial=SN1&format=xlsx");
  ASSERT_EQ(moves.size(), 6u);
  EXPECT_EQ(moves[3], (std::vector<std::string>{"Date", "Voucher", "No.", "Party", "In / Out"}));
  EXPECT_EQ(moves[5], (std::vector<std::string>{"06-02-2025", "Sale", "SL-2", "Asha", "Went out"}));
  const auto clerkHistory = s.getJson(s.clerk, "/api/lots/batch?item=med&batch=B1");
  EXPECT_EQ(clerkHistory["rows"][0]["rate"], 0);  // opening rate hidden
  EXPECT_EQ(clerkHistory["rows"][1]["rate"], 1000);
  EXPECT_EQ(s.get(s.owner, "/api/lots/serial?item=tv&serial=SN9").status, 404);
  EXPECT_EQ(s.getJson(s.owner, "/api/lots/count")["serial"], 1);
}

// The serial workbook is written as the moves are read, a few items at a
// time: row for row what the JSON answer lists, exact matches of a search
// first, items whose names differ only in letter case sorted together.
TEST(LotRoutes, SerialWorkbookRowsFollowTheJSONRows) {
  StockShop s;
  lotBooks(s);
  s.rows(
      "INSERT INTO items (id, sector, name, grp, unit, price, cost, created_at, updated_at) VALUES "
      "('tv2', 'general', 'television', 'Electronics', 'pc', 40000, 30000, 't', 't'),"
      "('radio', 'general', 'Radio', 'Electronics', 'pc', 2000, 1500, 't', 't');"
      "INSERT INTO opening_stock (item_id, qty, rate, date, serials) VALUES "
      "('tv2', 3, 30000, '2025-01-02', 'SN2; sn1 SN0'), ('radio', 2, 1500, '2025-01-03', 'SN10, Sn1');" +
      billSQL("s3", "sale", "SL", 3, "2025-02-07", "Ravi", "tv2", -1, 40000) +
      billSQL("s4", "sale_return", "SR", 1, "2025-02-08", "Ravi", "tv2", 1, 40000) +
      billSQL("s5", "sale", "SL", 4, "2025-02-09", "", "radio", -1, 2000) +
      "UPDATE sale_lines SET serials = 'SN0' WHERE sale_id IN ('s3', 's4');"
      "UPDATE sale_lines SET serials = 'SN10' WHERE sale_id = 's5';");
  for (const std::string q : {"/api/lots/serials?status=all&all=1", "/api/lots/serials?status=all&all=1&q=sn1",
                              "/api/lots/serials?status=out&all=1", "/api/lots/serials?all=1&q=SN&item=tv2"}) {
    SCOPED_TRACE(q);
    const auto j = s.getJson(s.owner, q);
    const sheet::Rows seen = s.sheet(s.owner, q + "&format=xlsx");
    ASSERT_GE(j["rows"].size(), 1u);
    const std::size_t head = q.find("q=") != std::string::npos ? 5 : 4;  // a search adds its line
    ASSERT_EQ(seen.size(), head + j["rows"].size());
    for (std::size_t k = 0; k < j["rows"].size(); ++k) {
      const auto& row = j["rows"][k];
      const auto& cells = seen[head + k];
      ASSERT_GE(cells.size(), 4u);
      EXPECT_EQ(cells[0], row["serial"]);
      EXPECT_EQ(cells[1], row["item"]);
      EXPECT_EQ(cells[2], row["group"]);
      EXPECT_EQ(cells[3], row["inStock"].get<bool>() ? "In stock" : "Sold / out");
      if (row["went"].is_null()) {
        EXPECT_LE(cells.size(), 7u);
      } else {
        ASSERT_GE(cells.size(), 8u);
        const std::string d = row["went"]["date"];
        EXPECT_EQ(cells[7], d.substr(8, 2) + "-" + d.substr(5, 2) + "-" + d.substr(0, 4));
      }
    }
  }
  // Exact first, then by item name whatever its letter case, then serial.
  const sheet::Rows found = s.sheet(s.owner, "/api/lots/serials?status=all&q=SN1&format=xlsx");
  ASSERT_EQ(found.size(), 9u);
  std::vector<std::pair<std::string, std::string>> order;
  for (std::size_t k = 5; k < found.size(); ++k) order.emplace_back(found[k][0], found[k][1]);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{
                       {"Sn1", "Radio"}, {"SN1", "Television"}, {"sn1", "television"}, {"SN10", "Radio"}}));
}

// A batch and barcode item with a long past: an opening of 50 at 6.00, then
// purchases of 5 at 6.50 and sales of 2 (to Asha or over the counter) under
// batch B1 and code 8901. Answers the expected balance after each movement.
std::vector<double> longPast(StockShop& s) {
  std::string sql =
      "INSERT INTO items (id, sector, name, grp, unit, price, cost, barcode, created_at, updated_at) VALUES "
      "('med', 'general', 'Medicine', 'Pharma', 'strip', 1000, 600, '8901', 't', 't');"
      "INSERT INTO opening_stock (item_id, qty, rate, date, batch, expiry) VALUES "
      "('med', 50, 600, '2025-01-01', 'B1', '2030-01');";
  std::vector<double> balance = {50};
  for (int i = 0; i < 45; ++i) {
    const bool buy = i % 3 == 0;
    char date[16];
    std::snprintf(date, sizeof date, "2025-%02d-%02d", 2 + i / 28, 1 + i % 28);
    sql += billSQL("b" + std::to_string(i), buy ? "purchase" : "sale", buy ? "PU" : "SL", 100 + i, date,
                   buy ? "Kiran Traders" : (i % 2 ? "Asha" : ""), "med", buy ? 5 : -2, buy ? 650 : 1000, "8901");
    balance.push_back(balance.back() + (buy ? 5 : -2));
  }
  sql += "UPDATE sale_lines SET batch = 'B1', expiry = '2030-01' WHERE item_id = 'med';";
  s.rows(sql);
  return balance;
}

// The workbooks of a long history are written as its rows are read: row for
// row what the JSON answer lists, the balances those of the movements made
// here, the purchase rates hidden from a user who may not see costs, and a
// total row of the sums of the movements.
TEST(StockHistoryWorkbooks, RowsFollowTheMovements) {
  StockShop s;
  const std::vector<double> balance = longPast(s);
  const std::size_t moves = balance.size() - 1;
  struct Case {
    std::string url;
    bool openingRow;  // the item ledger lists the opening as its own row, the others as the first movement
  };
  const std::vector<Case> cases = {
      {"/api/ledger/item?id=med&from=2025-01-15&to=2025-12-31", true},
      {"/api/lots/batch?item=med&batch=B1", false},
      {"/api/barcodes/history?item=med&code=8901", false},
  };
  auto num = [](const std::string& cell) { return cell.empty() ? 0.0 : std::stod(cell); };
  for (const Case& c : cases) {
    for (const std::string* user : {&s.owner, &s.clerk}) {
      SCOPED_TRACE(c.url + (user == &s.owner ? " as owner" : " as clerk"));
      const sheet::Rows rows = s.sheet(*user, c.url + "&format=xlsx");
      const auto j = s.getJson(*user, c.url + "&all=1");
      const std::size_t listed = c.openingRow ? moves : moves + 1;
      ASSERT_EQ(j["rows"].size(), listed);
      ASSERT_GT(rows.size(), listed + 1);
      const std::size_t first = rows.size() - 1 - listed;
      if (c.openingRow) {
        EXPECT_DOUBLE_EQ(num(rows[first - 1][6]), 50);
      }
      double in = 0, out = 0;
      for (std::size_t k = 0; k < listed; ++k) {
        std::vector<std::string> cells = rows[first + k];
        const auto& row = j["rows"][k];
        const std::size_t move = c.openingRow ? k + 1 : k;
        ASSERT_GE(cells.size(), 7u) << k;
        cells.resize(8);  // a blank rate is cut off when read
        EXPECT_EQ(cells[2], row["no"].get<std::string>()) << k;
        EXPECT_DOUBLE_EQ(num(cells[6]), balance[move]) << k;
        const double change = move == 0 ? balance[0] : balance[move] - balance[move - 1];
        EXPECT_DOUBLE_EQ(num(cells[4]) - num(cells[5]), change) << k;
        (change > 0 ? in : out) += change > 0 ? change : -change;
        const bool bought = move == 0 || (move - 1) % 3 == 0;
        const int64_t rate = move == 0 ? 600 : bought ? 650 : 1000;
        const bool shown = user == &s.owner || !bought;
        if (shown) {
          EXPECT_EQ(std::llround(num(cells[7]) * 100), rate) << k;
        } else {
          EXPECT_EQ(cells[7], "") << k;
        }
        EXPECT_EQ(row["rate"].get<int64_t>(), shown ? rate : 0) << k;
      }
      const auto& total = rows.back();
      ASSERT_GE(total.size(), 7u);
      EXPECT_DOUBLE_EQ(num(total[4]), in);
      EXPECT_DOUBLE_EQ(num(total[5]), out);
      EXPECT_DOUBLE_EQ(num(total[6]), balance.back());
    }
  }
}

// Reports of many items are written as their rows are read: the batch and
// barcode workbooks list the items in the JSON answer's order with each
// one's stock, and a total row of the stocks made here.
TEST(StockListWorkbooks, ManyItemsInTheJSONOrderWithTheirTotal) {
  StockShop s;
  std::string sql;
  double stock = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string id = "it" + std::to_string(i);
    sql += "INSERT INTO items (id, sector, name, grp, unit, price, cost, barcode, created_at, updated_at) VALUES ('" +
           id + "', 'general', 'Item " + std::to_string(1000 - i) + "', 'G', 'pc', 500, 300, '77" +
           std::to_string(100 + i) +
           "', 't', 't');"
           "INSERT INTO opening_stock (item_id, qty, rate, date, batch, expiry) VALUES ('" +
           id + "', " + std::to_string(i + 3) + ", 300, '2025-01-01', 'L" + std::to_string(i) + "', '2031-" +
           (i % 12 < 9 ? "0" : "") + std::to_string(1 + i % 12) + "');";
    if (i % 4 == 0) {
      sql += billSQL("s" + std::to_string(i), "sale", "SL", i + 1, "2025-02-01", "", id, -2, 500,
                     "77" + std::to_string(100 + i)) +
             "UPDATE sale_lines SET batch = 'L" + std::to_string(i) + "' WHERE sale_id = 's" + std::to_string(i) + "';";
      stock -= 2;
    }
    stock += i + 3;
  }
  s.rows(sql);
  struct Case {
    std::string url;
    std::size_t name, stock;  // columns of the item's name and its stock
  };
  const std::vector<Case> cases = {{"/api/lots/batches?status=all", 0, 8}, {"/api/barcodes?status=all", 1, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const sheet::Rows rows = s.sheet(s.owner, c.url + "&format=xlsx");
    const auto j = s.getJson(s.owner, c.url + "&all=1");
    ASSERT_EQ(j["rows"].size(), 60u);
    ASSERT_GT(rows.size(), 61u);
    const std::size_t first = rows.size() - 61;
    for (std::size_t k = 0; k < 60; ++k) {
      const auto& row = j["rows"][k];
      EXPECT_EQ(rows[first + k][c.name], row["item"].get<std::string>()) << k;
      EXPECT_DOUBLE_EQ(std::stod(rows[first + k][c.stock]), row["stock"].get<double>()) << k;
    }
    EXPECT_EQ(rows.back()[0], "Total");
    EXPECT_DOUBLE_EQ(std::stod(rows.back()[c.stock]), stock);
  }
}

TEST(BarcodeRoutes, AddingCodesAndTheReport) {
  StockShop s;
  lotBooks(s);
  auto add = [&](const char* item, const char* body) {
    return s.app.call("POST", std::string("/api/items/") + item + "/barcodes", body, testapp::kPhone, s.owner);
  };
  auto a = add("med", R"({"code":" 8901 "})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(testapp::json(a)["barcode"], "8901");
  EXPECT_EQ(add("med", R"({"code":"8902"})").status, 200);  // an extra code now
  EXPECT_EQ(testapp::json(add("tv", R"({"code":"8902"})"))["error"], "Barcode 8902 already belongs to “Medicine”");
  EXPECT_EQ(testapp::json(add("tv", R"({"code":"  "})"))["error"], "Scan or type the barcode");
  EXPECT_EQ(add("nothing", R"({"code":"1"})").status, 404);
  const auto rep = s.getJson(s.owner, "/api/barcodes?status=all");
  EXPECT_EQ(rep["counts"]["all"], 2);
  EXPECT_EQ(rep["counts"]["none"], 1);
  EXPECT_EQ(rep["rows"][0]["code"], "8901");
  EXPECT_EQ(rep["rows"][0]["in"], 10);
  const sheet::Rows book = s.sheet(s.owner, "/api/barcodes?status=none&format=xlsx");
  EXPECT_EQ(book[1], (std::vector<std::string>{"Barcodes: Items without a barcode"}));
  EXPECT_EQ(book[4], (std::vector<std::string>{"", "Television", "Electronics", "No barcode", "0", "", "", "", "2", "1",
                                               "1", "pc", "0"}));
  const sheet::Rows hist = s.sheet(s.owner, "/api/barcodes/history?item=med&code=8901&format=xlsx");
  EXPECT_EQ(hist[5], (std::vector<std::string>{"01-01-2025", "Opening stock", "", "", "10", "", "10", "6"}));
  EXPECT_EQ(hist.back(), (std::vector<std::string>{"", "", "", "Total", "10", "0", "10"}));
  EXPECT_EQ(s.getJson(s.clerk, "/api/barcodes/history?item=med&code=8901")["rows"][0]["rate"], 0);
}

TEST(VariantRoutes, AmountsNeedTheBillsRightAndTheWorkbookOfStockByColour) {
  StockShop s;
  s.rows(
      "INSERT INTO items (id, sector, name, price, cost, parent_id, size, colour, size_sort, created_at, updated_at) "
      "VALUES ('shirt', 'general', 'Shirt', 1000, 600, '', '', '', 0, 't', 't'),"
      "('s-m', 'general', 'Shirt M', 1000, 600, 'shirt', 'M', 'Red', 1, 't', 't'),"
      "('s-l', 'general', 'Shirt L', 1000, 0, 'shirt', 'L', '', 2, 't', 't');"
      "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('s-m', 4, 600, '2025-01-01'), "
      "('s-l', 1, 600, '2025-01-01');" +
      billSQL("s1", "sale", "SL", 1, "2025-02-05", "", "s-m", -2, 1000));
  const auto owner = s.getJson(s.owner, "/api/reports/variants?from=2025-01-01&to=2025-12-31&low=abc");
  EXPECT_EQ(owner["low"], 2);
  EXPECT_EQ(owner["items"][0]["amount"], 2000);
  EXPECT_EQ(owner["short"].size(), 2u);  // both at 2 or less
  const auto viewer = s.getJson(s.viewer, "/api/reports/variants?to=2025-12-31&low=-5");
  EXPECT_EQ(viewer["low"], 0);
  EXPECT_EQ(viewer["items"][0]["amount"], 0);
  EXPECT_EQ(viewer["items"][0]["cells"][0]["amount"], 0);
  EXPECT_EQ(viewer["sizes"][0]["amount"], 0);
  EXPECT_EQ(s.getJson(s.owner, "/api/reports/variants?low=250000")["low"], 100000);
  EXPECT_EQ(testapp::json(s.get(s.owner, "/api/reports/variants?from=2025-02-01&to=2025-01-01"))["error"],
            "The start date is after the end date");

  EXPECT_EQ(s.sheet(s.owner, "/api/lots/attrs?by=colour&format=xlsx"),
            (sheet::Rows{{"Ravi Stores"},
                         {"Stock by Colour"},
                         {s.sheet(s.owner, "/api/lots/attrs?by=colour&format=xlsx")[2][0]},
                         {"Colour", "Items", "Came in", "Went out", "Stock", "Value"},
                         {"Red", "1", "4", "2", "2", "12"},
                         {"Not filled", "1", "1", "0", "1", "10"},
                         {"Total", "2", "5", "2", "3", "22"}}));
  const sheet::Rows items = s.sheet(s.clerk, "/api/lots/attrs?by=colour&value=red&name=Red&format=xlsx&lang=hi");
  EXPECT_EQ(items[1], (std::vector<std::string>{"रंग वाइज़ स्टॉक: Red"}));
  EXPECT_EQ(items[3].size(), 5u);  // no value column without the see-cost right
  EXPECT_EQ(s.getJson(s.clerk, "/api/lots/attrs?by=size")["sum"]["value"], 0);
}

// The stock by size workbook is written from the rows as the report hands
// them: row for row the JSON answer's, by values and as the items of one
// value, then a total row of the sums worked out here from those rows.
TEST(VariantRoutes, StockByAttributeWorkbookRowsFollowTheJSONRows) {
  StockShop s;
  std::string sql =
      "INSERT INTO items (id, sector, name, unit, price, cost, size, colour, created_at, updated_at) VALUES "
      "('t0', 'general', 'Tee 0', 'pc', 1000, 600, 'M', 'Red', 't', 't')";
  const char* sizes[] = {"M", "m", "L", "XL", ""};
  for (int k = 1; k < 12; ++k)
    sql += ", ('t" + std::to_string(k) + "', 'general', 'Tee " + std::to_string(k) + "', 'pc', 1000, " +
           std::to_string(500 + 10 * k) + ", '" + sizes[k % 5] + "', '', 't', 't')";
  sql += ";";
  for (int k = 0; k < 12; ++k)
    sql += "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('t" + std::to_string(k) + "', " +
           std::to_string(3 + k % 4) + ".5, 500, '2025-01-01');";
  sql += billSQL("s1", "sale", "SL", 1, "2025-02-05", "", "t3", -2, 1000) +
         billSQL("s2", "sale", "SL", 2, "2025-02-06", "", "t7", -1.25, 1000);
  s.rows(sql);
  for (const std::string q : {"/api/lots/attrs?by=size&all=1", "/api/lots/attrs?by=size&value=m&all=1"}) {
    SCOPED_TRACE(q);
    const auto j = s.getJson(s.owner, q);
    const sheet::Rows seen = s.sheet(s.owner, q + "&format=xlsx");
    ASSERT_GE(j["rows"].size(), 3u);
    ASSERT_EQ(seen.size(), j["rows"].size() + 5);
    const bool items = q.find("value=") != std::string::npos;
    auto num = [](const std::string& cell) { return std::stod(cell); };
    double in = 0, out = 0, stock = 0;
    int64_t value = 0;
    for (std::size_t k = 0; k < j["rows"].size(); ++k) {
      const auto& row = j["rows"][k];
      const auto& cells = seen[4 + k];
      ASSERT_EQ(cells.size(), 6u);
      EXPECT_EQ(cells[0], row["id"] == "-" && !items ? "Not filled" : row["name"].get<std::string>());
      if (!items) {
        EXPECT_EQ(cells[1], std::to_string(row["items"].get<int64_t>()));
      }
      EXPECT_DOUBLE_EQ(num(cells[2]), row["in"].get<double>());
      EXPECT_DOUBLE_EQ(num(cells[3]), row["out"].get<double>());
      EXPECT_DOUBLE_EQ(num(cells[4]), row["stock"].get<double>());
      EXPECT_EQ(std::llround(num(cells[5]) * 100), row["value"].get<int64_t>());
      in += row["in"].get<double>();
      out += row["out"].get<double>();
      stock += row["stock"].get<double>();
      value += row["value"].get<int64_t>();
      if (k > 0) {
        EXPECT_GE(j["rows"][k - 1]["stock"].get<double>(), row["stock"].get<double>());
      }
      if (items) {  // an item's value: its cost times its stock
        const int n = std::stoi(row["id"].get<std::string>().substr(1));
        const int64_t cost = n == 0 ? 600 : 500 + 10 * n;
        EXPECT_EQ(std::llround(num(cells[5]) * 100), std::llround(cost * num(cells[4])));
      }
    }
    const auto& total = seen.back();
    ASSERT_EQ(total.size(), 6u);
    EXPECT_EQ(total[0], "Total");
    EXPECT_NEAR(num(total[2]), in, 1e-9);
    EXPECT_NEAR(num(total[3]), out, 1e-9);
    EXPECT_NEAR(num(total[4]), stock, 1e-9);
    EXPECT_EQ(std::llround(num(total[5]) * 100), value);
  }
}

// The stock by group, size and attribute workbooks of a small shop come out
// byte for byte as they did when the report held every item's texts: by
// group and as the items of one group (searched, in Hindi, for a clerk
// without the cost right), by size and by an attribute a sale's line
// carries. Group names differ in case, some items have none, and names
// carry markup characters and Hindi. The checksums are those of the
// workbooks the earlier code wrote, on a clock held at one day.
TEST(VariantRoutes, StockByGroupWorkbookBytesStayTheSame) {
  struct HeldClock {
    core::FakeClock clock{core::ParseRFC3339("2025-06-15T06:30:00Z").value()};
    HeldClock() { core::SetClock(&clock); }
    ~HeldClock() { core::SetClock(nullptr); }
  } held;
  StockShop s;
  std::string sql =
      "INSERT INTO item_attrs (id, name) VALUES ('brand', 'Brand');"
      "INSERT INTO items (id, sector, name, grp, unit, price, cost, size, colour, attrs, created_at, updated_at) "
      "VALUES ('x0', 'general', 'Tea <leaf> & \"dust\"', 'Grocery', 'kg', 1000, 600, '', '', '{}', 't', 't')";
  const char* groups[] = {"Grocery", "grocery", "किराना", "", "Clothes", "Grocery"};
  const char* sizes[] = {"M", "", "L", "m", "XL"};
  const char* brands[] = {"{}", "{\"brand\":\"Tata\"}", "{\"brand\":\" amul \"}"};
  for (int k = 1; k < 60; ++k)
    sql += ", ('x" + std::to_string(k) + "', 'general', '" + (k % 7 == 0 ? "चाय " : "Item ") + std::to_string(k) +
           "', '" + groups[k % 6] + "', 'pc', " + std::to_string(900 + 13 * k) + ", " +
           std::to_string(k % 5 == 0 ? 0 : 400 + 7 * k) + ", '" + sizes[k % 5] + "', '" + (k % 4 ? "Red" : "") +
           "', '" + brands[k % 3] + "', 't', 't')";
  sql += ";";
  for (int k = 0; k < 60; k += 2)
    sql += "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('x" + std::to_string(k) + "', " +
           std::to_string(k % 9) + ".25, 500, '2025-01-01');";
  for (int k = 0; k < 40; ++k)
    sql += billSQL("b" + std::to_string(k), k % 3 ? "sale" : "purchase", k % 3 ? "SL" : "PU", k + 1, "2025-02-05", "",
                   "x" + std::to_string(k * 7 % 60), k % 3 ? -1.5 - k % 4 : 3 + k % 5, 1000);
  sql += "UPDATE sale_lines SET attrs = '{\"brand\":\"Lux\"}' WHERE sale_id IN ('b4', 'b9', 'b13');";
  s.rows(sql);
  const struct {
    std::string target;
    bool clerk;
    std::string want;
  } cases[] = {
      {"/api/lots/attrs?by=group&format=xlsx", false, "2777:f2b75405667afc45"},
      {"/api/lots/attrs?by=group&value=grocery&name=Grocery&format=xlsx", false, "3653:b15da3a5b091a316"},
      {"/api/lots/attrs?by=group&value=grocery&q=item&format=xlsx&lang=hi", true, "3395:7859863575632a36"},
      {"/api/lots/attrs?by=group&value=-&format=xlsx&lang=ar", false, "3065:e18871dc60833b29"},
      {"/api/lots/attrs?by=size&format=xlsx", false, "2749:c28da365ee627944"},
      {"/api/lots/attrs?by=attr:brand&format=xlsx", false, "2739:cf576cf93f1dbe0e"},
      {"/api/lots/attrs?by=attr:brand&value=lux&format=xlsx", false, "2697:2f50a4fb468acc38"},
  };
  for (const auto& c : cases) {
    const auto a = s.get(c.clerk ? s.clerk : s.owner, c.target);
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(testing::BytesSum(a.body), c.want) << c.target;
  }
}

TEST(StockListRoute, PagesAgreeWithTheWholeList) {
  StockShop s;
  riceBooks(s);
  std::string more;
  for (int k = 0; k < 30; ++k) {
    const std::string id = "x" + std::to_string(k);
    more += "INSERT INTO items (id, sector, name, grp, price, cost, stockable, created_at, updated_at) VALUES ('" + id +
            "', 'general', 'Item " + std::to_string(k % 7) + "', 'G" + std::to_string(k % 3) + "', " +
            std::to_string(100 + k) + ", " + std::to_string(k % 4 == 0 ? 0 : 50 + k) + ", " +
            std::to_string(k % 9 == 0 ? 0 : 1) + ", 't', 't');";
    // Some items are sizes of another: a folded row takes in their figures.
    if (k % 5 == 1) more += "UPDATE items SET parent_id = 'x" + std::to_string(k - 1) + "' WHERE id = '" + id + "';";
    if (k % 2 == 0)
      more += "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('" + id + "', " + std::to_string(k % 5) +
              ".25, 10, '2025-01-01');";
    if (k % 3 == 0) more += billSQL("bx" + std::to_string(k), "sale", "X", k + 1, "2025-03-01", "", id, -1.5, 100);
  }
  s.rows(more);
  for (const std::string which : {"", "in", "out", "&fold=1", "in&fold=1", "out&fold=1"}) {
    const std::string filter = "/api/reports/stock?stock=" + which;
    const auto all = s.getJson(s.owner, filter);
    int64_t value = 0;
    for (const auto& row : all) {
      const double stock = row["stock"].get<double>();
      const int64_t rate = row["cost"].get<int64_t>() != 0 ? row["cost"].get<int64_t>() : row["price"].get<int64_t>();
      if (row["stockable"].get<bool>() && stock > 0) value += std::llround(stock * static_cast<double>(rate));
    }
    for (int offset : {0, 3, 17, 60}) {
      SCOPED_TRACE(filter + " offset " + std::to_string(offset));
      const auto page = s.getJson(s.owner, filter + "&paged=1&limit=7&offset=" + std::to_string(offset));
      EXPECT_EQ(page["total"], all.size());
      EXPECT_EQ(page["sums"]["value"], value);
      for (std::size_t k = 0; k < page["rows"].size(); ++k) EXPECT_EQ(page["rows"][k], all[offset + k]);
    }
  }
  const auto clerk = s.getJson(s.clerk, "/api/reports/stock?paged=1");
  EXPECT_FALSE(clerk.contains("sums"));
  EXPECT_EQ(clerk["rows"][0]["cost"], 0);
}

TEST(LotRoutes, NamesFromItemsAndBatchesMakeSafeSheetAndFileNames) {
  StockShop s;
  s.rows(
      "INSERT INTO items (id, sector, name, price, created_at, updated_at) VALUES "
      "('odd', 'general', 'Para/cetamol: 500 [strip] * \"best\" ?\r\nwith a very long name', 100, 't', 't');"
      "INSERT INTO opening_stock (item_id, qty, rate, date, batch) VALUES ('odd', 2, 10, '2025-01-01', 'B/1');");
  const auto a = s.get(s.owner, "/api/lots/batch?item=odd&batch=B/1&format=xlsx");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string disposition = a.headers.get("Content-Disposition");
  EXPECT_EQ(disposition.find_first_of("\r\n"), std::string::npos) << disposition;
  EXPECT_NE(disposition.find("filename*=UTF-8''"), std::string::npos) << disposition;
  const auto book = testing::readWorkbook(a.body);
  ASSERT_EQ(book.size(), 1u);
  const std::string title = book[0]["title"];
  EXPECT_LE(title.size(), 31u);
  EXPECT_EQ(title.find_first_of(":\\/?*[]"), std::string::npos) << title;
  // The full name stays in the title line.
  EXPECT_NE(book[0]["cells"]["A2"]["value"].get<std::string>().find("with a very long name"), std::string::npos);
}

}  // namespace
}  // namespace zlm::api
