// The profit report and the lines of its rows over a small shop's book.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "profit/profit.h"
#include "profit_shop.h"

namespace zlm::profit {
namespace {

using testing::Bill;
using testing::Line;
using testing::Shop;

// A sale line whose stock movement is the quantity negated: sold("a", 2, 500) takes 2 pieces out
// of stock for 500 in all, not 500 each.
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
    // The items have no cost of their own, so these rates are the only source of cost. 100 pieces
    // outlast all the sales below, which keeps each cost at quantity times rate.
    s.opening("a", 100, 100, "2024-04-01");
    s.opening("b", 100, 300, "2024-04-01");
    // The bill gains 200 although one line loses: "a" brings 500 - 200 = 300 and "b" brings 200 -
    // 300 = -100. The loss shows only when the report groups by item.
    Bill b1{"s1", "sale", "2024-04-02", {sold("a", 2, 500, R"({"brand":"Acme"})"), sold("b", 1, 200)}};
    b1.attrs = R"({"salesman":"Ravi"})";
    s.bill(b1);
    Bill b2{"s2", "sale", "2024-04-02", {sold("a", 1, 150, R"({"zz":"x"})")}};
    // The same salesman as on s1 in other letter case and with spaces around, so that grouping has
    // two spellings to join.
    b2.attrs = R"({"salesman":" RAVI "})";
    s.bill(b2);
    s.bill({"s3", "sale", "2024-04-03", {sold("n", 1, 900)}});
    // Quantity and amount are entered as positive numbers and the report turns them negative:
    // sales -250, cost -100, profit -150. The return names s1 and no salesman of its own.
    s.bill({"r1", "sale_return", "2024-04-04", {{"a", 1, 1, 250}}, "s1"});
    // Dated outside the April period that the helpers fill in, so it must stay out of the totals
    // unless a test asks for May.
    s.bill({"s4", "sale", "2024-05-01", {sold("b", 1, 400)}});
  }
  // Fills in April 2024 only where a date is empty, so a test can set either end alone. The book
  // is built anew on each call and so includes bills added since the last one.
  ProfitReport report(ProfitQuery q) {
    if (q.From.empty()) q.From = "2024-04-01";
    if (q.To.empty()) q.To = "2024-04-30";
    auto book = zlm::testing::readOn(s.st, [](sqlite::Conn& c) { return BuildCosts(c); });
    return zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return ProfitReportOf(c, book, q); });
  }
  // Takes the same default period as report(), but needs the connection only to build the book:
  // the lines come from the book alone.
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
  // Sales are 500 + 200 and cost is 2 x 100 + 1 x 300, so both lines are summed into the one row.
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
  // The sales s1, s2 and s3 count, the last even without a cost; the return r1 does not.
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
  // The row's key is the name trimmed and in lower case, while the name shown keeps the spelling
  // of s1.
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
  // Lowest profit first: "b" has -100, while "a" has 300 + 50 - 150 = 200.
  byItem.Sort = "low";
  ProfitReport items = shop.report(byItem);
  ASSERT_EQ(items.Total, 3);
  EXPECT_EQ(items.Rows[0].ID, "b");  // 200 - 300
  EXPECT_EQ(items.Counts.Loss, 1);   // in this grouping any negative row is a loss

  ProfitQuery search;
  // Spaces around the search and letter case are ignored, and a bill is found by the name of an
  // item on its lines.
  search.Q = "  ITEM N ";
  ProfitReport found = shop.report(search);
  ASSERT_EQ(found.Total, 1);
  EXPECT_EQ(found.Rows[0].ID, "s3");

  ProfitQuery paged;
  // Skipping 3 of 4 rows leaves one, fewer than the limit. Total still counts all the rows, and an
  // offset past the end gives an empty page, not an error.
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

// The rows handed over one at a time are the report's rows in its order,
// with its totals, counts and groupings, whatever page is asked: for every
// grouping, sort, view and search, over periods whose days hold several
// bills, one of them made after bills of later days.
TEST(ProfitReport, RowsHandedOverAreTheReportsRows) {
  ReportShop shop;
  // Made after s4 of May but dated 2 April, so entry order and date order differ. It also mixes a
  // costed line, 900 - 600 = 300, with an uncosted one of 50 in a single bill.
  Bill late{"s5", "sale", "2024-04-02", {sold("b", 2, 900), sold("n", 1, 50)}};
  late.attrs = R"({"salesman":"Mohan"})";
  shop.s.bill(late);
  shop.s.bill({"r2", "sale_return", "2024-04-03", {{"b", 1, 1, 450}}, "s5"});
  // Sells for 200 what cost 3 x 100, which gives the loss view a sale bill to show; the other sale
  // bills with a known cost all gain.
  shop.s.bill({"s6", "sale", "2024-04-04", {sold("a", 3, 200)}});
  const CostBook book = zlm::testing::readOn(shop.s.st, [](sqlite::Conn& c) { return BuildCosts(c); });
  // A whole month, a single day holding several bills, a span across the month's end, and a year
  // without bills.
  const std::pair<std::string, std::string> periods[] = {{"2024-04-01", "2024-04-30"},
                                                         {"2024-04-02", "2024-04-02"},
                                                         {"2024-04-03", "2024-05-31"},
                                                         {"2023-01-01", "2023-12-31"}};
  int rows = 0;
  for (const auto& [from, to] : periods)
    for (const char* by : {"bill", "item", "party", "salesman", "group", "attr:brand"})
      for (const char* sort : {"", "date", "profit", "low", "sales"})
        for (const char* view : {"", "loss", "nocost"})
          for (const char* search : {"", " ITEM n"}) {
            SCOPED_TRACE(from + " " + by + " " + sort + " " + view + " " + search);
            ProfitQuery q;
            q.From = from;
            q.To = to;
            q.By = by;
            q.Sort = sort;
            q.View = view;
            q.Q = search;
            ProfitReport held =
                zlm::testing::readOn(shop.s.st, [&](sqlite::Conn& c) { return ProfitReportOf(c, book, q); });
            // Set only after the held report was made, so the page reaches just the call that
            // hands rows over. If it were applied there, rows would be missing from the comparison
            // below.
            q.Page.Offset = 1;
            q.Page.Limit = 2;
            std::vector<ProfitRow> handed;
            ProfitReport each = zlm::testing::readOn(shop.s.st, [&](sqlite::Conn& c) {
              return EachProfitRow(c, book, q, [&](ProfitRow&& r) { handed.push_back(std::move(r)); });
            });
            EXPECT_TRUE(each.Rows.empty());
            // The rows handed over are put into the report that came back without them, so one
            // comparison of the JSON covers rows, order, totals, counts and groupings.
            each.Rows = std::move(handed);
            EXPECT_EQ(ProfitReportJson(each), ProfitReportJson(held));
            rows += static_cast<int>(held.Rows.size());
          }
  // Without this the loops could pass by comparing empty reports, as all the cases of the 2023
  // period do.
  EXPECT_GT(rows, 400);  // the cases hold rows to compare
}

TEST(ProfitReport, RefusesUnknownGroupingsAndBadPeriods) {
  ReportShop shop;
  ProfitQuery attr;
  // The prefix of an attribute grouping with no attribute id after it.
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
  // s1 is dated in April, yet asking for it by its id with a May period still gives both its
  // lines.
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
  // Within one day the later bill comes first here, so s1 is last, after s2. The report's bill
  // rows put s1 before s2.
  EXPECT_EQ(a.Rows[0].SaleID, "r1");
  EXPECT_EQ(a.Rows[2].SaleID, "s1");
  EXPECT_EQ(a.Sum.Bills, 2);
  // A key that matches nothing gives an empty answer, not an error.
  EXPECT_EQ(shop.lines("zz", byItem).Total, 0);
}

// The answers as the screens read them: members in this order, texts left
// out when empty, flags only when set, a row's sums at its own level.
TEST(ProfitJson, ReportAndLinesAnswerEveryMember) {
  ProfitReport r;
  r.From = "2024-04-01";
  r.To = "2024-04-30";
  r.By = "item";
  ProfitRow full;
  // In order: quantity, sales, cost, profit, sales without cost, bills. The values all differ, so
  // two swapped members would show in the text.
  full.Sum = {2.5, 1000, 600, 400, 900, 3};
  full.ID = "a";
  full.Name = "Item a";
  full.Sub = "Toys";
  full.Date = "2024-04-02";
  full.VType = "sale";
  full.Unit = "PCS";
  full.Lines = 4;
  full.NoCost = full.Est = true;
  ProfitRow bare;
  bare.ID = "b";
  bare.Name = "Item b";
  r.Rows = {full, bare};
  r.Total = 7;
  r.Sum = {3, 1200, 700, 500, 900, 4};
  r.Counts = {7, 1, 2};
  r.Est = 1;
  r.Dims = {{"group", "Group"}, {"attr:brand", ""}};
  // Comparing the dumped text, not parsed values, is what fixes the order of the members.
  // Quantities are floating point, so a whole 3 is written as 3.0.
  EXPECT_EQ(ProfitReportJson(r).dump(),
            R"({"from":"2024-04-01","to":"2024-04-30","by":"item","rows":[)"
            R"({"qty":2.5,"sales":1000,"cost":600,"profit":400,"noCostSales":900,"bills":3,"id":"a","name":"Item a",)"
            R"("sub":"Toys","date":"2024-04-02","vtype":"sale","unit":"PCS","lines":4,"noCost":true,"est":true},)"
            R"({"qty":0.0,"sales":0,"cost":0,"profit":0,"noCostSales":0,"bills":0,"id":"b","name":"Item b","lines":0}],)"
            R"("total":7,"sum":{"qty":3.0,"sales":1200,"cost":700,"profit":500,"noCostSales":900,"bills":4},)"
            R"("counts":{"all":7,"loss":1,"noCost":2},"est":1,"dims":[{"by":"group","name":"Group"},{"by":"attr:brand"}]})");

  ProfitLines l;
  ProfitLine x;
  x.SaleID = "s1";
  x.VType = "sale";
  x.No = "S-1";
  x.Date = "2024-04-02";
  x.PartyID = "p1";
  x.Party = "Ravi";
  x.Mobile = "98";
  x.ItemID = "a";
  x.Item = "Item a";
  x.Group = "Toys";
  x.Unit = "PCS";
  x.Qty = -1;
  x.Sales = -250;
  x.Cost = -100;
  x.Profit = -150;
  x.NoCost = x.Est = true;
  x.Batch = "B1";
  x.Serials = "X1";
  // The second part has only its kind, quantity and cost: its empty texts are left out, but a cost
  // of 0 is still written.
  x.Parts = {CostPart{"fifo", "purchase", "p1", "P-12", "2024-04-01", "ABC", 2, 30000},
             CostPart{"service", "", "", "", "", "", 3, 0}};
  x.Salesman = "Ravi";
  // An untouched line still writes its main texts as "" and its parts as an empty array; only the
  // flags, batch, serials and salesman drop out.
  ProfitLine plain;
  l.Rows = {x, plain};
  l.Total = 2;
  l.Sum = {1, 10, 5, 5, 0, 1};
  EXPECT_EQ(ProfitLinesJson(l).dump(),
            R"({"rows":[{"saleId":"s1","vtype":"sale","no":"S-1","date":"2024-04-02","partyId":"p1","party":"Ravi",)"
            R"("mobile":"98","itemId":"a","item":"Item a","group":"Toys","unit":"PCS","qty":-1.0,"sales":-250,)"
            R"("cost":-100,"profit":-150,"noCost":true,"est":true,"batch":"B1","serials":"X1","parts":[)"
            R"({"how":"fifo","type":"purchase","id":"p1","no":"P-12","date":"2024-04-01","party":"ABC","qty":2.0,)"
            R"("cost":30000},{"how":"service","qty":3.0,"cost":0}],"salesman":"Ravi"},)"
            R"({"saleId":"","vtype":"","no":"","date":"","partyId":"","party":"","mobile":"","itemId":"","item":"",)"
            R"("group":"","unit":"","qty":0.0,"sales":0,"cost":0,"profit":0,"parts":[]}],"total":2,)"
            R"("sum":{"qty":1.0,"sales":10,"cost":5,"profit":5,"noCostSales":0,"bills":1}})");
}

}  // namespace
}  // namespace zlm::profit
