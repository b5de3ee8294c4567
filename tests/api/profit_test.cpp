// The profit routes: who may read costs through them, and the report and
// lines of a bill saved through the API.
#include <gtest/gtest.h>

#include <cmath>

#include "api/profit/handlers_profit.h"
#include "profit/profit.h"
#include "sales_shop.h"
#include "sheet/read.h"

namespace zlm::api {
namespace {

using core::Json;

struct ProfitRoutes : ::testing::Test {
  testshop::SalesShop shop;
  std::string day;
  void SetUp() override {
    users::Perms clerk = users::Perms::defaultStaff();
    clerk.accounts = clerk.seeCost = true;
    shop.tokens["clerk"] = shop.signIn(shop.addUser("Chitra", "4444", clerk), "4444");
    auto saved = shop.call("owner", "POST", "/api/sales", testshop::shirtBill("bill-profit-route-01").dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
    day = testshop::readOn(*shop.st,
                           [](sqlite::Conn& q) { return q.oneText("SELECT bill_date FROM sales").value_or(""); });
  }
};

TEST_F(ProfitRoutes, CostsOnlyForThoseWhoSeeCosts) {
  // The accounts right without the see-cost right would read every cost here.
  users::Perms p;
  p.accounts = true;
  EXPECT_FALSE(profitRight(p, {"/api/reports/profit", "", ""}));
  p.seeCost = true;
  EXPECT_TRUE(profitRight(p, {"/api/reports/profit", "", ""}));
  EXPECT_FALSE(profitRight(p, {"/api/reports/profit", "xlsx", ""}));
  p.exportData = true;
  EXPECT_TRUE(profitRight(p, {"/api/reports/profit", "xlsx", ""}));

  const std::string q = "/api/reports/profit?from=" + day + "&to=" + day;
  auto staff = shop.call("staff", "GET", q);
  EXPECT_EQ(staff.status, 403);
  EXPECT_NE(staff.body.find("not_allowed"), std::string::npos);
  EXPECT_EQ(shop.call("clerk", "GET", q + "&format=xlsx").status, 403);
}

TEST_F(ProfitRoutes, ReportAndLinesOfASavedBill) {
  auto a = shop.call("clerk", "GET", "/api/reports/profit?by=item&from=" + day + "&to=" + day);
  ASSERT_EQ(a.status, 200) << a.body;
  const Json r = Json::parse(a.body);
  ASSERT_EQ(r["rows"].size(), 1u);
  const Json& row = r["rows"][0];
  EXPECT_EQ(row["id"], "shirt");
  // No stock ever came in: the item's own cost stands in, marked as an estimate.
  EXPECT_EQ(row["cost"], 60000);
  EXPECT_EQ(row["est"], true);
  EXPECT_EQ(row["profit"].get<int64_t>(), row["sales"].get<int64_t>() - 60000);
  EXPECT_EQ(r["est"], 1);

  auto l = shop.call("clerk", "GET", "/api/reports/profit/lines?by=item&id=shirt&from=" + day + "&to=" + day);
  ASSERT_EQ(l.status, 200) << l.body;
  const Json lines = Json::parse(l.body);
  ASSERT_EQ(lines["rows"].size(), 1u);
  const Json& parts = lines["rows"][0]["parts"];
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]["how"], "item");
  EXPECT_EQ(parts[0]["cost"], 60000);
  EXPECT_FALSE(parts[0].contains("id"));

  // Both as workbooks: every row, whatever the page.
  for (const char* route : {"/api/reports/profit?limit=1&offset=5&", "/api/reports/profit/lines?id=shirt&by=item&"}) {
    auto x = shop.call("owner", "GET", std::string(route) + "format=xlsx&lang=hi&from=" + day + "&to=" + day);
    ASSERT_EQ(x.status, 200) << route;
    EXPECT_EQ(x.body.substr(0, 2), "PK");
  }
}

// The workbooks hold row for row what the JSON answers list, each row's
// cells made as the sheet is written, and a total row of the sums worked
// out here from the JSON rows.
TEST_F(ProfitRoutes, WorkbookRowsFollowTheJSONRows) {
  for (int k = 2; k <= 4; ++k) {
    auto saved = shop.call("owner", "POST", "/api/sales",
                           testshop::shirtBill("bill-profit-route-0" + std::to_string(k), 100000 + 2500 * k).dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
  }
  auto paise = [](const std::string& cell) { return std::llround(std::stod(cell) * 100); };
  struct Case {
    std::string route;
    int money;  // the column of the sales; cost and profit follow
  } cases[] = {{"/api/reports/profit?by=bill&", 3},
               {"/api/reports/profit?by=item&", 4},
               {"/api/reports/profit/lines?by=item&id=shirt&", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const std::string q = c.route + "from=" + day + "&to=" + day;
    auto a = shop.call("owner", "GET", q);
    ASSERT_EQ(a.status, 200) << a.body;
    const Json rows = Json::parse(a.body)["rows"];
    auto x = shop.call("owner", "GET", q + "&format=xlsx");
    ASSERT_EQ(x.status, 200);
    sheet::Rows book = sheet::ReadXLSX(x.body);
    std::size_t first = 0;
    while (first < book.size() && (book[first].empty() || book[first][0] != "Date") &&
           (book[first].empty() || book[first][0] != "Item"))
      ++first;
    ++first;  // the heading row
    ASSERT_EQ(book.size(), first + rows.size() + 1);
    int64_t sales = 0, cost = 0, profit = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      auto cells = book[first + k];
      cells.resize(static_cast<std::size_t>(c.money) + 3);
      const Json& row = rows[k];
      const int64_t rowSales = row["sales"].get<int64_t>() + row.value("noCostSales", int64_t{0});
      EXPECT_EQ(paise(cells[c.money]), rowSales);
      EXPECT_EQ(paise(cells[c.money + 1]), row["cost"].get<int64_t>());
      EXPECT_EQ(paise(cells[c.money + 2]), row["profit"].get<int64_t>());
      EXPECT_EQ(row["profit"].get<int64_t>(), row["sales"].get<int64_t>() - row["cost"].get<int64_t>());
      sales += rowSales;
      cost += row["cost"].get<int64_t>();
      profit += row["profit"].get<int64_t>();
    }
    EXPECT_EQ(rows.size(),
              c.route.find("by=bill") != std::string::npos || c.route.find("lines") != std::string::npos ? 4u : 1u);
    auto total = book.back();
    total.resize(static_cast<std::size_t>(c.money) + 3);
    EXPECT_EQ(paise(total[c.money]), sales);
    EXPECT_EQ(paise(total[c.money + 1]), cost);
    EXPECT_EQ(paise(total[c.money + 2]), profit);
  }
}

}  // namespace
}  // namespace zlm::api

namespace zlm::api {
namespace {

TEST(ProfitWords, CostTrailAndMargin) {
  using profit::CostPart;
  EXPECT_EQ(partsText("en", {CostPart{"fifo", "purchase", "p1", "P-12", "2024-04-01", "ABC", 2, 30000}}),
            "P-12 ABC (oldest first) 2 \u00d7 150.00");
  EXPECT_EQ(partsText("en", {CostPart{"service", "", "", "", "", "", 3, 0}}), "service, no cost");
  EXPECT_EQ(partsText("en", {CostPart{"fifo", "opening", "", "", "2024-04-01", "", 1, 100},
                             CostPart{"item", "", "", "", "", "", 2, 301}}),
            "Opening stock (oldest first) 1 \u00d7 1.00; item's purchase rate 2 \u00d7 1.51");
  EXPECT_EQ(partsText("hi", {CostPart{"later", "purchase", "p1", "P-1", "", "", 1, 50}}),
            "P-1 (\u092c\u093e\u0926 \u0915\u0940 \u0916\u0930\u0940\u0926) 1 \u00d7 0.50");
  // Opening stock is named in the workbook's language.
  const CostPart opening{"fifo", "opening", "", "", "2024-04-01", "", 1, 100};
  EXPECT_EQ(partsText("hi", {opening}),
            "\u0936\u0941\u0930\u0941\u0906\u0924\u0940 \u0938\u094d\u091f\u0949\u0915 "
            "(\u092a\u0939\u0932\u0947 \u0906\u092f\u093e \u092e\u093e\u0932) 1 \u00d7 1.00");
  const std::string arabic = "\u0627\u0644\u0645\u062e\u0632\u0648\u0646 \u0627\u0644\u0627\u0641\u062a\u062a\u0627\u062d\u064a (";
  EXPECT_EQ(partsText("ar", {opening}).rfind(arabic, 0), 0u) << partsText("ar", {opening});
  EXPECT_EQ(profitMargin(1, 3), "33.3");
  EXPECT_EQ(profitMargin(-50, -200), "25.0");
  EXPECT_EQ(profitMargin(5, 0), "");
}

}  // namespace
}  // namespace zlm::api
