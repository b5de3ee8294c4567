// The item ledger and the stock summary against a recount of random books:
// whatever the period and the page, their figures are the opening rows and
// bill lines summed by date.
#include "stock/reports_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "core/errors.h"
#include "report_books.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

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
