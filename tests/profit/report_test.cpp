// The profit report and the lines of its rows over a small shop's book.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "profit/profit.h"
#include "profit_shop.h"

namespace zlm::profit {
namespace {

using testing::Bill;
using testing::Line;
using testing::Shop;

Line sold(const std::string& item, double q, int64_t taxable, const std::string& attrs = "{}") {
  Line l{item, q, -q, taxable};
  l.attrs = attrs;
  return l;
}

// Item "a" costs 100 a piece, "b" 300; "n" never has stock and no cost.
struct ReportShop {
  Shop s;
  ReportShop() {
    s.item("a", true, 0, "Toys");
    s.item("b", true);
    s.item("n", true);
    s.opening("a", 100, 100, "2024-04-01");
    s.opening("b", 100, 300, "2024-04-01");
    Bill b1{"s1", "sale", "2024-04-02", {sold("a", 2, 500, R"({"brand":"Acme"})"), sold("b", 1, 200)}};
    b1.attrs = R"({"salesman":"Ravi"})";
    s.bill(b1);
    Bill b2{"s2", "sale", "2024-04-02", {sold("a", 1, 150, R"({"zz":"x"})")}};
    b2.attrs = R"({"salesman":" RAVI "})";
    s.bill(b2);
    s.bill({"s3", "sale", "2024-04-03", {sold("n", 1, 900)}});
    s.bill({"r1", "sale_return", "2024-04-04", {{"a", 1, 1, 250}}, "s1"});
    s.bill({"s4", "sale", "2024-05-01", {sold("b", 1, 400)}});
  }
  ProfitReport report(ProfitQuery q) {
    if (q.From.empty()) q.From = "2024-04-01";
    if (q.To.empty()) q.To = "2024-04-30";
    auto book = zlm::testing::readOn(s.st, [](sqlite::Conn& c) { return BuildCosts(c); });
    return zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return ProfitReportOf(c, book, q); });
  }
  ProfitLines lines(const std::string& key, ProfitQuery q) {
    if (q.From.empty()) q.From = "2024-04-01";
    if (q.To.empty()) q.To = "2024-04-30";
    auto book = zlm::testing::readOn(s.st, [](sqlite::Conn& c) { return BuildCosts(c); });
    return ProfitLinesOf(book, key, q);
  }
};

TEST(ProfitReport, BillRowsLossReturnsAndUnknownCosts) {
  ReportShop shop;
  ProfitReport r = shop.report({});
  EXPECT_EQ(r.By, "bill");
  ASSERT_EQ(r.Total, 4);
  // Newest date first; one day's bills in the order they were made.
  EXPECT_EQ(r.Rows[0].ID, "r1");
  EXPECT_EQ(r.Rows[1].ID, "s3");
  EXPECT_EQ(r.Rows[2].ID, "s1");
  EXPECT_EQ(r.Rows[3].ID, "s2");
  const ProfitRow& s1 = r.Rows[2];
  EXPECT_EQ(s1.Sum.Sales, 700);
  EXPECT_EQ(s1.Sum.Cost, 500);
  EXPECT_EQ(s1.Sum.Profit, 200);
  EXPECT_EQ(s1.Sum.Bills, 1);
  EXPECT_EQ(s1.Lines, 2);
  // The return's loss is no loss row; the uncosted bill keeps its sale apart.
  EXPECT_EQ(r.Rows[0].Sum.Profit, -150);
  EXPECT_TRUE(r.Rows[1].NoCost);
  EXPECT_EQ(r.Rows[1].Sum.Sales, 0);
  EXPECT_EQ(r.Rows[1].Sum.NoCostSales, 900);
  EXPECT_EQ(r.Counts.All, 4);
  EXPECT_EQ(r.Counts.Loss, 0);
  EXPECT_EQ(r.Counts.NoCost, 1);
  // Totals over the costed lines: sales 700 + 150 - 250, cost 500 + 100 - 100.
  EXPECT_EQ(r.Sum.Sales, 600);
  EXPECT_EQ(r.Sum.Cost, 500);
  EXPECT_EQ(r.Sum.Profit, 100);
  EXPECT_EQ(r.Sum.NoCostSales, 900);
  EXPECT_EQ(r.Sum.Bills, 3);
  EXPECT_EQ(r.Sum.Qty, 4);  // 3 + 1 + 1 - 1

  ProfitQuery nocost;
  nocost.View = "nocost";
  ProfitReport only = shop.report(nocost);
  ASSERT_EQ(only.Total, 1);
  EXPECT_EQ(only.Rows[0].ID, "s3");
  EXPECT_EQ(only.Counts.All, 4);  // counts ignore the view
}

TEST(ProfitReport, GroupingsDimsSearchAndPaging) {
  ReportShop shop;
  ProfitQuery bySalesman;
  bySalesman.By = "salesman";
  ProfitReport r = shop.report(bySalesman);
  ASSERT_EQ(r.Total, 2);  // "Ravi" and " RAVI " are one row; the rest "-"
  EXPECT_EQ(r.Rows[0].ID, "ravi");
  EXPECT_EQ(r.Rows[0].Name, "Ravi");
  EXPECT_EQ(r.Rows[1].ID, "-");  // the bill without one; the return takes its sale's
  ASSERT_EQ(r.Dims.size(), 4u);
  EXPECT_EQ(r.Dims[0].By, "salesman");
  EXPECT_EQ(r.Dims[1].By, "group");
  // Attributes without a definition follow by id, named by it.
  EXPECT_EQ(r.Dims[2].By, "attr:brand");
  EXPECT_EQ(r.Dims[2].Name, "brand");
  EXPECT_EQ(r.Dims[3].By, "attr:zz");

  ProfitQuery byItem;
  byItem.By = "item";
  byItem.Sort = "low";
  ProfitReport items = shop.report(byItem);
  ASSERT_EQ(items.Total, 3);
  EXPECT_EQ(items.Rows[0].ID, "b");  // 200 - 300
  EXPECT_EQ(items.Counts.Loss, 1);   // in this grouping any negative row is a loss

  ProfitQuery search;
  search.Q = "  ITEM N ";
  ProfitReport found = shop.report(search);
  ASSERT_EQ(found.Total, 1);
  EXPECT_EQ(found.Rows[0].ID, "s3");

  ProfitQuery paged;
  paged.Page.Offset = 3;
  paged.Page.Limit = 2;
  ProfitReport page = shop.report(paged);
  EXPECT_EQ(page.Total, 4);
  ASSERT_EQ(page.Rows.size(), 1u);
  paged.Page.Offset = 9;
  EXPECT_TRUE(shop.report(paged).Rows.empty());

  ProfitQuery empty;
  empty.From = empty.To = "2023-01-01";
  ProfitReport none = shop.report(empty);
  EXPECT_EQ(none.Total, 0);
  EXPECT_TRUE(none.Dims.empty());
}

TEST(ProfitReport, RefusesUnknownGroupingsAndBadPeriods) {
  ReportShop shop;
  ProfitQuery attr;
  attr.By = "attr:";
  EXPECT_THROW(shop.report(attr), core::InvalidError);
  ProfitQuery back;
  back.From = "2024-05-01";
  back.To = "2024-04-01";
  EXPECT_THROW(shop.report(back), core::InvalidError);
}

TEST(ProfitLines, BillLinesIgnoreThePeriodOtherRowsNewestFirst) {
  ReportShop shop;
  ProfitQuery may;
  may.From = "2024-05-01";
  may.To = "2024-05-31";
  ProfitLines bill = shop.lines("s1", may);
  ASSERT_EQ(bill.Total, 2);
  EXPECT_EQ(bill.Rows[0].ItemID, "a");
  EXPECT_EQ(bill.Sum.Bills, 1);

  ProfitQuery byItem;
  byItem.By = "item";
  ProfitLines a = shop.lines("a", byItem);
  ASSERT_EQ(a.Total, 3);
  EXPECT_EQ(a.Rows[0].SaleID, "r1");
  EXPECT_EQ(a.Rows[2].SaleID, "s1");
  EXPECT_EQ(a.Sum.Bills, 2);
  EXPECT_EQ(shop.lines("zz", byItem).Total, 0);
}

}  // namespace
}  // namespace zlm::profit
