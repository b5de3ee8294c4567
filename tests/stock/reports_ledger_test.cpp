// The item ledger and the stock summary against a recount of random books:
// whatever the period and the page, their figures are the opening rows and
// bill lines summed by date.
#include "stock/reports_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "core/errors.h"
#include "report_books.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/stock_history.h"

namespace zlm::stock {
namespace {

using testbooks::Books;
using testbooks::dayOf;
using testbooks::Move;
using testbooks::round3;

struct Recount {
  double opening = 0, in = 0, out = 0;
};

// What the books say of one item over from..to, counted move by move.
Recount recount(const Books& b, const std::string& item, const std::string& from, const std::string& to) {
  Recount f;
  for (const Move& m : b.moves) {
    if (m.item != item || m.day > to || m.qty == 0) continue;
    if (m.sale.empty() || m.day < from) {
      f.opening += m.qty;
    } else if (m.qty > 0) {
      f.in += m.qty;
    } else {
      f.out -= m.qty;
    }
  }
  return f;
}

TEST(ItemLedger, AgreesWithARecountWhateverThePeriodAndPage) {
  testing::TempStore ts;
  const Books b = testbooks::MakeBooks(*ts.st, 7, 400);
  std::mt19937 rnd(11);
  for (int round = 0; round < 60; ++round) {
    const auto& it = b.items[rnd() % b.items.size()];
    int f = static_cast<int>(rnd() % 365), t = static_cast<int>(rnd() % 365);
    if (f > t) std::swap(f, t);
    const std::string from = round % 5 == 0 ? "" : dayOf(f), to = dayOf(t);
    store::Page page{static_cast<int64_t>(rnd() % 40) - 5, static_cast<int64_t>(rnd() % 30)};
    SCOPED_TRACE(it.id + " " + from + ".." + to);
    const ItemLedger l = testing::readOn(*ts.st, ItemLedgerOf, it.id, from, to, page);

    // The lines of the period in the order of the books.
    std::vector<const Move*> lines;
    for (const Move& m : b.moves)
      if (m.item == it.id && !m.sale.empty() && m.qty != 0 && m.day >= from && m.day <= to) lines.push_back(&m);
    std::sort(lines.begin(), lines.end(), [](const Move* a, const Move* c) {
      return std::tie(a->day, a->at, a->sale, a->ln) < std::tie(c->day, c->at, c->sale, c->ln);
    });
    const Recount want = recount(b, it.id, from, to);
    EXPECT_EQ(l.Total, static_cast<int64_t>(lines.size()));
    EXPECT_NEAR(l.Opening, round3(want.opening), 1e-9);
    EXPECT_NEAR(l.In, round3(want.in), 1e-9);
    EXPECT_NEAR(l.Out, round3(want.out), 1e-9);
    EXPECT_NEAR(l.Closing, round3(want.opening + want.in - want.out), 1e-9);
    const auto [a, e] = page.span(lines.size());
    ASSERT_EQ(l.Rows.size(), e - a);
    double balance = want.opening;
    for (std::size_t k = 0; k < a; ++k) balance += lines[k]->qty;
    for (std::size_t k = a; k < e; ++k) {
      const ItemLedgerRow& row = l.Rows[k - a];
      const Move& m = *lines[k];
      balance += m.qty;
      EXPECT_EQ(row.ID, m.sale);
      EXPECT_EQ(row.Type, m.vtype);
      EXPECT_EQ(row.No, m.no);
      EXPECT_EQ(row.Party, m.party);
      EXPECT_EQ(row.Rate, m.rate);
      EXPECT_NEAR(row.In - row.Out, m.qty, 1e-9);
      EXPECT_NEAR(row.Balance, round3(balance), 1e-9);
    }
  }
}

TEST(ItemLedger, RefusesABadPeriodAndAnUnknownItem) {
  testing::TempStore ts;
  testbooks::MakeBooks(*ts.st, 1, 5);
  auto call = [&](const char* id, const char* from, const char* to) {
    try {
      testing::readOn(*ts.st, ItemLedgerOf, id, from, to, store::Page{});
      return std::string("ok");
    } catch (const core::NotFoundError&) {
      return std::string("not found");
    } catch (const core::InvalidError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(call("it1", "2025-03-01", "2025-02-01"), "The start date is after the end date");
  EXPECT_EQ(call("it1", "", "31-03-2025"), "Report date is not valid");
  EXPECT_EQ(call("nobody", "", "2025-03-01"), "not found");
  EXPECT_EQ(call("", "", "2025-03-01"), "not found");
  EXPECT_EQ(call("gone", "", "2025-03-01"), "ok");  // any item, active or not
}

TEST(StockSummary, EveryActiveStockableLeafWithItsRecountAndTheTotals) {
  testing::TempStore ts;
  const Books b = testbooks::MakeBooks(*ts.st, 23, 500);
  struct Case {
    const char* group;
    const char* from;
    const char* to;
  } cases[] = {{"", "", "2025-12-31"},
               {"", "2025-04-01", "2025-09-30"},
               {"g-top", "2025-02-10", "2025-02-10"},
               {"g-sub", "", "2025-06-30"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group) + " " + c.from + ".." + c.to);
    const StockSummary s = testing::readOn(*ts.st, StockSummaryOf, "retail", c.group, c.from, c.to);
    std::map<std::string, const testbooks::BookItem*> want;
    for (const auto& it : b.items) {
      const bool inGroup = std::string(c.group).empty() || it.groupID == c.group ||
                           (std::string(c.group) == "g-top" && it.groupID == "g-sub");
      if (it.active && it.stockable && it.leaf && inGroup) want[it.id] = &it;
    }
    ASSERT_EQ(s.Rows.size(), want.size());
    double o = 0, i = 0, x = 0, cl = 0;
    for (const StockSumRow& r : s.Rows) {
      ASSERT_TRUE(want.count(r.ID)) << r.ID;
      const Recount f = recount(b, r.ID, c.from, c.to);
      EXPECT_NEAR(r.Opening, round3(f.opening), 1e-9) << r.ID;
      EXPECT_NEAR(r.In, round3(f.in), 1e-9) << r.ID;
      EXPECT_NEAR(r.Out, round3(f.out), 1e-9) << r.ID;
      EXPECT_NEAR(r.Closing, round3(r.Opening + r.In - r.Out), 1e-9) << r.ID;
      EXPECT_EQ(r.ParentID, want[r.ID]->parent);
      if (!r.ParentID.empty()) {
        EXPECT_EQ(r.Parent, "Shirt");
      }
      o += r.Opening, i += r.In, x += r.Out, cl += r.Closing;
    }
    EXPECT_NEAR(s.Total.Opening, round3(o), 1e-9);
    EXPECT_NEAR(s.Total.In, round3(i), 1e-9);
    EXPECT_NEAR(s.Total.Out, round3(x), 1e-9);
    EXPECT_NEAR(s.Total.Closing, round3(cl), 1e-9);
  }
}

// A year and a half of random bills of every side (returns among them),
// dated on the 1st to the 27th (the 28th has no movement), with opening rows
// and one undated bill; then what saving, cancelling and deleting leave in
// the rows: cancelled bills, a deleted bill, a removed line, a line moved to
// another item, an edited quantity, bills re-dated onto the edges of the
// periods below and across quarters, an opening row re-dated, one deleted
// and one dated after every period.
void summaryHistory(store::Store& st, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto day = [&] {
    const int m = pick(18);
    char b[40];  // room for any int the format could be given
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", 2025 + m / 12, 1 + m % 12, 1 + pick(27));
    return std::string(b);
  };
  testing::writeOn(st, [&](sqlite::Conn& tx) {
    testing::WriteStockHistory(tx, rng, day, {.Items = 8, .Bills = 150, .UndatedBill = 70});
    tx.exec("UPDATE sales SET cancelled = '2025-09-09' WHERE id IN ('s3', 's17', 's41')");
    tx.exec("UPDATE sale_lines SET stock_qty = 0 WHERE sale_id IN ('s3', 's17', 's41')");
    tx.exec("DELETE FROM sale_lines WHERE sale_id = 's6'");
    tx.exec("DELETE FROM sales WHERE id = 's6'");
    tx.exec("DELETE FROM sale_lines WHERE sale_id = 's5' AND ln = 1");
    tx.exec("UPDATE sale_lines SET item_id = 'i2' WHERE sale_id = 's9' AND ln = 1");
    tx.exec("UPDATE sale_lines SET stock_qty = -2.5 WHERE sale_id = 's11' AND ln = 1");
    const char* edges[] = {"2025-02-14", "2025-02-15", "2025-11-20", "2025-11-21", "2025-08-04",
                           "2025-08-20", "2025-08-21", "2025-03-31", "2025-04-01", "2026-04-01", "2026-06-20", "2026-06-21"};
    int bill = 20;
    for (const char* d : edges) tx.exec("UPDATE sales SET bill_date = ? WHERE id = ?", d, "s" + std::to_string(bill++));
    tx.exec("UPDATE sales SET bill_date = '2026-02-20' WHERE id = 's12'");
    tx.exec("UPDATE opening_stock SET date = '2025-08-21' WHERE rowid = (SELECT min(rowid) FROM opening_stock)");
    tx.exec("DELETE FROM opening_stock WHERE rowid = (SELECT max(rowid) FROM opening_stock)");
    tx.exec("INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('i1', 4.125, 50, '2027-01-05')");
  });
}

// One item's figures over a period in thousandths, counted from the stored
// rows by the bills' own dates.
struct MilliRecount {
  int64_t opening = 0, in = 0, out = 0;
};

std::map<std::string, MilliRecount> recountRows(sqlite::Conn& q, const std::string& from, const std::string& to) {
  std::map<std::string, MilliRecount> out;
  sqlite::Stmt o = q.query("SELECT item_id, qty, date FROM opening_stock");
  while (o.next())
    if (o.text(2) <= to) out[o.text(0)].opening += std::llround(o.real(1) * 1000);
  sqlite::Stmt l = q.query("SELECT l.item_id, s.bill_date, l.stock_qty FROM sales s JOIN sale_lines l ON l.sale_id = s.id");
  while (l.next()) {
    const std::string day = l.text(1);
    const int64_t qty = std::llround(l.real(2) * 1000);
    MilliRecount& r = out[l.text(0)];
    if (day > to) continue;
    if (day < from)
      r.opening += qty;
    else if (qty > 0)
      r.in += qty;
    else
      r.out -= qty;
  }
  return out;
}

// Every stockable item's opening, in, out and closing equal the rows summed
// by date, for periods before the first line, after the last, inside one
// quarter, on the quarters' marks and between them, a day with no movement,
// a mark's own day, near the last line, and without a start.
TEST(StockSummary, AgreesWithTheRowsSummedByDateOverRandomHistories) {
  const std::pair<std::string, std::string> periods[] = {
      {"", "2026-12-31"},           {"", "2025-06-30"},           {"2025-04-01", "2026-03-31"},
      {"2025-02-15", "2025-11-20"}, {"2025-08-05", "2025-08-20"}, {"2025-05-28", "2025-05-28"},
      {"2025-07-01", "2025-07-01"}, {"2024-10-01", "2024-12-31"}, {"2026-07-01", "2026-09-30"},
      {"2025-12-28", "2026-06-27"}, {"2025-08-21", "2025-08-21"}, {"2025-01-01", "2026-06-30"},
      {"2026-06-10", "2026-06-20"},
  };
  auto milli = [](double v) { return std::llround(v * 1000); };
  for (unsigned seed : {31u, 32u, 33u, 34u}) {
    testing::TempStore ts;
    summaryHistory(*ts.st, seed);
    testing::readOn(*ts.st, [&](sqlite::Conn& q) {
      std::set<std::string> stockable;
      sqlite::Stmt st = q.query("SELECT id FROM items WHERE stockable = 1");
      while (st.next()) stockable.insert(st.text(0));
      for (const auto& [from, to] : periods) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + from + ".." + to);
        const StockSummary s = StockSummaryOf(q, "retail", "", from, to);
        const std::map<std::string, MilliRecount> want = recountRows(q, from, to);
        std::set<std::string> seen;
        int64_t o = 0, i = 0, x = 0, c = 0;
        for (const StockSumRow& r : s.Rows) {
          seen.insert(r.ID);
          const auto w = want.find(r.ID);
          const MilliRecount f = w == want.end() ? MilliRecount{} : w->second;
          EXPECT_EQ(milli(r.Opening), f.opening) << r.ID;
          EXPECT_EQ(milli(r.In), f.in) << r.ID;
          EXPECT_EQ(milli(r.Out), f.out) << r.ID;
          EXPECT_EQ(milli(r.Closing), f.opening + f.in - f.out) << r.ID;
          o += f.opening, i += f.in, x += f.out, c += f.opening + f.in - f.out;
        }
        EXPECT_EQ(seen, stockable);
        EXPECT_EQ(milli(s.Total.Opening), o);
        EXPECT_EQ(milli(s.Total.In), i);
        EXPECT_EQ(milli(s.Total.Out), x);
        EXPECT_EQ(milli(s.Total.Closing), c);
        // The histories move stock before and within the year of marks.
        if (from == "2025-04-01") {
          EXPECT_NE(o, 0);
          EXPECT_GT(i, 0);
          EXPECT_GT(x, 0);
        }
      }
      return 0;
    });
  }
}

TEST(StockSummary, VariantsFollowTheirParentInSizeOrderAndAnUnknownGroupIsNotFound) {
  testing::TempStore ts;
  testbooks::MakeBooks(*ts.st, 3, 20);
  const StockSummary s = testing::readOn(*ts.st, StockSummaryOf, "retail", "", "", "2025-12-31");
  std::vector<std::string> sizes;
  for (const auto& r : s.Rows)
    if (r.ParentID == "par") sizes.push_back(r.Size);
  EXPECT_EQ(sizes, (std::vector<std::string>{"M", "L"}));
  EXPECT_THROW(testing::readOn(*ts.st, StockSummaryOf, "retail", "nope", "", ""), core::NotFoundError);
}

}  // namespace
}  // namespace zlm::stock
