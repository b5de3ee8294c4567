// The cost book: each sold line's cost and its trail, checked on small shops
// and, over random histories, against a replay kept here in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "profit/profit.h"
#include "profit_shop.h"

namespace zlm::profit {
namespace {

using testing::Bill;
using testing::Line;
using testing::Shop;

// Costs the whole shop from scratch on a read connection, so a second call after another bill
// gives a new book. Tests of reuse go through CostCache instead.
CostBook bookOf(Shop& s) {
  return zlm::testing::readOn(s.st, [](sqlite::Conn& c) { return BuildCosts(c); });
}

// A line of a book, with the texts its views point into.
struct HeldLine : ProfitLine {
  // Shares ownership of the book's texts. Most tests call lineOf(bookOf(s), ...) on a temporary
  // book, and without this pointer the line's text views would dangle once that statement ends.
  std::shared_ptr<const void> texts;
};

// Returns the first line of the sale, so a test whose bill has two lines reads the book by index
// instead.
HeldLine lineOf(const CostBook& b, const std::string& saleID) {
  for (const ProfitLine& l : b)
    if (l.SaleID == saleID) return {l, b.texts()};
  // Throwing fails the running test with the sale's name in the message, where an empty line would
  // give misleading comparisons.
  throw std::runtime_error("no line of " + saleID);
}

// The third value is the change in stock: out("a", 4, 1000) bills 4 pieces, moves stock by -4 and
// is worth 1000 for the whole line, not a piece. A line that moves no stock is written out by hand
// with 0 there.
Line out(const std::string& item, double q, int64_t taxable = 0) { return {item, q, -q, taxable}; }
Line in(const std::string& item, double q, int64_t taxable) { return {item, q, q, taxable}; }

TEST(CostBook, EmptyCompanyHasAKeyAndAnEmptyBook) {
  Shop s;
  const std::string key = zlm::testing::readOn(s.st, [](sqlite::Conn& c) { return CostKey(c); });
  EXPECT_FALSE(key.empty());
  EXPECT_TRUE(bookOf(s).empty());
}

TEST(CostBook, OpeningStockThenFifo) {
  Shop s;
  s.item("a", true);
  // The opening rate is per piece, unlike a bill line's amount: the 4 sold cost 4 x 100 = 400,
  // which leaves 600 of the 1000.
  s.opening("a", 10, 100, "2024-04-01");
  s.bill({"s1", "sale", "2024-04-02", {out("a", 4, 1000)}});
  const HeldLine l = lineOf(bookOf(s), "s1");
  EXPECT_EQ(l.Cost, 400);
  EXPECT_EQ(l.Profit, 600);
  ASSERT_EQ(l.Parts.size(), 1u);
  EXPECT_EQ(l.Parts[0].How, "fifo");
  EXPECT_EQ(l.Parts[0].Type, "opening");
  EXPECT_EQ(l.Parts[0].Date, "2024-04-01");
  EXPECT_EQ(l.Parts[0].Qty, 4);
}

TEST(CostBook, ShortSaleTakesFromTheNextPurchase) {
  Shop s;
  s.item("a", true);
  // Nothing is in stock yet, so all 5 pieces wait. The purchase of 10 for 1000 first gives them 5
  // at 100, then keeps 5 worth 500 for s2, which empties the stock.
  s.bill({"s1", "sale", "2024-04-02", {out("a", 5, 900)}});
  s.bill({"p1", "purchase", "2024-04-03", {in("a", 10, 1000)}});
  s.bill({"s2", "sale", "2024-04-04", {out("a", 5, 900)}});
  CostBook b = bookOf(s);
  const HeldLine first = lineOf(b, "s1");
  EXPECT_EQ(first.Cost, 500);
  ASSERT_EQ(first.Parts.size(), 1u);
  EXPECT_EQ(first.Parts[0].How, "later");
  EXPECT_EQ(first.Parts[0].ID, "p1");
  EXPECT_EQ(lineOf(b, "s2").Cost, 500);  // what the purchase kept
  EXPECT_EQ(b.Closing, 0);
}

TEST(CostBook, StockNeverFoundIsEstimatedOrUnknown) {
  // An item cost of 120 prices the 5 missing pieces at 600, marked as an estimate. A cost of 0
  // means none is known.
  for (int64_t cost : {120, 0}) {
    Shop s;
    s.item("a", true, cost);
    s.bill({"s1", "sale", "2024-04-02", {out("a", 5, 1000)}});
    const HeldLine l = lineOf(bookOf(s), "s1");
    if (cost > 0) {
      EXPECT_EQ(l.Cost, 600);
      EXPECT_TRUE(l.Est);
      ASSERT_EQ(l.Parts.size(), 1u);
      EXPECT_EQ(l.Parts[0].How, "item");
      EXPECT_EQ(l.Profit, 400);
    } else {
      // With no cost known the line reports a profit of 0, not the full 1000 of the sale, and
      // NoCost tells this zero from a real one.
      EXPECT_TRUE(l.NoCost);
      EXPECT_EQ(l.Profit, 0);
      EXPECT_EQ(l.Cost, 0);
    }
  }
}

TEST(CostBook, UnknownOpeningRateTakesTheLastPurchaseRate) {
  Shop s;
  s.item("a", true, 50);
  // A rate of 0 stands for unknown. The later purchase supplies 1000 / 4 = 250, so 2 pieces cost
  // 500; the item's own cost of 50 would have given 100. The result is still an estimate, because
  // the opening stock itself never had a rate.
  s.opening("a", 5, 0, "2024-04-01");
  s.bill({"s1", "sale", "2024-04-02", {out("a", 2, 1000)}});
  s.bill({"p1", "purchase", "2024-04-03", {in("a", 4, 1000)}});  // 250 a piece
  const HeldLine l = lineOf(bookOf(s), "s1");
  EXPECT_EQ(l.Cost, 500);
  EXPECT_TRUE(l.Est);
  EXPECT_FALSE(l.NoCost);
}

TEST(CostBook, SerialsGoOutAndComeBackAtTheirCost) {
  Shop s;
  s.item("c", true);
  // Two serials share 2000, so A and B carry 1000 each.
  s.bill({"p1", "purchase", "2024-04-01", {{"c", 2, 2, 2000, "", "A, B"}}});
  s.bill({"s1", "sale", "2024-04-02", {{"c", 1, -1, 1500, "", "B"}}});
  s.bill({"r1", "sale_return", "2024-04-03", {{"c", 1, 1, 1500, "", "B"}}});
  s.bill({"s2", "sale", "2024-04-04", {{"c", 1, -1, 1500, "", "B"}}});
  CostBook b = bookOf(s);
  const HeldLine sold = lineOf(b, "s1");
  EXPECT_EQ(sold.Cost, 1000);
  ASSERT_EQ(sold.Parts.size(), 1u);
  EXPECT_EQ(sold.Parts[0].How, "serial");
  const HeldLine back = lineOf(b, "r1");
  // A return's line has its signs turned round: cost -1000, sales -1500, so profit is -1500 -
  // (-1000) = -500. Summing lines then cancels the sale that came back.
  EXPECT_EQ(back.Cost, -1000);
  EXPECT_EQ(back.Qty, -1);
  EXPECT_EQ(back.Sales, -1500);
  EXPECT_EQ(back.Profit, -500);
  ASSERT_EQ(back.Parts.size(), 1u);
  EXPECT_EQ(back.Parts[0].How, "return");
  EXPECT_EQ(lineOf(b, "s2").Parts[0].Type, "sale_return");  // B came back in a lot of its own
  EXPECT_EQ(b.Closing, 1000);                                // A
}

TEST(CostBook, ReturnNamingASaleTakesItsAverage) {
  Shop s;
  s.item("a", true);
  s.bill({"p1", "purchase", "2024-04-01", {in("a", 5, 500)}});
  s.bill({"s1", "sale", "2024-04-02", {out("a", 5, 900)}});
  s.bill({"p2", "purchase", "2024-04-03", {in("a", 5, 1000)}});
  // This sale draws on p2 at 1000 / 5 = 200 a piece, so the last sale rate differs from the 100 a
  // piece of s1. The return of 2 must cost -200; by the last rate it would be -400.
  s.bill({"s2", "sale", "2024-04-04", {out("a", 1, 300)}});  // last sale rate 200
  s.bill({"r1", "sale_return", "2024-04-05", {in("a", 2, 360)}, "s1"});
  EXPECT_EQ(lineOf(bookOf(s), "r1").Cost, -200);
}

TEST(CostBook, PurchaseReturnTakesFromItsPurchaseFirst) {
  Shop s;
  s.item("a", true);
  s.bill({"p1", "purchase", "2024-04-01", {in("a", 5, 500)}});
  s.bill({"p2", "purchase", "2024-04-02", {in("a", 5, 1500)}});
  // The return names p2 and takes 2 of its pieces at 300, though p1 is older. That leaves 5 for
  // 500 and 3 for 900, which the sale of 8 uses up. Taken oldest first, the return would have left
  // 1800 instead of 1400.
  s.bill({"x1", "purchase_return", "2024-04-03", {out("a", 2, 600)}, "p2"});
  s.bill({"s1", "sale", "2024-04-04", {out("a", 8, 2000)}});
  EXPECT_EQ(lineOf(bookOf(s), "s1").Cost, 500 + 900);
}

TEST(CostBook, BarcodeCountsOnlyWithTwoCodes) {
  for (bool twoCodes : {false, true}) {
    Shop s;
    s.item("a", true);
    Line first = in("a", 5, 500), second = in("a", 5, 1000);
    first.barcode = "X";
    // With the same code on both purchases the barcode tells nothing apart, and the sale takes the
    // older lot at 100 a piece. With X and Y the sale's Y picks the second lot at 200.
    second.barcode = twoCodes ? "Y" : "X";
    s.bill({"p1", "purchase", "2024-04-01", {first}});
    s.bill({"p2", "purchase", "2024-04-02", {second}});
    Line sale = out("a", 1, 300);
    sale.barcode = second.barcode;
    s.bill({"s1", "sale", "2024-04-03", {sale}});
    const HeldLine l = lineOf(bookOf(s), "s1");
    EXPECT_EQ(l.Cost, twoCodes ? 200 : 100);
    EXPECT_EQ(l.Parts[0].How, twoCodes ? "barcode" : "fifo");
  }
}

TEST(CostBook, SaleFromAChallanCarriesItsCost) {
  Shop s;
  s.item("a", true);
  s.bill({"p1", "purchase", "2024-04-01", {in("a", 3, 300)}});
  s.bill({"c1", "sale_challan", "2024-04-02", {out("a", 3)}});
  // The stock change is 0 because the challan has already taken the 3 pieces out. A second
  // stock-out here would leave the sale waiting for goods; the link in src is what leads to the
  // cost of 300.
  Line sold{"a", 3, 0, 600};
  sold.src = "c1";
  s.bill({"s1", "sale", "2024-04-03", {sold}});
  const HeldLine l = lineOf(bookOf(s), "s1");
  EXPECT_EQ(l.Cost, 300);
  ASSERT_EQ(l.Parts.size(), 1u);
  EXPECT_EQ(l.Parts[0].How, "challan");
  EXPECT_EQ(l.Parts[0].ID, "c1");
}

TEST(CostBook, ServicesCostNothingExceptInARestaurant) {
  for (const char* sector : {"retail", "restaurant"}) {
    Shop s;
    // The false makes this an item without stock, and it has no cost set either. Whether that
    // means a cost of zero or an unknown cost depends on the bill's sector.
    s.item("svc", false);
    Bill b{"s1", "sale", "2024-04-01", {{"svc", 2, 0, 500}}};
    b.sector = sector;
    s.bill(b);
    const HeldLine l = lineOf(bookOf(s), "s1");
    if (std::string(sector) == "restaurant") {
      // In a restaurant the same line counts as missing its cost, where retail takes the whole 500
      // as profit.
      EXPECT_TRUE(l.NoCost);
    } else {
      EXPECT_EQ(l.Profit, 500);
      ASSERT_EQ(l.Parts.size(), 1u);
      EXPECT_EQ(l.Parts[0].How, "service");
    }
  }
}

TEST(CostBook, ALineWithoutStockCostsItsFreePiecesToo) {
  struct Case {
    double qty, free;
    int64_t cost;  // the item's cost of 50 a piece, free pieces included
  };
  // The last case checks rounding: 0.75 pieces at 50 make 37.5, which goes up to 38. These
  // fractions are exact in binary, so the quantities below can be compared with ==.
  for (const Case& c : {Case{2, 0, 100}, Case{2, 1, 150}, Case{0.5, 0.25, 38}}) {
    Shop s;
    s.item("svc", false, 50);
    Line l{"svc", c.qty, 0, 500};
    l.free = c.free;
    s.bill({"s1", "sale", "2024-04-01", {l}});
    const HeldLine got = lineOf(bookOf(s), "s1");
    EXPECT_EQ(got.Cost, c.cost) << c.qty << " + " << c.free;
    ASSERT_EQ(got.Parts.size(), 1u);
    EXPECT_EQ(got.Parts[0].How, "item");
    EXPECT_EQ(got.Parts[0].Qty, c.qty + c.free);
    EXPECT_EQ(got.Qty, c.qty);  // the line's own quantity, without the free pieces
  }
}

TEST(CostBook, ABillEnteredLateTakesItsPlaceByItsDate) {
  Shop s;
  s.item("a", true);
  s.item("b", true);
  // Two items on one bill check that each is costed from its own lots: a at 500 / 5 = 100 and b at
  // 300 / 2 = 150. What stays at the end is one piece of b, the closing 150.
  s.bill({"s1", "sale", "2024-04-05", {out("a", 2, 900), out("b", 1, 400)}});
  s.bill({"p1", "purchase", "2024-04-01", {in("a", 5, 500), in("b", 2, 300)}});  // entered after the sale
  s.bill({"s2", "sale", "2024-04-06", {out("a", 3, 900)}});
  const CostBook b = bookOf(s);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].SaleID, "s1");
  for (const ProfitLine& l : b) {
    ASSERT_EQ(l.Parts.size(), 1u) << l.SaleID;
    EXPECT_EQ(l.Parts[0].How, "fifo") << l.SaleID;  // the stock was there by the sale's date
    EXPECT_EQ(l.Parts[0].ID, "p1");
  }
  EXPECT_EQ(b[0].Cost, 200);
  EXPECT_EQ(b[1].Cost, 150);
  EXPECT_EQ(b[2].Cost, 300);
  EXPECT_EQ(b.Closing, 150);
}

TEST(CostBook, LinesStoredUnderAnyRowAreCostedAlike) {
  // One row number lies far above the others, the other below zero, so the second line of the bill
  // would sort before the first if rows gave the order.
  for (const int64_t row : {int64_t{1000000000}, int64_t{-5}}) {
    Shop s;
    s.item("a", true);
    s.item("b", true);
    s.opening("a", 4, 100, "2024-04-01");
    s.bill({"p1", "purchase", "2024-04-02", {in("a", 2, 500), in("b", 3, 600)}});
    s.bill({"s1", "sale", "2024-04-03", {out("a", 5, 2000), out("b", 2, 900)}});
    const CostBook before = bookOf(s);
    zlm::testing::writeOn(s.st, [&](sqlite::WriteTx& tx) {
      // Moves the stored row directly and leaves the bill's own line number ln as it was; the
      // costs and the order of lines must not notice.
      tx.exec("UPDATE sale_lines SET rowid = ? WHERE sale_id = 's1' AND ln = 2", row);
    });
    const CostBook after = bookOf(s);
    ASSERT_EQ(after.size(), 2u) << row;
    ASSERT_EQ(before.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(after[i].ItemID, before[i].ItemID) << row;
      EXPECT_EQ(after[i].Cost, before[i].Cost) << row;
      EXPECT_EQ(after[i].Parts.size(), before[i].Parts.size()) << row;
    }
    // Item a sells 5: 4 from the opening at 100, then 1 of the 2 bought for 500.
    EXPECT_EQ(after[0].Cost, 400 + 250);  // the opening stock, then half the purchase
    EXPECT_EQ(after[1].Cost, 400);
  }
}

TEST(CostBook, AmountOnlyBillsAndCancelledBills) {
  Shop s;
  s.item("a", true);
  s.opening("a", 10, 100, "2024-04-01");
  Bill amount{"s1", "sale", "2024-04-02", {out("a", 4, 1000)}};
  // An amount-only bill keeps its line in the book, but with no quantity, no cost and no trail, so
  // its whole amount is profit.
  amount.amountOnly = true;
  s.bill(amount);
  Bill gone{"s2", "sale", "2024-04-02", {out("a", 4, 1000)}};
  gone.cancelled = "2024-04-02 10:00";
  s.bill(gone);
  // Sells exactly the opening 10 pieces. Had the amount-only or the cancelled bill taken its 4,
  // this sale would run short and not cost a plain 10 x 100.
  s.bill({"s3", "sale", "2024-04-03", {out("a", 10, 2000)}});
  CostBook b = bookOf(s);
  // The cancelled bill has no line at all, hence two lines from three bills.
  ASSERT_EQ(b.size(), 2u);
  const HeldLine l = lineOf(b, "s1");
  EXPECT_EQ(l.Qty, 0);
  EXPECT_EQ(l.Cost, 0);
  EXPECT_TRUE(l.Parts.empty());
  EXPECT_EQ(l.Profit, 1000);
  EXPECT_EQ(lineOf(b, "s3").Cost, 1000);  // nothing went to the others
}

TEST(CostBook, BillsNameTheirPartyAsItStandsNow) {
  Shop s;
  s.item("a", true);
  zlm::testing::writeOn(s.st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO parties(id, name, mobile, created_at, updated_at) VALUES ('p1', 'Ravi Traders', '98111', 'x', "
        "'x'), ('p2', '', '', 'x', 'x')");
  });
  Bill bought{"pu1", "purchase", "2024-04-01", {in("a", 10, 500)}};
  bought.party = "Ravi (old name)";
  s.bill(bought);
  struct Case {
    const char* sale;
    const char* partyID;  // empty: a bill without a party record
    const char* billName;
    const char* billMobile;
    const char* wantParty;
    const char* wantMobile;
  };
  const Case cases[] = {
      {"s1", "p1", "Ravi (old name)", "90000", "Ravi Traders", "98111"},  // the party's own name and mobile
      {"s2", "p2", "Meena", "97000", "Meena", "97000"},                   // the party keeps none: the bill's
      {"s3", "", "Cash", "", "Cash", ""},
  };
  for (const Case& c : cases) {
    Bill b{c.sale, "sale", "2024-04-02", {out("a", 1, 100)}};
    b.party = c.billName;
    s.bill(b);
    zlm::testing::writeOn(s.st, [&](sqlite::WriteTx& tx) {
      // NULLIF turns the empty id of the third case into NULL, a bill linked to no party; the book
      // must give it back as an empty PartyID.
      tx.exec("UPDATE sales SET party_id = NULLIF(?, ''), party_mobile = ? WHERE id = ?", std::string(c.partyID),
              std::string(c.billMobile), std::string(c.sale));
    });
  }
  // Purchases sit in the same table as sales. Linking this one lets the trail's supplier name come
  // from the party record and not from the old name on the bill.
  zlm::testing::writeOn(s.st,
                        [](sqlite::WriteTx& tx) { tx.exec("UPDATE sales SET party_id = 'p1' WHERE id = 'pu1'"); });
  const CostBook b = bookOf(s);
  for (const Case& c : cases) {
    const HeldLine l = lineOf(b, c.sale);
    EXPECT_EQ(l.PartyID, c.partyID) << c.sale;
    EXPECT_EQ(l.Party, c.wantParty) << c.sale;
    EXPECT_EQ(l.Mobile, c.wantMobile) << c.sale;
    ASSERT_EQ(l.Parts.size(), 1u) << c.sale;
    EXPECT_EQ(l.Parts[0].Party, "Ravi Traders") << "the lot names its supplier as it stands now";
  }
}

TEST(CostBook, EachLineKeepsItsOwnNameUnitAndItsItemsGroup) {
  Shop s;
  s.item("a", true, 0, "Tea");
  s.item("b", true, 0, "Tea");
  s.opening("a", 100, 100, "2024-04-01");
  s.opening("b", 100, 100, "2024-04-01");
  struct Case {
    const char* sale;
    const char* item;
    const char* name;
    const char* unit;
  };
  // An item's lines mostly name it alike; a line renamed or sold by another
  // unit keeps its own, and the next line its own again.
  const Case cases[] = {
      {"s1", "a", "Item a", "PCS"},  {"s2", "a", "Item a", "PCS"}, {"s3", "a", "Tea 1kg", "PCS"},
      {"s4", "a", "Tea 1kg", "BOX"}, {"s5", "b", "Item a", "PCS"}, {"s6", "a", "Item a", "PCS"},
      {"s7", "a", "Item a", "KG"},   {"s8", "a", "Item a", "PCS"},
  };
  for (const Case& c : cases) {
    s.bill({c.sale, "sale", "2024-04-02", {out(c.item, 1, 300)}});
    zlm::testing::writeOn(s.st, [&](sqlite::WriteTx& tx) {
      tx.exec("UPDATE sale_lines SET name = ?, unit = ? WHERE sale_id = ?", std::string(c.name), std::string(c.unit),
              std::string(c.sale));
    });
  }
  // The label in how is printed with each failure, to tell the two ways of building the book
  // apart.
  auto check = [&](const CostBook& b, const char* group, const std::string& how) {
    for (const Case& c : cases) {
      const HeldLine l = lineOf(b, c.sale);
      EXPECT_EQ(l.ItemID, c.item) << how << " " << c.sale;
      EXPECT_EQ(l.Item, c.name) << how << " " << c.sale;
      EXPECT_EQ(l.Unit, c.unit) << how << " " << c.sale;
      EXPECT_EQ(l.Group, group) << how << " " << c.sale;
    }
  };
  // Read whole, and read in parts of a line each (the same names kept apart).
  check(bookOf(s), "Tea", "whole");
  std::size_t parts = 0;
  check(zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return BuildCostsSplitForTest(c, 4, 1, parts); }), "Tea",
        "in parts");
  // Makes sure the read really was split; with one part the check above would only repeat the
  // whole read.
  EXPECT_GT(parts, 1u);
  // The item's group as it stands now, in a book that follows the change.
  CostCache cache;
  // Fills the cache before the group changes, so the next call has an old book to replace and a
  // stale one would show.
  zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return cache.Costs(c); });
  zlm::testing::writeOn(s.st, [](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET grp = 'Leaf' WHERE id = 'a'"); });
  auto after = zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return cache.Costs(c); });
  // Only item a moves to Leaf. The line of b stays in Tea, though it is named "Item a", so the
  // group must follow the item's id and not the name.
  for (const Case& c : cases) EXPECT_EQ(lineOf(*after, c.sale).Group, c.item == std::string("a") ? "Leaf" : "Tea");
}

TEST(CostBook, CacheBuildsAgainOnlyAfterAChange) {
  Shop s;
  s.item("a", true);
  s.opening("a", 10, 100, "2024-04-01");
  s.bill({"s1", "sale", "2024-04-02", {out("a", 4, 1000)}});
  CostCache cache;
  auto first = zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return cache.Costs(c); });
  auto again = zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return cache.Costs(c); });
  // The same pointer, not merely equal content, shows that nothing was built again.
  EXPECT_EQ(first.get(), again.get());
  s.bill({"s2", "sale", "2024-04-03", {out("a", 1, 300)}});
  auto after = zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return cache.Costs(c); });
  // The first book is still held here, so the new one cannot happen to reuse its address.
  EXPECT_NE(first.get(), after.get());
  EXPECT_EQ(after->size(), 2u);
  EXPECT_EQ(first->size(), 1u);  // a caller's old book stays as it was
}

// ---- The replay kept in the test: whole pieces, lots as (pieces, paise).

struct MLot {
  // The id is empty for opening stock, so a return that names a purchase cannot match it.
  std::string id, typ;
  std::string batch;
  std::set<std::string> serials;
  int64_t pieces = 0;
  // The worth of the pieces still in the lot, kept as a total and not as a rate, so that rounding
  // never loses a paisa.
  int64_t value = 0;
};

// One stock-out, or one sale return with a negative cost and a qty of 0. While waiting is above 0
// the cost is partial and grows as later lots arrive.
struct MOut {
  int64_t cost = 0;
  int64_t qty = 0;
  int64_t waiting = 0;
};

struct MItem {
  std::vector<MLot> lots;
  std::vector<std::pair<std::size_t, int64_t>> waits;  // out index, pieces still owed
  // Cost per piece of the last sale that was fully covered when it was made; -1 means there is
  // none yet, since 0 could be a real rate.
  double lastOut = -1;
  // Serial to the cost it last went out at, which a return of that serial brings back.
  std::map<std::string, int64_t> sentAt;
};

struct Model {
  std::map<std::string, MItem> items;
  // Other members refer to these by index, because push_back may move the elements and would break
  // pointers.
  std::vector<MOut> outs;
  std::map<std::string, std::vector<std::size_t>> outsOf;  // voucher and item -> outs
  // What is stored is an index into outs, not an amount: a line that still waits has no final cost
  // until later purchases arrive.
  std::map<std::string, int64_t> costOf;                    // sold line key -> cost
  int64_t openings = 0, purchases = 0;

  // Takes n pieces and their part of the value; the last pieces take whatever is left, so the
  // parts add up exactly. A lot of 3 worth 100 gives 33, then 34 (half of 67, rounded up), then
  // 33. Callers never ask for more than the lot holds, or pieces would go negative.
  int64_t share(MLot& lot, int64_t n) {
    const int64_t v = n >= lot.pieces ? lot.value
                                      : std::llround(static_cast<double>(lot.value) * static_cast<double>(n) /
                                                     static_cast<double>(lot.pieces));
    lot.pieces -= n;
    lot.value -= v;
    return v;
  }

  // Waiting stock-outs are served first, oldest first, and only the rest becomes a lot. A lot of
  // 10 worth 1000 meeting a wait of 5 adds 500 to that earlier line and keeps 5 worth 500.
  void bringIn(MItem& it, MLot lot) {
    while (!it.waits.empty() && lot.pieces > 0) {
      auto& [o, owed] = it.waits.front();
      const int64_t n = std::min(owed, lot.pieces);
      outs[o].cost += share(lot, n);
      outs[o].waiting -= n;
      owed -= n;
      // The erase ends the life of o and owed, which refer into the front element, so it has to
      // come last in the round.
      if (owed == 0) it.waits.erase(it.waits.begin());
    }
    if (lot.pieces > 0) it.lots.push_back(std::move(lot));
  }

  // Takes pieces by named serial first, then from the wanted batch, then from the named bill, then
  // from any lot in order of arrival. What is still missing is put in waits. Returns the index of
  // the new entry in outs.
  std::size_t takeOut(MItem& it, int64_t n, const std::vector<std::string>& serials, const std::string& batch,
                      const std::string& bill, std::map<std::string, int64_t>* serialCosts) {
    // The full quantity is recorded before n starts counting down, since averageOf later divides
    // by it.
    outs.push_back({0, n, 0});
    const std::size_t o = outs.size() - 1;
    for (const std::string& s : serials) {
      if (n == 0) break;
      for (MLot& lot : it.lots) {
        // The pieces are tested first, so an emptied lot does not give up a serial. A serial found
        // nowhere leaves n as it is, and its piece is taken by the passes below.
        if (lot.pieces > 0 && lot.serials.erase(s)) {
          const int64_t v = share(lot, 1);
          outs[o].cost += v;
          if (serialCosts) (*serialCosts)[s] = v;
          --n;
          break;
        }
      }
    }
    // Shares n with the function, so each pass goes on with what the one before left over and does
    // nothing once n is 0.
    auto pass = [&](auto fits) {
      for (MLot& lot : it.lots) {
        if (n == 0) break;
        if (lot.pieces == 0 || !fits(lot)) continue;
        const int64_t k = std::min(n, lot.pieces);
        outs[o].cost += share(lot, k);
        n -= k;
      }
    };
    if (!batch.empty()) pass([&](const MLot& l) { return l.batch == batch; });
    if (!bill.empty()) pass([&](const MLot& l) { return l.id == bill; });
    pass([](const MLot&) { return true; });
    // Emptied lots are removed after all passes, because erasing inside them would upset the loops
    // over lots.
    std::erase_if(it.lots, [](const MLot& l) { return l.pieces == 0; });
    if (n > 0) {
      outs[o].waiting = n;
      it.waits.push_back({o, n});
    }
    return o;
  }

  // Gives the unrounded cost per piece of a voucher's item. It fails when nothing went out under
  // the key or when some of it still waits, as a partial cost would make the average too low.
  bool averageOf(const std::string& key, double& rate) {
    auto f = outsOf.find(key);
    if (f == outsOf.end()) return false;
    int64_t q = 0, v = 0;
    for (std::size_t o : f->second) {
      if (outs[o].waiting > 0) return false;
      q += outs[o].qty;
      v += outs[o].cost;
    }
    if (q <= 0) return false;
    rate = static_cast<double>(v) / static_cast<double>(q);
    return true;
  }
};

// A random history of one shop: three items (plain, batches, serials),
// opening stock, purchases, purchase returns, sales with free pieces, sale
// returns, stock audits, challans made into sales, and cancelled vouchers.
// Every stock-in has a known cost, and a last purchase of every item settles
// whatever still waits, so every line's cost is known.
struct History {
  Shop shop;
  Model m;
  // One id for each uncancelled sale, sale return and billed challan, so its size is the number of
  // lines the book must have.
  std::vector<std::string> soldKeys;
  bool conserving = true;  // only vouchers whose stock-outs are all in the book

  // Writes the same stock to the shop and to the model, so both start alike; 6 pieces at 70 enter
  // the model as one lot worth 420.
  void opening(const std::string& item, int64_t pieces, int64_t rate, const std::string& batch,
               const std::vector<std::string>& serials) {
    std::string joined;
    for (const auto& s : serials) joined += (joined.empty() ? "" : ", ") + s;
    shop.opening(item, static_cast<double>(pieces), rate, "2024-04-01", batch, joined);
    m.openings += pieces * rate;
    m.bringIn(m.items[item], {"", "opening", batch, {serials.begin(), serials.end()}, pieces, pieces * rate});
  }
};

std::string joinSerials(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Writes each random voucher to the shop and replays it in the model, then compares the book line
// by line. The model works in order of entry, which holds only because the dates made here never
// go back.
void runHistory(uint32_t seed, bool conserving) {
  // The seed repeats a failing history, though another standard library may map the same random
  // bits to other picks.
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  History h;
  h.conserving = conserving;
  Model& m = h.m;
  for (const char* id : {"a", "b", "c"}) h.shop.item(id, true);
  const std::vector<std::string> kBatches{"B1", "B2"};
  int serialNo = 0;
  std::set<std::string> serialsIn;  // the generator's view of serials in stock
  h.opening("a", 6, 70, "", {});
  h.opening("b", 4, 55, "B1", {});
  // Braces evaluate from left to right, so these are S1 and S2, as the next line expects.
  h.opening("c", 2, 400, "", {"S" + std::to_string(++serialNo), "S" + std::to_string(++serialNo)});
  serialsIn = {"S1", "S2"};

  struct Sold {
    std::string id, item;
    int64_t pieces;
    std::vector<std::string> serials;
  };
  std::vector<Sold> sales;
  std::vector<std::pair<std::string, std::string>> purchases;  // id, item
  std::vector<std::pair<std::string, std::string>> challans;   // id, item (not yet billed)
  std::map<std::string, int64_t> challanPieces;
  int n = 0;
  int day = 2;
  // The day moves on about one time in three and stops at the 28th, so many vouchers share a date
  // and their order of entry must decide between them.
  auto date = [&] {
    if (pick(0, 2) == 0) ++day;
    char d[16];
    std::snprintf(d, sizeof d, "2024-05-%02d", std::min(day, 28));
    return std::string(d);
  };
  const char* items[] = {"a", "b", "c"};

  for (int step = 0; step < 60; ++step) {
    const std::string item = items[pick(0, 2)];
    MItem& it = m.items[item];
    const std::string id = "v" + std::to_string(++n);
    const std::string d = date();
    // About one voucher in ten is cancelled. It is still written to the shop but skipped in the
    // model, so any effect it had on the book would show as a difference.
    const bool cancel = pick(0, 9) == 0;
    // Kinds 5 to 7 take or add stock without a line in the book, which would upset the final sum,
    // so a conserving history stays with purchases, sales and sale returns.
    const int kind = pick(0, conserving ? 4 : 7);
    Bill b{id, "", d};
    if (cancel) b.cancelled = d + " 12:00";
    if (kind <= 1) {  // purchase
      const int64_t pieces = pick(1, 6);
      // The few extra paise keep most lots from dividing evenly: 3 pieces at 50 plus 2 make 152,
      // which exercises the rounding in share.
      const int64_t value = pieces * pick(50, 90) + pick(0, 9);
      Line l = in(item, static_cast<double>(pieces), value);
      std::vector<std::string> serials;
      if (item == "b") l.batch = kBatches[pick(0, 1)];
      if (item == "c")
        for (int64_t i = 0; i < pieces; ++i) serials.push_back("S" + std::to_string(++serialNo));
      l.serials = joinSerials(serials);
      b.vtype = "purchase";
      b.lines = {l};
      h.shop.bill(b);
      if (cancel) continue;
      purchases.push_back({id, item});
      serialsIn.insert(serials.begin(), serials.end());
      m.purchases += value;
      m.bringIn(it, {id, "purchase", l.batch, {serials.begin(), serials.end()}, pieces, value});
    } else if (kind <= 3) {  // sale, with free pieces now and then
      const int64_t qty = pick(1, 4), free = pick(0, 3) == 0 ? 1 : 0;
      Line l = out(item, static_cast<double>(qty), qty * 120);
      l.free = static_cast<double>(free);
      // Free pieces leave the stock but are not charged: 3 sold with 1 free move -4 and are billed
      // as 360.
      l.stockQty = -static_cast<double>(qty + free);
      std::vector<std::string> serials;
      if (item == "b" && pick(0, 1) == 0) l.batch = kBatches[pick(0, 1)];
      // Often fewer serials than pieces are named, so one sale can mix pieces found by serial with
      // pieces taken in order.
      if (item == "c")
        for (const std::string& s : serialsIn)
          if (static_cast<int64_t>(serials.size()) < qty + free && pick(0, 1) == 0) serials.push_back(s);
      l.serials = joinSerials(serials);
      b.vtype = "sale";
      b.lines = {l};
      h.shop.bill(b);
      if (cancel) continue;
      for (const auto& s : serials) serialsIn.erase(s);
      std::map<std::string, int64_t> serialCosts;
      const std::size_t o = m.takeOut(it, qty + free, serials, l.batch, "", &serialCosts);
      // The zero character keeps id and item from running together into another pair's key.
      m.outsOf[id + '\0' + item].push_back(o);
      h.soldKeys.push_back(id);
      m.costOf[id] = static_cast<int64_t>(o);  // resolved once the history ends
      // A sale that still waits has no full cost yet, so it leaves the last rate alone, even after
      // a later purchase settles it.
      if (m.outs[o].waiting == 0) it.lastOut = static_cast<double>(m.outs[o].cost) / static_cast<double>(qty + free);
      for (const auto& [s, v] : serialCosts) it.sentAt[s] = v;
      sales.push_back({id, item, qty + free, serials});
    } else if (kind == 4) {  // a sale return naming a sale
      if (sales.empty()) continue;
      const Sold& from = sales[pick(0, static_cast<int>(sales.size()) - 1)];
      // A return works on the item of the sale it names, not on the item drawn for this step.
      MItem& fi = m.items[from.item];
      const int64_t pieces = pick(1, static_cast<int>(from.pieces));
      std::vector<std::string> serials(from.serials.begin(),
                                       from.serials.begin() + std::min<std::ptrdiff_t>(pieces, from.serials.size()));
      // Serials with a known cost come back at exactly that cost; k counts them, and the other
      // pieces are priced by the rate below.
      double serialCost = 0;
      int64_t k = 0;
      for (const auto& s : serials)
        if (fi.sentAt.contains(s)) {
          ++k;
          serialCost += static_cast<double>(fi.sentAt[s]);
        }
      double rate = 0;
      bool known = m.averageOf(from.id + '\0' + from.item, rate);
      // The rate is tried in order: the average of the named sale, then the last sale rate, then
      // the average of the stock in hand. The second step matters when the named sale itself still
      // waits.
      if (!known && fi.lastOut >= 0) {
        rate = fi.lastOut;
        known = true;
      }
      if (!known) {
        int64_t q = 0, v = 0;
        for (const MLot& lot : fi.lots) q += lot.pieces, v += lot.value;
        if (q > 0) rate = static_cast<double>(v) / static_cast<double>(q), known = true;
      }
      if (!known && pieces > k && !cancel) continue;  // the shops here keep every cost known
      Line l = in(from.item, static_cast<double>(pieces), pieces * 120);
      l.serials = joinSerials(serials);
      b.vtype = "sale_return";
      b.returnOf = from.id;
      b.lines = {l};
      h.shop.bill(b);
      if (cancel) continue;
      // Rounded once, on the sum: 3 pieces with one serial at 400 and a rate of 390 come back at
      // 400 + 780 = 1180.
      const int64_t value = std::llround(serialCost + rate * static_cast<double>(pieces - k));
      // The entry is not added to outsOf, so returning part of a sale does not change that sale's
      // average for the next return.
      m.outs.push_back({-value, 0, 0});
      m.costOf[id] = static_cast<int64_t>(m.outs.size() - 1);
      h.soldKeys.push_back(id);
      serialsIn.insert(serials.begin(), serials.end());
      m.bringIn(fi, {id, "sale_return", "", {serials.begin(), serials.end()}, pieces, value});
    } else if (kind == 5) {  // a purchase return naming a purchase
      if (purchases.empty() || item == "c") continue;
      const auto& [pid, pitem] = purchases[pick(0, static_cast<int>(purchases.size()) - 1)];
      if (pitem == "c") continue;
      Line l = out(pitem, static_cast<double>(pick(1, 2)), 100);
      b.vtype = "purchase_return";
      b.returnOf = pid;
      b.lines = {l};
      h.shop.bill(b);
      if (cancel) continue;
      // No batch and no serials are passed, so the pieces come from the named purchase first and
      // then from the other lots. The stock leaves without a line in the book.
      m.takeOut(m.items[pitem], static_cast<int64_t>(-l.stockQty), {}, "", pid, nullptr);
    } else if (kind == 6) {  // a stock audit's shortfall or surplus
      if (item == "c") continue;
      const bool shortfall = pick(0, 1) == 0;
      const int64_t pieces = pick(1, 2);
      double rate = 0;
      // A surplus has no price of its own and enters at the last sale rate, or else at the average
      // of the stock in hand. A shortfall needs no rate, as its cost comes from the lots it takes.
      bool known = it.lastOut >= 0;
      if (known) rate = it.lastOut;
      if (!known) {
        int64_t q = 0, v = 0;
        for (const MLot& lot : it.lots) q += lot.pieces, v += lot.value;
        if (q > 0) rate = static_cast<double>(v) / static_cast<double>(q), known = true;
      }
      if (!shortfall && !known && !cancel) continue;  // the shops here keep every cost known
      Line l = shortfall ? out(item, static_cast<double>(pieces)) : in(item, static_cast<double>(pieces), 0);
      b.vtype = "stock_audit";
      b.lines = {l};
      h.shop.bill(b);
      if (cancel) continue;
      if (shortfall) {
        const std::size_t o = m.takeOut(it, pieces, {}, "", "", nullptr);
        m.outsOf[id + '\0' + item].push_back(o);
      } else {
        m.bringIn(it, {id, "stock_audit", "", {}, pieces, std::llround(rate * static_cast<double>(pieces))});
      }
    } else {  // a challan now, billed later
      if (item == "c") continue;
      const int64_t pieces = pick(1, 3);
      b.vtype = "sale_challan";
      b.lines = {out(item, static_cast<double>(pieces))};
      h.shop.bill(b);
      if (cancel) continue;
      // The stock leaves now, at today's lots, and the sale made from it after the loop takes this
      // cost over.
      const std::size_t o = m.takeOut(it, pieces, {}, "", "", nullptr);
      m.outsOf[id + '\0' + item].push_back(o);
      challans.push_back({id, item});
      challanPieces[id] = pieces;
    }
  }
  // Settle every wait with one last purchase per item.
  for (const char* item : items) {
    MItem& it = m.items[item];
    int64_t owed = 0;
    for (const auto& w : it.waits) owed += w.second;
    std::vector<std::string> serials;
    if (std::string(item) == "c")
      for (int64_t i = 0; i < owed + 1; ++i) serials.push_back("S" + std::to_string(++serialNo));
    // One piece more than is owed, so all waits are cleared and a piece is left to count in the
    // closing stock. With 4 owed this buys 5 for 388.
    const int64_t pieces = owed + 1, value = pieces * 77 + 3;
    Line l = in(item, static_cast<double>(pieces), value);
    l.serials = joinSerials(serials);
    const std::string id = "v" + std::to_string(++n);
    h.shop.bill({id, "purchase", "2024-06-01", {l}});
    m.purchases += value;
    m.bringIn(it, {id, "purchase", "", {serials.begin(), serials.end()}, pieces, value});
  }
  // The challans billed after everything settled: each sale carries its
  // challan's average cost.
  std::vector<std::pair<std::string, int64_t>> challanSales;
  for (const auto& [cid, item] : challans) {
    Line l{item, static_cast<double>(challanPieces[cid]), 0, challanPieces[cid] * 150};
    l.src = cid;
    const std::string id = "v" + std::to_string(++n);
    h.shop.bill({id, "sale", "2024-06-02", {l}});
    double rate = 0;
    // The average exists because the purchases above settled every wait. A failure here returns
    // from this function only, so the calling test has to check for it.
    ASSERT_TRUE(m.averageOf(cid + '\0' + item, rate));
    h.soldKeys.push_back(id);
    // The average times the challan's full quantity, rounded, gives back the cost the challan
    // took: 3 pieces for 200 are 66.67 each and 200 again.
    m.outs.push_back({std::llround(rate * static_cast<double>(challanPieces[cid])), challanPieces[cid], 0});
    m.costOf[id] = static_cast<int64_t>(m.outs.size() - 1);
  }

  const CostBook book = bookOf(h.shop);
  ASSERT_EQ(book.size(), h.soldKeys.size()) << "seed " << seed;
  int64_t costs = 0;
  for (const ProfitLine& l : book) {
    ASSERT_TRUE(m.costOf.contains(std::string(l.SaleID))) << l.SaleID;
    // Only now are the indexes turned into costs, after the last purchases have completed the
    // lines that waited.
    const int64_t want = m.outs[static_cast<std::size_t>(m.costOf[std::string(l.SaleID)])].cost;
    EXPECT_EQ(l.Cost, want) << "seed " << seed << " line of " << l.SaleID;
    EXPECT_FALSE(l.NoCost) << l.SaleID;
    EXPECT_FALSE(l.Est) << l.SaleID;
    EXPECT_EQ(l.Profit, l.Sales - l.Cost);
    int64_t parts = 0;
    for (const CostPart& p : l.Parts) parts += p.Cost;
    // The parts of a return are positive while its line's cost is negative, hence the turned sign.
    EXPECT_EQ(parts, l.VType == "sale_return" ? -l.Cost : l.Cost) << "the trail adds up to the cost";
    costs += l.Cost;
  }
  int64_t closing = 0;
  for (const auto& [id, it] : m.items)
    for (const MLot& lot : it.lots) closing += lot.value;
  EXPECT_EQ(book.Closing, closing) << "seed " << seed;
  if (conserving) {
    // All value that came in is either in the cost of a line or still in stock; returns fit in
    // because their negative cost matches the value they put back. This also catches an error that
    // book and model might share.
    EXPECT_EQ(costs + book.Closing, m.openings + m.purchases) << "seed " << seed;
  }
}

TEST(CostBook, EveryLineMatchesAReplayOverRandomHistories) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    // Even seeds run conserving histories and odd seeds use all kinds of voucher.
    runHistory(seed, seed % 2 == 0);
    // A failed ASSERT leaves runHistory but not this loop, so stop here and keep the first failing
    // seed in view.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zlm::profit
