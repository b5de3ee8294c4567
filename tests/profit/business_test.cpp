// The business report over a small shop, its money figures summed again
// here from the shop's own list of bills.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "profit/insights.h"
#include "profit_shop.h"

namespace zlm::profit {
namespace {

// One bill with a single line. Quantities and amounts are positive for returns too; the direction
// follows from vtype. taxable leaves the tax out, so a bill's total is taxable + tax.
struct ShopBill {
  std::string id, vtype, date, party;  // party: a party id on record, "~name" typed, "" none
  std::string item;
  double qty = 0;
  int64_t taxable = 0, tax = 0;
  bool cancelled = false;
};

// Passed to the report as the current day, so day counts such as 120 days idle hold whenever the
// tests run.
constexpr const char* kToday = "2025-03-15";

// The shop's bills; "a" is bought from P1 and without a party, "b" never
// bought and without a cost, "d" bought 120 days ago and never sold, "r"
// sold out of its opening stock, "x" a service bought by a regular customer.
const std::vector<ShopBill>& shopBills() {
  // The dates carry the expected results: p3 lies 120 days before kToday, and C2's four visits are
  // 20 days apart with the last one 45 days back. The cancelled s9 is far larger than the other
  // sales, so counting it anywhere would be plain to see. A bill added here changes the figures
  // written out in the tests.
  static const std::vector<ShopBill> bills{
      {"p1", "purchase", "2025-01-10", "P1", "a", 10, 1000, 0},
      {"p2", "purchase", "2025-02-01", "", "a", 10, 2000, 0},
      {"pr1", "purchase_return", "2025-02-05", "P1", "a", 1, 100, 0},
      {"p3", "purchase", "2024-11-15", "~Quick Traders ", "d", 4, 400, 0},
      {"p4", "purchase", "2024-10-01", "", "a", 2, 300, 0, true},  // cancelled
      {"s1", "sale", "2025-03-01", "C1", "a", 2, 600, 108},
      {"s2", "sale", "2025-03-02", "", "b", 1, 500, 0},
      {"s9", "sale", "2025-03-03", "C1", "a", 1, 9000, 999, true},  // cancelled
      {"r1", "sale_return", "2025-03-05", "C1", "a", 1, 300, 54},
      {"s3", "sale", "2025-02-10", "", "r", 3, 300, 0},
      {"v1", "sale", "2024-11-30", "C2", "x", 1, 100, 0},
      {"v2", "sale", "2024-12-20", "C2", "x", 1, 100, 0},
      {"v3", "sale", "2025-01-09", "C2", "x", 1, 100, 0},
      {"v4", "sale", "2025-01-29", "C2", "x", 1, 100, 0},
  };
  return bills;
}

// A shop database filled from shopBills() when built. Each test makes its own, so none sees
// another's changes.
struct BusinessShop {
  testing::Shop s;
  BusinessShop() {
    zlm::testing::writeOn(s.st, [&](sqlite::WriteTx& tx) {
      for (const char* p : {"P1", "C1", "C2"})
        tx.exec("INSERT INTO parties(id, name, mobile, created_at, updated_at) VALUES (?, ?, ?, 'x', 'x')", p,
                std::string("Party ") + p, std::string("9800000") + p);
      struct It {
        const char* id;
        bool stockable;
        const char* grp;
      };
      // Every item is stored with cost 0, so a cost can come only from purchases or opening stock.
      // The item "x" is not stockable, which makes it the service.
      for (const It& i : {It{"a", true, "Toys/Soft"}, It{"b", true, "Food"}, It{"d", true, "Toys"}, It{"r", true, ""},
                          It{"x", false, ""}})
        tx.exec(
            "INSERT INTO items(id, sector, name, grp, unit, price, stockable, cost, created_at, updated_at) "
            "VALUES (?, 'retail', ?, ?, 'PCS', 100, ?, 0, '2024-01-01T10:00:00', 'x')",
            i.id, std::string("Item ") + i.id, i.grp, i.stockable ? 1 : 0);
      // Three pieces at 50, just what s3 sells, so "r" ends at zero stock with a known cost.
      tx.exec("INSERT INTO opening_stock(item_id, qty, rate, date) VALUES ('r', 3, 50, '2024-06-01')");
      int no = 0;
      for (const ShopBill& b : shopBills()) {
        // "P1" gives a party id and the name "Party P1"; "~Quick Traders " gives a null id and the
        // typed name without its mark, trailing space included; an empty party gives neither.
        const bool onRecord = !b.party.empty() && b.party[0] != '~';
        // Stored in sg: -1 for both kinds of return, 1 otherwise.
        const int sign = b.vtype.ends_with("_return") ? -1 : 1;
        // Goods come in with a purchase and come back with a sale return; the other two types take
        // them out.
        const bool in = (b.vtype == "purchase" || b.vtype == "sale_return");
        // The signed change in stock: s1 gives -2, r1 gives +1 and pr1 gives -1. The service moves
        // none.
        const double stock = b.item == "x" ? 0 : (in ? b.qty : -b.qty);
        // Bill numbers run on through all types in one series, so no two bills share a number.
        tx.exec(
            "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
            " tax, round_off, total, paid, due, created_at, vtype, party_id, party_name, cancelled, sg)"
            " VALUES (?, 'B', ?, ?, 'retail', 'exclusive', 0, 0, 0, ?, ?, 0, ?, 0, 0, ?, ?, ?, ?, ?, ?)",
            b.id, ++no, b.date, b.taxable, b.tax, b.taxable + b.tax, b.date + " 10:00", b.vtype,
            onRecord ? std::optional<std::string>(b.party) : std::nullopt,
            onRecord ? "Party " + b.party : (b.party.empty() ? "" : b.party.substr(1)), b.cancelled ? "x" : "", sign);
        // The price is a whole-number division, 1000 / 10 = 100 for p1. The quantity is cast
        // first, so it must be at least 1: a smaller one would become 0 and divide by zero. A
        // cancelled bill keeps its line but moves no stock.
        tx.exec(
            "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax,"
            " amount, stock_qty) VALUES (?, 1, ?, ?, 'PCS', ?, ?, 0, 0, 0, ?, ?, ?, ?)",
            b.id, b.item, "Item " + b.item, b.qty, b.taxable / static_cast<int64_t>(b.qty), b.taxable, b.tax,
            b.taxable + b.tax, b.cancelled ? 0.0 : stock);
      }
      // Only these two bills have payments, each for its full total: 600 + 108 = 708, and 500.
      tx.exec("INSERT INTO sale_payments(sale_id, ln, mode, amount) VALUES ('s1', 1, 'upi', 708), ('s2', 1, 'cash', 500)");
    });
  }
  Insights report(const std::string& from, const std::string& to) {
    return zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return BusinessInsights(c, "retail", from, to, kToday); });
  }
};

TEST(BusinessReport, PeriodFiguresMatchTheBillsSummedAgain) {
  BusinessShop shop;
  // Both ends count, so going back 89 days makes a period of 90.
  const std::string from = AddDaysISO(kToday, -89);
  const Insights r = shop.report(from, kToday);
  EXPECT_EQ(r.From, "2024-12-16");
  EXPECT_EQ(r.PrevTo, "2024-12-15");
  // The previous period has the same 90 days and ends the day before this one starts.
  EXPECT_EQ(r.PrevFrom, "2024-09-17");

  // The figures summed again from the list of bills.
  auto within = [](const std::string& d, const std::string& a, const std::string& b) { return d >= a && d <= b; };
  InsightTotals now, prev;
  for (const ShopBill& b : shopBills()) {
    if (b.cancelled) continue;
    // Each round pairs a pointer to the totals with that period's bounds, so the sums land in now
    // or prev. The periods do not overlap, so a bill adds to one of them at most.
    for (auto [t, a, z] : {std::tuple{&now, r.From, r.To}, std::tuple{&prev, r.PrevFrom, r.PrevTo}}) {
      // ISO dates sort as text in the order of the calendar, so plain string comparison is enough.
      if (!within(b.date, a, z)) continue;
      const int64_t total = b.taxable + b.tax;
      // Only sales count as bills, and a sale without a party also goes to Walkin: s2 and s3, 500
      // + 300 = 800.
      if (b.vtype == "sale") t->Sales += total, ++t->Bills, t->Walkin += b.party.empty() ? total : 0;
      // A return is taken off sales and also shown by itself: r1 removes 300 + 54 = 354.
      if (b.vtype == "sale_return") t->Sales -= total, t->Returns += total;
      // Purchases are summed without tax, unlike sales.
      if (b.vtype == "purchase") t->Purchases += b.taxable;
      if (b.vtype == "purchase_return") t->Purchases -= b.taxable;
    }
  }
  EXPECT_EQ(r.Now.Sales, now.Sales);
  EXPECT_EQ(r.Now.Returns, now.Returns);
  EXPECT_EQ(r.Now.Bills, now.Bills);
  EXPECT_EQ(r.Now.Walkin, now.Walkin);
  EXPECT_EQ(r.Prev.Sales, prev.Sales);
  // Every purchase counts in both periods, with a party or without.
  EXPECT_EQ(r.Now.Purchases, now.Purchases);
  // Written out as well, so that a mistake shared by the loop and the report would still show.
  EXPECT_EQ(r.Now.Purchases, 1000 + 2000 - 100);
  EXPECT_EQ(r.Prev.Purchases, prev.Purchases);
  // Only p3; the cancelled p4 with its 300 stays out.
  EXPECT_EQ(r.Prev.Purchases, 400);
  EXPECT_EQ(r.Now.Customers, 2);  // C1 and C2
  EXPECT_EQ(r.Now.New, 1);        // C1; C2 came first in the previous period
  // C2, whose first bill v1 is dated 2024-11-30.
  EXPECT_EQ(r.Prev.New, 1);

  // Profit at the average purchase cost: "a" 3000 / 20 = 150, "r" 150 / 3 =
  // 50; "b" has no cost and adds nothing; the service "x" costs nothing.
  const int64_t profit = (600 - 2 * 150) - (300 - 150) + (300 - 3 * 50) + 3 * 100;
  // 300 - 150 + 150 + 300 = 600. The return gives back its margin of 150 and not its full 300.
  EXPECT_EQ(r.Now.Profit, profit);
  // The 500 of s2 is missing, because "b" has no cost: this is the turnover for which a profit is
  // known.
  EXPECT_EQ(r.Now.Taxable, 600 - 300 + 300 + 300);
  // v1 alone, a service sold for 100 at no cost.
  EXPECT_EQ(r.Prev.Profit, 100);

  EXPECT_EQ(r.Pay.at("upi"), 708);
  EXPECT_EQ(r.Pay.at("cash"), 500);
  // The first sale that stands; the purchase p3 is older but does not count.
  EXPECT_EQ(r.FirstBill, "2024-11-30");
  ASSERT_EQ(r.Months.size(), 12u);
  // Twelve months ending with the month of kToday, whatever the period asked for.
  EXPECT_EQ(r.Months.front().Month, "2024-04");
  EXPECT_EQ(r.Months.back().Month, "2025-03");
  EXPECT_EQ(r.Months.back().Sales, 708 + 500 - 354);
  // s1 and s2. The return lowers the month's sales but is no bill, and the cancelled s9 adds
  // nothing.
  EXPECT_EQ(r.Months.back().Bills, 2);
}

TEST(BusinessReport, ItemsStockSuppliersAndCustomers) {
  BusinessShop shop;
  const Insights r = shop.report(AddDaysISO(kToday, -89), kToday);
  // "d": 4 in stock, bought 120 days ago, not sold: dead at 100 a piece.
  ASSERT_EQ(r.Dead.size(), 1u);
  EXPECT_EQ(r.Dead[0].ID, "d");
  // Never sold, so the idle days run from its purchase on 2024-11-15.
  EXPECT_EQ(r.Dead[0].Idle, 120);
  EXPECT_EQ(r.Dead[0].Value, 400);
  // The typed name was stored with a trailing space, which the report trims.
  EXPECT_EQ(r.Dead[0].Supplier, "Quick Traders");
  EXPECT_EQ(r.DeadCount, 1);
  EXPECT_EQ(r.DeadValue, 400);
  // "r": out of stock after selling 3 in the last 90 days.
  ASSERT_EQ(r.Reorder.size(), 1u);
  // "b" is also out of stock, at -1 after a sale with no purchase, yet it is not listed.
  EXPECT_EQ(r.Reorder[0].ID, "r");
  EXPECT_EQ(r.Reorder[0].Cover, 0);
  // Stock value: "a" 10 + 10 - 1 - 2 + 1 = 18 at 150, "d" 4 at 100.
  EXPECT_EQ(r.StockValue, 18 * 150 + 4 * 100);
  // The service "x" is counted too.
  EXPECT_EQ(r.Items, 5);
  // "b" has no cost and is stockable.
  bool sawB = false;
  // The flag stays false when "b" is absent from the list, so the check below covers its presence
  // as well.
  for (const ItemPerf& p : r.Top)
    if (p.ID == "b") sawB = p.NoCost;
  EXPECT_TRUE(sawB);
  // Suppliers: P1 sold "a" (its main supplier: 10 bought against none from others).
  ASSERT_FALSE(r.Suppliers.empty());
  // The p: prefix marks a party on record.
  EXPECT_EQ(r.Suppliers[0].ID, "p:P1");
  // The 2000 of p2 has no party and is credited to no supplier.
  EXPECT_EQ(r.Suppliers[0].Bought, 1000 - 100);
  // All sales of "a" go to its main supplier, including pieces that came with p2.
  EXPECT_EQ(r.Suppliers[0].Sales, 708 - 354);
  // C2: 4 visits 20 days apart, away 45 days: at risk.
  ASSERT_EQ(r.AtRisk.size(), 1u);
  EXPECT_EQ(r.AtRisk[0].ID, "C2");
  EXPECT_EQ(r.AtRisk[0].Gap, 20);
  EXPECT_EQ(r.AtRisk[0].Away, 45);
  EXPECT_EQ(r.AtRisk[0].Name, "Party C2");
  EXPECT_TRUE(r.Lost.empty());
  // The group dimension cuts "Toys/Soft" at the slash.
  ASSERT_FALSE(r.Dims.empty());
  EXPECT_EQ(r.Dims[0].Key, "group");
  // "r" and "x" have no group and get no entry, though both were sold.
  ASSERT_EQ(r.Dims[0].Values.size(), 2u);
  EXPECT_EQ(r.Dims[0].Values[0].Value, "Food");  // the larger sales first
  EXPECT_EQ(r.Dims[0].Values[0].Sales, 500);
  EXPECT_EQ(r.Dims[0].Values[1].Value, "Toys");
  EXPECT_EQ(r.Dims[0].Values[1].Sales, 708 - 354);

  const core::Json j = InsightsJson(r);
  EXPECT_TRUE(j["falling"].is_null());
  EXPECT_EQ(j["months"].size(), 12u);
  EXPECT_EQ(j["dead"][0]["idle"], 120);
  // cover is written only when it is set, and "d" has no sales to reckon it from.
  EXPECT_FALSE(j["dead"][0].contains("cover"));
  EXPECT_EQ(j["deadDays"], 90);
}

TEST(BusinessReport, ShortPeriodsAndRefusals) {
  BusinessShop shop;
  const Insights one = shop.report("2025-03-02", "2025-03-02");
  // A period of one day is compared with the single day before it.
  EXPECT_EQ(one.PrevFrom, "2025-03-01");
  EXPECT_EQ(one.PrevTo, "2025-03-01");
  EXPECT_EQ(one.Now.Sales, 500);
  // s1 with its tax, 600 + 108.
  EXPECT_EQ(one.Prev.Sales, 708);
  // A period that ends before it starts is refused, not swapped round or treated as empty.
  EXPECT_THROW(shop.report("2025-03-02", "2025-03-01"), core::InvalidError);

  testing::Shop empty;
  const Insights r =
      zlm::testing::readOn(empty.st, [](sqlite::Conn& c) { return BusinessInsights(c, "retail", "2025-01-01", kToday, kToday); });
  EXPECT_EQ(r.FirstBill, "");
  EXPECT_EQ(r.Now.Sales, 0);
  // Months without bills are still listed, so the list keeps its length in an empty shop.
  EXPECT_EQ(r.Months.size(), 12u);
  EXPECT_EQ(r.Ahead.Days, 0);
  const core::Json j = InsightsJson(r);
  for (const char* k : {"top", "rising", "falling", "dead", "slow", "reorder", "suppliers", "dims", "topBuyers", "lost",
                        "atRisk"})
    EXPECT_TRUE(j[k].is_null()) << k;
  // Unlike the lists above, attrs stays an array when there is nothing in it.
  EXPECT_TRUE(j["attrs"].is_array());
}

// The whole answer of a small report: lists null when empty, "noCost" and
// "cover" only when set, the fixed day counts at the end.
TEST(BusinessReport, AnswerHoldsEveryMemberInOrder) {
  // Filled by hand with no database, so only the writing of the answer is tested.
  Insights r;
  r.From = "2025-03-01";
  r.To = "2025-03-31";
  r.PrevFrom = "2025-01-29";
  r.PrevTo = "2025-02-28";
  r.FirstBill = "2024-01-02";
  // Values go to the members by position: sales, returns, bills, customers, new, walkin, profit,
  // taxable, purchases. Reordering the members of the type would shift the figures without a
  // compile error wherever the types agree. Prev is left unset and must come out as zeros.
  r.Now = {1000, 50, 4, 3, 1, 200, 300, 900, 700};
  r.Pay = {{"cash", 600}, {"upi", 400}};
  r.Months = {{"2025-03", 1000, 4}};
  r.Ahead = {1100, 900, 1300, 1000, 90, 10, -5, true};
  // The last value sets noCost, which is then written; the falling item below has it false, and
  // there the member is left out.
  r.Top = {{"a", "Apple", "Food", "KG", 2.5, 500, 1, 200, 100, 7.25, true}};
  r.Falling = {{"b", "Ball", "Toys", "PCS", 1, 100, 3, 300, 20, 0, false}};
  r.Dead = {{"d", "Drum", "Toys", "PCS", 4, 800, "2024-10-01", "2024-09-01", 180, "Sun Traders", 3}};
  r.DeadCount = 1;
  r.DeadValue = 800;
  // A cover of 0 is left out, while the empty dates and the supplier are still written as empty
  // text.
  r.Slow = {{"s", "Slate", "", "PCS", 1, 10, "", "", 0, "", 0}};
  r.Reorder = {{"a", "Apple", "KG", 1.5, 0.25, 6, 6.0, 40, 240, "Sun Traders", 7.5}};
  r.Suppliers = {{"p:1", "Sun Traders", 2, 3.5, 600, 300, 200, 1000, 10, 400, 800}};
  r.Dims = {{"group", {{"Food", 2.5, 500, 200, 1}}}};
  r.Attrs = core::Json::array();
  r.TopBuyers = {{"c1", "Kiran", "98", 3, 900, "2024-05-01", "2025-03-20", 11, 30, 400, 2}};
  // Lost and AtRisk stay empty although this count is 2: the counts are written as given, not
  // taken from the lists.
  r.LostCount = 2;
  r.LostYear = 1;
  r.LostSpent = 5000;
  r.StockValue = 12345;
  r.Items = 9;
  // Compared as one string, so the order of members matters, and so does the number type: a
  // quantity prints as 1.0 where an amount prints as 1000. The four day counts at the end are set
  // nowhere above; the writer adds them itself.
  EXPECT_EQ(
      InsightsJson(r).dump(),
      R"({"from":"2025-03-01","to":"2025-03-31","prevFrom":"2025-01-29","prevTo":"2025-02-28","firstBill":"2024-01-02",)"
      R"("now":{"sales":1000,"returns":50,"bills":4,"customers":3,"new":1,"walkin":200,"profit":300,"taxable":900,)"
      R"("purchases":700},"prev":{"sales":0,"returns":0,"bills":0,"customers":0,"new":0,"walkin":0,"profit":0,)"
      R"("taxable":0,"purchases":0},"pay":{"cash":600,"upi":400},"months":[{"month":"2025-03","sales":1000,"bills":4}],)"
      R"("forecast":{"next":1100,"low":900,"high":1300,"last":1000,"days":90,"trendPct":10,"seasonPct":-5,)"
      R"("season":true},"top":[{"id":"a","name":"Apple","group":"Food","unit":"KG","qty":2.5,"sales":500,)"
      R"("prevQty":1.0,"prevSales":200,"profit":100,"stock":7.25,"noCost":true}],"rising":null,)"
      R"("falling":[{"id":"b","name":"Ball","group":"Toys","unit":"PCS","qty":1.0,"sales":100,"prevQty":3.0,)"
      R"("prevSales":300,"profit":20,"stock":0.0}],"dead":[{"id":"d","name":"Drum","group":"Toys","unit":"PCS",)"
      R"("stock":4.0,"value":800,"lastSale":"2024-10-01","lastIn":"2024-09-01","idle":180,"supplier":"Sun Traders",)"
      R"("cover":3}],"deadCount":1,"deadValue":800,"slow":[{"id":"s","name":"Slate","group":"","unit":"PCS",)"
      R"("stock":1.0,"value":10,"lastSale":"","lastIn":"","idle":0,"supplier":""}],"reorder":[{"id":"a",)"
      R"("name":"Apple","unit":"KG","stock":1.5,"perDay":0.25,"cover":6,"order":6.0,"rate":40,"value":240,)"
      R"("supplier":"Sun Traders","sold30":7.5}],"suppliers":[{"id":"p:1","name":"Sun Traders","items":2,"qty":3.5,)"
      R"("sales":600,"prevSales":300,"profit":200,"bought":1000,"boughtQty":10.0,"stockValue":400,"deadValue":800}],)"
      R"("dims":[{"key":"group","values":[{"value":"Food","qty":2.5,"sales":500,"prevSales":200,"items":1}]}],)"
      R"("attrs":[],"topBuyers":[{"id":"c1","name":"Kiran","mobile":"98","visits":3,"spent":900,"first":"2024-05-01",)"
      R"("last":"2025-03-20","away":11,"gap":30,"nowSpent":400,"nowVisits":2}],"lost":null,"atRisk":null,)"
      R"("lostCount":2,"lostYear":1,"lostSpent":5000,"stockValue":12345,"items":9,"deadDays":90,"leadDays":15,)"
      R"("coverDays":30,"lostDays":180})");
}

}  // namespace
}  // namespace zlm::profit
