// Stock over a period from one walk over the items: each item's value at
// both ends of the period and of its opening rows alone, checked against
// every line summed afresh for each date, over random histories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/item_table.h"
#include "stockbook/stockbook.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/stock_history.h"

namespace zlm::stockbook {
namespace {

using testing::readOn;
using testing::writeOn;

// What came in and went out of each item on bills dated from `from` up to
// before `after`, in thousandths.
std::map<std::string, std::pair<int64_t, int64_t>> movesFromBills(sqlite::Conn& q, const std::string& from,
                                                                  const std::string& after) {
  sqlite::Stmt st = q.query(
      "SELECT l.item_id, l.stock_qty FROM sales s CROSS JOIN sale_lines l ON l.sale_id = s.id "
      "WHERE l.stock_qty <> 0 AND s.bill_date >= ?1 AND s.bill_date < ?2",
      from, after);
  std::map<std::string, std::pair<int64_t, int64_t>> out;
  while (st.next()) {
    const int64_t milli = std::llround(st.real(1) * 1000);
    (milli > 0 ? out[st.text(0)].first : out[st.text(0)].second) += std::abs(milli);
  }
  return out;
}

// A year and a half of random bills of every side on an item's stock, dated
// on the 1st to the 27th of a month (so the 28th is a day with no movement),
// with openings, one undated bill, then cancellations, a removed line, a line
// moved to another item, a bill re-dated into another quarter and one
// retyped, as saving and cancelling leave them.
void randomHistory(store::Store& st, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto day = [&] {
    const int m = pick(18);
    char b[40];  // room for any int the format could be given
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", 2025 + m / 12, 1 + m % 12, 1 + pick(27));
    return std::string(b);
  };
  writeOn(st, [&](sqlite::Conn& tx) {
    testing::WriteStockHistory(tx, rng, day, {.Items = 8, .Bills = 120, .UndatedBill = 60});
    tx.exec("UPDATE sales SET cancelled = '2025-09-09' WHERE id IN ('s3', 's17', 's41')");
    tx.exec("UPDATE sale_lines SET stock_qty = 0 WHERE sale_id IN ('s3', 's17', 's41')");
    tx.exec("DELETE FROM sale_lines WHERE sale_id = 's5'");
    tx.exec("UPDATE sale_lines SET item_id = 'i2' WHERE sale_id = 's9' AND ln = 1");
    tx.exec("UPDATE sale_lines SET stock_qty = 2.5, taxable = 777 WHERE sale_id = 's11' AND ln = 1");
    tx.exec("UPDATE sales SET bill_date = '2026-02-20' WHERE id = 's12'");
    tx.exec("UPDATE sales SET vtype = 'sale' WHERE id IN (SELECT id FROM sales WHERE vtype = 'purchase' LIMIT 1)");
  });
}

// Every item's value at the start and the end of a period and of its opening
// rows alone equals the lines summed afresh for that date, whichever kept
// totals each end is counted from: periods whose ends fall on the quarters'
// marks, between them, inside one quarter, a day with no movement, before
// the first line and after the last, and the full history. Reading the
// values alone gives what the walk with the moves gives, whose moves are
// the period's lines.
TEST(Period, BothEndsFromOneWalkMatchEachDateSummedAfresh) {
  struct Case {
    std::string from, to, after;
  };
  const std::vector<Case> cases{
      {"2025-04-01", "2026-03-31", "2026-04-01"},  // ends on marks
      {"2025-02-15", "2025-11-20", "2025-11-21"},  // ends between marks
      {"2025-08-05", "2025-08-20", "2025-08-21"},  // inside one quarter
      {"2025-05-28", "2025-05-28", "2025-05-29"},  // a day with no movement
      {"2025-07-01", "2025-07-01", "2025-07-02"},  // a mark's own day
      {"2024-10-01", "2024-12-31", "2025-01-01"},  // before the first line
      {"2026-07-01", "2026-09-30", "2026-10-01"},  // after the last line
      {"2025-12-28", "2026-06-27", "2026-06-28"},  // up to the last lines
      {"", "2025-06-30", "2025-07-01"},            // the history up to a day
      {"", "2026-12-31", "2027-01-01"},            // the full history
  };
  for (unsigned seed : {21u, 22u, 23u, 24u}) {
    testing::TempStore ts;
    randomHistory(*ts.st, seed);
    readOn(*ts.st, [&](sqlite::Conn& q) {
      for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + c.from + " to " + c.to);
        const auto end = testing::ItemValuesFromBills(q, c.to, c.after),
                   start = testing::ItemValuesFromBills(q, c.to, c.from),
                   master = testing::ItemValuesFromBills(q, c.to, "");
        const auto moves = movesFromBills(q, c.from, c.after);
        for (PeriodReads reads : {PeriodReads::kValuesOnly, PeriodReads::kWithMoves}) {
          const bool withMoves = reads == PeriodReads::kWithMoves;
          SCOPED_TRACE(withMoves ? "with moves" : "values only");
          std::vector<std::string> walked;
          __int128 endSum = 0, startSum = 0, masterSum = 0;
          EachItemOverPeriod(
              q, c.from, c.to, c.after,
              [&](const ItemPeriod& item) {
                const std::string id(item.ID);
                walked.push_back(id);
                EXPECT_EQ(item.Value, end.at(id)) << id;
                EXPECT_EQ(item.StartValue, start.at(id)) << id;
                EXPECT_EQ(item.MasterValue, master.at(id)) << id;
                endSum += item.Value;
                startSum += item.StartValue;
                masterSum += item.MasterValue;
                const auto m = moves.find(id);
                const std::pair<int64_t, int64_t> want =
                    withMoves && m != moves.end() ? m->second : std::pair<int64_t, int64_t>{0, 0};
                EXPECT_EQ(std::llround(item.In * 1000), want.first) << id;
                EXPECT_EQ(std::llround(item.Out * 1000), want.second) << id;
              },
              reads);
          EXPECT_EQ(walked.size(), end.size());
          EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
          // The per-date computation each statement made before gives the same sums.
          EXPECT_EQ(endSum, StockValue(q, c.to, c.after));
          EXPECT_EQ(startSum, StockValue(q, c.to, c.from));
          EXPECT_EQ(masterSum, StockValue(q, c.to, ""));
        }
      }
      // The histories are not empty of value nor of moves.
      EXPECT_NE(StockValue(q, "2026-12-31", "2025-09-01"), 0);
      EXPECT_FALSE(movesFromBills(q, "2025-04-01", "2026-04-01").empty());
      return 0;
    });
  }
}

// Each placed item's lines before a period, its moves within it and its
// opening rows up to its end equal the rows summed by the bills' own dates,
// whichever kept totals the start is counted from; an item not placed is
// left out and a placed id with no rows has none.
TEST(Period, QuantitiesOfPlacedItemsMatchTheRowsSummedByDate) {
  const std::pair<std::string, std::string> periods[] = {
      {"2025-04-01", "2026-03-31"}, {"2025-02-15", "2025-11-20"}, {"2025-05-28", "2025-05-28"},
      {"2024-10-01", "2024-12-31"}, {"2026-07-01", "2026-09-30"}, {"", "2025-06-30"},
  };
  const std::vector<std::string> ids{"i5", "i0", "nobody", "i3", "i2"};
  for (unsigned seed : {25u, 26u}) {
    testing::TempStore ts;
    randomHistory(*ts.st, seed);
    readOn(*ts.st, [&](sqlite::Conn& q) {
      core::ItemPlaces places;
      for (const std::string& id : ids) places.Add(id);
      for (const auto& [from, to] : periods) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + from + ".." + to);
        std::map<std::string, PeriodQty> want;
        sqlite::Stmt l = q.query("SELECT l.item_id, s.bill_date, l.stock_qty FROM sales s "
                                 "CROSS JOIN sale_lines l ON l.sale_id = s.id WHERE l.stock_qty <> 0");
        while (l.next()) {
          const std::string day = l.text(1);
          const int64_t qty = std::llround(l.real(2) * 1000);
          PeriodQty& w = want[l.text(0)];
          if (day < from)
            w.Before += qty;
          else if (day <= to)
            (qty > 0 ? w.In : w.Out) += std::abs(qty);
        }
        sqlite::Stmt o = q.query("SELECT item_id, qty, date FROM opening_stock");
        while (o.next())
          if (o.text(2) <= to) want[o.text(0)].Opening += o.real(1);
        const std::vector<PeriodQty> got = QtyOverPeriod(q, places, from, to, core::AddDays(to, 1));
        EXPECT_EQ(got.size(), ids.size());
        if (got.size() != ids.size()) continue;
        for (std::size_t k = 0; k < ids.size(); ++k) {
          const PeriodQty w = want.count(ids[k]) ? want[ids[k]] : PeriodQty{};
          EXPECT_EQ(got[k].Before, w.Before) << ids[k];
          EXPECT_EQ(got[k].In, w.In) << ids[k];
          EXPECT_EQ(got[k].Out, w.Out) << ids[k];
          EXPECT_EQ(std::llround(got[k].Opening * 1000), std::llround(w.Opening * 1000)) << ids[k];
        }
      }
      return 0;
    });
  }
}

}  // namespace
}  // namespace zlm::stockbook
