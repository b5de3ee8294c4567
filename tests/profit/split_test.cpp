// The cost book read over several connections at once: the same book as the
// one read on the caller's connection alone, and the caller's view kept when
// the other connections would see another state.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "profit/profit.h"
#include "profit_shop.h"
#include "sqlite/db.h"

namespace zlm::profit {
namespace {

using testing::Bill;
using testing::Line;
using testing::Shop;

// A random history over every kind of line the replay tells apart: plain,
// batch, serial and barcode stock, items kept without stock, returns naming
// their bills, challans made into sales, amount-only, cancelled and
// restaurant bills, salesmen and line attributes. Bills are entered out of
// date order, so a bill's lines and the bills it names lie anywhere among
// the rows.
void randomHistory(Shop& s, uint32_t seed, int count = 160) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  s.item("a", true, 60);
  s.item("b", true, 0, "G1");
  s.item("c", true, 0, "G2");
  s.item("d", false, 50);
  s.item("e", false, 0);
  s.item("g", true, 80);  // given up later, its lines kept
  s.opening("a", 5, 70, "2024-04-01");
  s.opening("b", 3, 0, "2024-04-01", "B1");
  s.opening("c", 2, 400, "2024-04-01", "", "S1, S2");
  s.opening("a", 4, 90, "2024-05-10");
  const char* stocked[] = {"a", "b", "c", "g"};
  std::vector<std::string> sales, purchases, challans;
  int serialNo = 2;
  std::vector<Bill> all;
  for (int n = 1; n <= count; ++n) {
    char date[16];
    std::snprintf(date, sizeof date, "2024-05-%02d", pick(1, 28));
    Bill b{"v" + std::to_string(n), "", date};
    if (pick(0, 11) == 0) b.cancelled = std::string(date) + " 12:00";
    if (pick(0, 7) == 0) b.attrs = R"({"salesman": "Ravi"})";
    const int kind = pick(0, 9);
    const int count = pick(1, 3);
    for (int k = 0; k < count; ++k) {
      const std::string item = stocked[pick(0, 3)];
      const int q = pick(1, 4);
      Line l{item, static_cast<double>(q), 0, static_cast<int64_t>(q) * pick(50, 150)};
      if (item == "b") l.batch = pick(0, 1) ? "B1" : "B2";
      if (item == "a") l.barcode = pick(0, 1) ? "890001" : "890002";
      if (item == "c" && kind <= 2)
        for (int i = 0; i < q; ++i) l.serials += (i ? ", S" : "S") + std::to_string(++serialNo);
      if (item == "c" && kind > 2 && pick(0, 1)) l.serials = "S" + std::to_string(pick(1, serialNo));
      if (pick(0, 9) == 0) l.attrs = R"({"colour": "red"})";
      if (kind <= 2) {
        b.vtype = "purchase";
        l.stockQty = l.qty;
      } else if (kind <= 5) {
        b.vtype = "sale";
        l.free = pick(0, 4) == 0 ? 1 : 0;
        l.stockQty = -(l.qty + l.free);
      } else if (kind == 6) {
        b.vtype = "sale_return";
        if (!sales.empty()) b.returnOf = sales[static_cast<std::size_t>(pick(0, static_cast<int>(sales.size()) - 1))];
        l.stockQty = l.qty;
      } else if (kind == 7) {
        b.vtype = "purchase_return";
        if (!purchases.empty())
          b.returnOf = purchases[static_cast<std::size_t>(pick(0, static_cast<int>(purchases.size()) - 1))];
        l.stockQty = -l.qty;
      } else if (kind == 8) {
        b.vtype = "sale_challan";
        l.stockQty = -l.qty;
      } else {  // a sale without stock movement: of a challan, or of an item kept without stock
        b.vtype = "sale";
        if (!challans.empty() && pick(0, 1)) {
          l.src = challans[static_cast<std::size_t>(pick(0, static_cast<int>(challans.size()) - 1))];
        } else {
          l.item = pick(0, 1) ? "d" : "e";
          l.batch.clear();
          l.serials.clear();
          l.barcode.clear();
          if (pick(0, 2) == 0) b.sector = "restaurant";
        }
      }
      b.lines.push_back(l);
    }
    b.amountOnly = b.vtype == "sale" && pick(0, 15) == 0;
    if (b.vtype == "sale") sales.push_back(b.id);
    if (b.vtype == "purchase") purchases.push_back(b.id);
    if (b.vtype == "sale_challan") challans.push_back(b.id);
    all.push_back(std::move(b));
  }
  s.bills(all);
  // An item given up after its lines were written: its lines name an item
  // that is no longer there.
  s.st.writer().with([](sqlite::Conn& c) {
    c.execScript("PRAGMA foreign_keys = OFF; DELETE FROM items WHERE id = 'g'; PRAGMA foreign_keys = ON;");
  });
}

void expectSameLine(const ProfitLine& a, const ProfitLine& b, std::size_t i) {
  EXPECT_EQ(a.SaleID, b.SaleID) << i;
  EXPECT_EQ(a.VType, b.VType) << i;
  EXPECT_EQ(a.No, b.No) << i;
  EXPECT_EQ(a.Date, b.Date) << i;
  EXPECT_EQ(a.PartyID, b.PartyID) << i;
  EXPECT_EQ(a.Party, b.Party) << i;
  EXPECT_EQ(a.Mobile, b.Mobile) << i;
  EXPECT_EQ(a.ItemID, b.ItemID) << i;
  EXPECT_EQ(a.Item, b.Item) << i;
  EXPECT_EQ(a.Group, b.Group) << i;
  EXPECT_EQ(a.Unit, b.Unit) << i;
  EXPECT_EQ(a.Qty, b.Qty) << i;
  EXPECT_EQ(a.Sales, b.Sales) << i;
  EXPECT_EQ(a.Cost, b.Cost) << i;
  EXPECT_EQ(a.Profit, b.Profit) << i;
  EXPECT_EQ(a.NoCost, b.NoCost) << i;
  EXPECT_EQ(a.Est, b.Est) << i;
  EXPECT_EQ(a.Batch, b.Batch) << i;
  EXPECT_EQ(a.Serials, b.Serials) << i;
  EXPECT_EQ(a.Salesman, b.Salesman) << i;
  EXPECT_EQ(a.Attrs, b.Attrs) << i;
  ASSERT_EQ(a.Parts.size(), b.Parts.size()) << i;
  for (std::size_t k = 0; k < a.Parts.size(); ++k) {
    const CostPart &x = a.Parts[k], &y = b.Parts[k];
    EXPECT_EQ(x.How, y.How) << i;
    EXPECT_EQ(x.Type, y.Type) << i;
    EXPECT_EQ(x.ID, y.ID) << i;
    EXPECT_EQ(x.No, y.No) << i;
    EXPECT_EQ(x.Date, y.Date) << i;
    EXPECT_EQ(x.Party, y.Party) << i;
    EXPECT_EQ(x.Qty, y.Qty) << i;
    EXPECT_EQ(x.Cost, y.Cost) << i;
  }
}

TEST(CostBookSplit, ReadInPartsGivesTheBookReadWhole) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Shop s;
    // The last is long enough for its sold lines to be finished in parts too.
    randomHistory(s, seed, seed == 6 ? 8000 : 160);
    std::size_t wholeParts = 0, splitParts = 0, tinyParts = 0;
    auto build = [&](std::size_t readers, std::size_t least, std::size_t& parts) {
      return zlm::testing::readOn(s.st,
                                  [&](sqlite::Conn& c) { return BuildCostsSplitForTest(c, readers, least, parts); });
    };
    const CostBook whole = build(1, 1, wholeParts);
    const CostBook split = build(3, 1, splitParts);
    const CostBook tiny = build(8, 1, tinyParts);  // as many parts as the machine allows, of a few lines each
    // The build's own thread reads the bills meanwhile: one thread fewer.
    const std::size_t readers = std::min<std::size_t>(8, std::max(1u, std::thread::hardware_concurrency())) - 1;
    if (readers < 2) GTEST_SKIP() << "one processor: no split to check";
    ASSERT_EQ(wholeParts, 1u);
    ASSERT_EQ(splitParts, std::min<std::size_t>(3, readers)) << "the lines were read in parts";
    ASSERT_EQ(tinyParts, readers);
    ASSERT_GT(whole.size(), 100u);
    for (const CostBook* b : {&split, &tiny}) {
      ASSERT_EQ(b->size(), whole.size()) << "seed " << seed;
      EXPECT_EQ(b->Closing, whole.Closing) << "seed " << seed;
      for (std::size_t i = 0; i < whole.size(); ++i) {
        expectSameLine((*b)[i], whole[i], i);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(CostBookSplit, ABuildInsideAWriteKeepsItsOwnView) {
  // The other connections cannot see a change not yet committed: the lines
  // are then read on the caller's connection alone, changes included. A new
  // bill changes the number of lines; a changed line changes only a value.
  for (const bool newBill : {true, false}) {
    Shop s;
    randomHistory(s, 7);
    zlm::testing::writeOn(s.st, [&](sqlite::WriteTx& tx) {
      std::string id = "late";
      int64_t sales = 500;
      if (newBill) {
        tx.exec(
            "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, "
            "taxable, tax, round_off, total, paid, due, created_at, vtype) VALUES ('late', 'S', 999, '2024-06-01', "
            "'retail', 'exclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, '2024-06-01 10:00', 'sale')");
        tx.exec(
            "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
            "tax, amount, stock_qty) VALUES ('late', 1, 'd', 'Item d', 'PCS', 2, 0, 0, 0, 0, 500, 0, 0, 0)");
      } else {  // the sold line stored last, read by another connection when the lines are split
        const int64_t row = *tx.oneInt(
            "SELECT max(l.rowid) FROM sales s JOIN sale_lines l ON l.sale_id = s.id WHERE s.vtype = 'sale' AND "
            "s.cancelled = '' AND s.amount_only = 0");
        id = *tx.oneText("SELECT sale_id FROM sale_lines WHERE rowid = ?", row);
        tx.exec("UPDATE sale_lines SET taxable = 123456 WHERE rowid = ?", row);
        sales = 123456;
      }
      std::size_t parts = 0;
      const CostBook b = BuildCostsSplitForTest(tx, 3, 1, parts);
      EXPECT_EQ(parts, 1u) << newBill;
      const ProfitLine* changed = nullptr;
      for (const ProfitLine& l : b)
        if (l.SaleID == id && l.Sales == sales) changed = &l;
      ASSERT_NE(changed, nullptr) << newBill;
      if (newBill) {
        EXPECT_EQ(changed->Cost, 100);  // the master cost of an item kept without stock
      }
    });
  }
}

}  // namespace
}  // namespace zlm::profit
