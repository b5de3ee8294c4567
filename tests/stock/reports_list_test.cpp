// The stock list's figures read each item's line sums as kept when lines are
// written, changed and removed: over random books and random changes to
// their lines (new lines, changed quantities, lines moved to another item,
// lines and bills removed, bills cancelled), the kept sums and the list's
// figures, folded or not, equal a recount of the stored rows.
#include "stock/reports_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "stock/internal.h"
#include "stock/sort_keys.h"

#include "report_books.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

struct LineRecount {
  int64_t in = 0, out = 0;  // thousandths
  double opening = 0;
};

// Every item's figures from the stored opening rows and lines alone.
std::map<std::string, LineRecount> recountRows(sqlite::Conn& q) {
  std::map<std::string, LineRecount> out;
  sqlite::Stmt l = q.query("SELECT item_id, stock_qty FROM sale_lines");
  while (l.next()) {
    const double v = l.real(1);
    if (v > 0) out[l.text(0)].in += std::llround(v * 1000);
    if (v < 0) out[l.text(0)].out += std::llround(-v * 1000);
  }
  sqlite::Stmt o = q.query("SELECT item_id, qty FROM opening_stock");
  while (o.next()) out[o.text(0)].opening += o.real(1);
  return out;
}

void expectKeptSumsEqualRecount(store::Store& st, const std::string& when) {
  SCOPED_TRACE(when);
  testing::readOn(st, [&](sqlite::Conn& q) {
    std::map<std::string, LineRecount> want = recountRows(q);
    std::map<std::string, std::pair<int64_t, int64_t>> kept;
    sqlite::Stmt k = q.query("SELECT item_id, qin, qout FROM item_line_sums");
    while (k.next()) kept[k.text(0)] = {k.int64(1), k.int64(2)};
    for (const auto& [item, r] : want) {
      EXPECT_EQ(kept[item].first, r.in) << item;
      EXPECT_EQ(kept[item].second, r.out) << item;
    }
    for (const auto& [item, v] : kept)
      if (!want.count(item)) {
        EXPECT_EQ(v, (std::pair<int64_t, int64_t>{0, 0})) << item;
      }
    return 0;
  });
}

// The list's rows, folded or not, against the recount: a folded row takes
// in the figures of the items whose parent it is.
void expectFiguresEqualRecount(store::Store& st, const std::string& when) {
  for (const bool fold : {false, true}) {
    SCOPED_TRACE(when + (fold ? ", folded" : ""));
    testing::readOn(st, [&](sqlite::Conn& q) {
      const std::map<std::string, LineRecount> want = recountRows(q);
      std::map<std::string, std::vector<std::string>> children;
      sqlite::Stmt c = q.query("SELECT id, parent_id FROM items WHERE parent_id <> ''");
      while (c.next()) children[c.text(1)].push_back(c.text(0));
      items::ItemQuery query;
      query.Fold = fold;
      const std::vector<StockFigure> rows = StockFigures(q, "retail", query);
      EXPECT_FALSE(rows.empty());
      for (const StockFigure& f : rows) {
        std::vector<std::string> members = {f.ID};
        if (fold) {
          for (const auto& kid : children[f.ID]) members.push_back(kid);
        }
        LineRecount sum;
        for (const auto& m : members) {
          const auto it = want.find(m);
          if (it == want.end()) continue;
          sum.in += it->second.in;
          sum.out += it->second.out;
          sum.opening += it->second.opening;
        }
        const double in = static_cast<double>(sum.in) / 1000, out = static_cast<double>(sum.out) / 1000;
        EXPECT_NEAR(f.In, in, 1e-9) << f.ID;
        EXPECT_NEAR(f.Out, out, 1e-9) << f.ID;
        EXPECT_NEAR(f.Opening, testbooks::round3(sum.opening), 1e-9) << f.ID;
        EXPECT_NEAR(f.Stock, testbooks::round3(sum.opening + in - out), 1e-9) << f.ID;
      }
      // The full rows of a page carry the same figures, in the order asked.
      const std::vector<StockFigure> page(rows.begin(), rows.begin() + std::min<std::ptrdiff_t>(4, rows.size()));
      const std::vector<StockRow> full = StockRowsOf(q, page);
      EXPECT_EQ(full.size(), page.size());
      for (std::size_t k = 0; k < full.size() && k < page.size(); ++k) {
        EXPECT_EQ(full[k].item.ID, page[k].ID);
        EXPECT_EQ(full[k].Stock, page[k].Stock);
        EXPECT_EQ(full[k].In, page[k].In);
      }
      return 0;
    });
  }
}

TEST(StockListSums, KeptSumsAndFiguresEqualARecountThroughRandomChanges) {
  for (unsigned seed : {3u, 11u, 29u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::TempStore ts;
    store::Store& st = *ts.st;
    const testbooks::Books b = testbooks::MakeBooks(st, seed, 120);
    expectKeptSumsEqualRecount(st, "as written");
    expectFiguresEqualRecount(st, "as written");

    std::mt19937 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    auto anyItem = [&] { return b.items[static_cast<std::size_t>(pick(static_cast<int>(b.items.size())))].id; };
    // Quantities of every kind a line holds: whole, thousandths, negative, 0.
    auto anyQty = [&] {
      static const double kQty[] = {0, 1, -1, 2.5, -0.125, 0.001, -7.333, 12, -0.1, 0.3};
      return kQty[pick(static_cast<int>(std::size(kQty)))];
    };
    for (int step = 0; step < 60; ++step) {
      const int what = pick(6);
      testing::writeOn(st, [&](sqlite::WriteTx& tx) {
        const std::string bill = "s" + std::to_string(pick(120));
        switch (what) {
          case 0:  // a new line on a bill
            if (tx.oneInt("SELECT count(*) FROM sales WHERE id = ?", bill) == 1) {
              tx.exec(
                  "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
                  "taxable, tax, amount, stock_qty) VALUES (?, 100 + ?, ?, 'x', 'PCS', 1, 0, 0, 0, 0, 0, 0, 0, ?)",
                  bill, step, anyItem(), anyQty());
            }
            break;
          case 1:  // a line's quantity changes
            tx.exec("UPDATE sale_lines SET stock_qty = ? WHERE rowid = (SELECT rowid FROM sale_lines ORDER BY random())",
                    anyQty());
            break;
          case 2:  // a line moves to another item, its quantity changed or not
            tx.exec(
                "UPDATE sale_lines SET item_id = ?, stock_qty = CASE WHEN ? THEN stock_qty ELSE ? END "
                "WHERE rowid = (SELECT rowid FROM sale_lines ORDER BY random())",
                anyItem(), pick(2), anyQty());
            break;
          case 3:  // a line goes
            tx.exec("DELETE FROM sale_lines WHERE rowid = (SELECT rowid FROM sale_lines ORDER BY random())");
            break;
          case 4:  // a bill goes with its lines
            tx.exec("DELETE FROM sales WHERE id = ?", bill);
            break;
          default:  // a bill is cancelled: its lines stop moving stock
            tx.exec("UPDATE sale_lines SET stock_qty = 0 WHERE sale_id = ?", bill);
            break;
        }
      });
      if (step % 10 == 9) expectKeptSumsEqualRecount(st, "after step " + std::to_string(step));
    }
    expectFiguresEqualRecount(st, "after the changes");
  }
}

// What each item's lines bought (purchase-side lines that brought stock in,
// their quantity in thousandths and taxable value), recounted from the lines
// and their bills' types as stored, apart from the side each line carries.
struct BoughtRecount {
  int64_t net = 0, qty = 0, value = 0;
};

std::map<std::string, BoughtRecount> recountBought(sqlite::Conn& q) {
  std::map<std::string, BoughtRecount> out;
  sqlite::Stmt l = q.query(
      "SELECT l.item_id, l.stock_qty, l.taxable, COALESCE(s.vtype, '') FROM sale_lines l "
      "LEFT JOIN sales s ON s.id = l.sale_id");
  while (l.next()) {
    const double v = l.real(1);
    BoughtRecount& r = out[l.text(0)];
    r.net += std::llround(v * 1000);
    if (v > 0 && l.text(3).rfind("purchase", 0) == 0) {
      r.qty += std::llround(v * 1000);
      r.value += l.int64(2);
    }
  }
  return out;
}

void expectBoughtSumsEqualRecount(store::Store& st, const std::string& when) {
  SCOPED_TRACE(when);
  testing::readOn(st, [&](sqlite::Conn& q) {
    std::map<std::string, BoughtRecount> want = recountBought(q);
    std::map<std::string, BoughtRecount> kept;
    sqlite::Stmt k = q.query("SELECT item_id, qin - qout, bqty, bval FROM item_line_sums");
    while (k.next()) kept[k.text(0)] = {k.int64(1), k.int64(2), k.int64(3)};
    for (const auto& [item, r] : want) {
      EXPECT_EQ(kept[item].net, r.net) << item;
      EXPECT_EQ(kept[item].qty, r.qty) << item;
      EXPECT_EQ(kept[item].value, r.value) << item;
    }
    for (const auto& [item, v] : kept)
      if (!want.count(item)) {
        EXPECT_EQ(v.net, 0) << item;
        EXPECT_EQ(v.qty, 0) << item;
        EXPECT_EQ(v.value, 0) << item;
      }
    return 0;
  });
}

// The bought sums follow every change that moves a line into or out of them:
// a bill turned from a sale into a purchase or back, back-dated or moved to
// another day, a line's value, quantity or item changed, lines and bills
// removed, new lines on purchases and sales.
TEST(StockListSums, KeptBoughtSumsEqualARecountThroughRandomChanges) {
  for (unsigned seed : {5u, 17u, 41u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::TempStore ts;
    store::Store& st = *ts.st;
    const testbooks::Books b = testbooks::MakeBooks(st, seed, 120);
    expectBoughtSumsEqualRecount(st, "as written");

    std::mt19937 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    auto anyItem = [&] { return b.items[static_cast<std::size_t>(pick(static_cast<int>(b.items.size())))].id; };
    auto anyQty = [&] {
      static const double kQty[] = {0, 1, -1, 2.5, -0.125, 0.001, -7.333, 12};
      return kQty[pick(static_cast<int>(std::size(kQty)))];
    };
    static const char* kTypes[] = {"sale", "purchase", "purchase_return", "sale_return", "purchase_challan"};
    for (int step = 0; step < 80; ++step) {
      const int what = pick(8);
      testing::writeOn(st, [&](sqlite::WriteTx& tx) {
        const std::string bill = "s" + std::to_string(pick(120));
        const std::string line = "(SELECT rowid FROM sale_lines ORDER BY random() LIMIT 1)";
        switch (what) {
          case 0:  // a new line on a bill
            if (tx.oneInt("SELECT count(*) FROM sales WHERE id = ?", bill) == 1) {
              tx.exec(
                  "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
                  "taxable, tax, amount, stock_qty) VALUES (?, 200 + ?, ?, 'x', 'PCS', 1, 0, 0, 0, 0, ?, 0, 0, ?)",
                  bill, step, anyItem(), 100 + pick(5000), anyQty());
            }
            break;
          case 1:  // a bill changes type, and so side
            tx.exec("UPDATE sales SET vtype = ? WHERE id = ?", kTypes[pick(5)], bill);
            break;
          case 2:  // a bill moves to another day, earlier or later
            tx.exec("UPDATE sales SET bill_date = ? WHERE id = ?", testbooks::dayOf(pick(365)), bill);
            break;
          case 3:  // a line's value changes
            tx.exec("UPDATE sale_lines SET taxable = ? WHERE rowid = " + line, pick(9000));
            break;
          case 4:  // a line's quantity changes
            tx.exec("UPDATE sale_lines SET stock_qty = ? WHERE rowid = " + line, anyQty());
            break;
          case 5:  // a line moves to another item
            tx.exec("UPDATE sale_lines SET item_id = ? WHERE rowid = " + line, anyItem());
            break;
          case 6:  // a line goes
            tx.exec("DELETE FROM sale_lines WHERE rowid = " + line);
            break;
          default:  // a bill goes with its lines
            tx.exec("DELETE FROM sales WHERE id = ?", bill);
            break;
        }
      });
      if (step % 10 == 9) expectBoughtSumsEqualRecount(st, "after step " + std::to_string(step));
    }
  }
}

// Without statistics for the planner, a part of the list still reads each
// row's sums with one lookup (and a variant's through the parent index), and
// the whole list reads the kept sums in one pass; never the lines.
TEST(StockListSums, EachRowLooksItsSumsUp) {
  testing::TempStore ts;
  testbooks::MakeBooks(*ts.st, 5, 20);
  std::map<std::string, std::string> plans;
  testing::writeOn(*ts.st, [&](sqlite::WriteTx& tx) {
    if (tx.oneInt("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'") == 1)
      tx.exec("DELETE FROM sqlite_stat1");
    tx.execScript("ANALYZE sqlite_schema");
    for (const bool fold : {false, true}) {
      items::ItemQuery query;
      query.Fold = fold;
      StockFigures(tx, "retail", query);
      query.GroupID = "g-top";
      StockFigures(tx, "retail", query);
    }
    sqlite::Stmt st = tx.query("SELECT sql FROM sqlite_stmt WHERE sql LIKE '%item_line_sums%'");
    while (st.next()) {
      if (st.text(0).find("sqlite_stmt") != std::string::npos) continue;  // this statement itself
      std::string plan;
      sqlite::Stmt p = tx.prepare("EXPLAIN QUERY PLAN " + st.text(0));
      while (p.next()) plan += p.text(3) + "\n";
      plans[st.text(0)] = plan;
    }
  });
  // The whole list's pass, and a part of the list folded or not, which
  // differ in their columns and conditions.
  ASSERT_EQ(plans.size(), 4u);
  int passes = 0;
  for (const auto& [sql, plan] : plans) {
    EXPECT_EQ(plan.find("sale_lines"), std::string::npos) << sql << "\n" << plan;
    if (sql.find("FROM items") == std::string::npos) {
      ++passes;
      EXPECT_EQ(plan, "SCAN item_line_sums\n") << sql;
      continue;
    }
    EXPECT_NE(plan.find("SEARCH n USING PRIMARY KEY (item_id=?)"), std::string::npos) << sql << "\n" << plan;
    if (sql.find("c.parent_id = i.id") != std::string::npos) {
      EXPECT_NE(plan.find("USING INDEX items_parent (parent_id=?)"), std::string::npos) << plan;
    }
  }
  EXPECT_EQ(passes, 1);
}

// Each id finds the place it was first added at, whatever the table had to
// grow through on the way, and an id never added finds none: ids that share
// long beginnings, differ only at the end or in length, the empty id and
// ids added again, against a plain map of first places; added and found one
// at a time or all at once.
TEST(StockListPages, ItemPlacesFindTheFirstPlaceOfEachID) {
  std::mt19937 rnd(7);
  for (const std::size_t expected : {0u, 5u, 3000u})
    for (const bool together : {false, true}) {
      SCOPED_TRACE(std::to_string(expected) + (together ? " together" : ""));
      std::deque<std::string> ids;
      for (int k = 0; k < 3000; ++k) {
        switch (rnd() % 4) {
          case 0:
            ids.push_back(std::string(40, 'a') + std::to_string(rnd() % 2000));
            break;
          case 1:
            ids.push_back(std::to_string(rnd() % 500));
            break;
          case 2:
            ids.push_back(std::string(rnd() % 3, 'x'));
            break;
          default:
            ids.push_back(std::to_string(rnd()) + "-" + std::to_string(k));
            break;
        }
      }
      ItemPlaces places(expected);
      std::map<std::string, uint32_t> first;
      for (const std::string& id : ids) {
        if (!together) places.Add(id);
        first.emplace(id, static_cast<uint32_t>(first.size()));
      }
      if (together) places.AddAll(std::vector<std::string_view>(ids.begin(), ids.end()));
      ASSERT_EQ(places.size(), first.size());
      for (const auto& [id, place] : first) {
        EXPECT_EQ(places.Find(id), place) << id;
        EXPECT_EQ(places.ID(place), id);
      }
      const std::vector<std::string> absent = {"b", "xxx", std::string(40, 'a') + "2000", std::string(40, 'a'), "-1"};
      for (const std::string& id : absent) EXPECT_EQ(places.Find(id), ItemPlaces::kNone) << id;
      // All at once: every id asked for, found or not, in a mixed order.
      std::vector<std::string_view> asked(ids.rbegin(), ids.rend());
      asked.insert(asked.begin() + 7, absent.begin(), absent.end());
      const std::vector<uint32_t> got = places.FindAll(asked);
      ASSERT_EQ(got.size(), asked.size());
      for (std::size_t k = 0; k < asked.size(); ++k) {
        const auto it = first.find(std::string(asked[k]));
        EXPECT_EQ(got[k], it == first.end() ? ItemPlaces::kNone : it->second) << asked[k];
      }
    }
}

// A span of the keys' order is that slice of the full sort, ties kept in
// the order the keys were added, for every span in and past the end.
TEST(StockListPages, SortedSpanIsTheSliceOfTheFullSort) {
  std::mt19937 rnd(13);
  for (const int n : {0, 1, 2, 7, 40, 300}) {
    SCOPED_TRACE(n);
    SortKeys keys;
    for (int k = 0; k < n; ++k) {
      // Few distinct texts, so many keys tie; some begin others.
      static const char* kNames[] = {"a", "A", "ab", "b", "", "Ab"};
      AppendNocaseKey(keys.Bytes, kNames[rnd() % 6]);
      AppendIntKey(keys.Bytes, static_cast<int64_t>(rnd() % 3) - 1);
      keys.Close();
    }
    const std::vector<uint32_t> all = keys.Sorted();
    for (std::size_t from = 0; from <= static_cast<std::size_t>(n) + 2; from += 1 + from / 3)
      for (const std::size_t len : {0u, 1u, 3u, 50u}) {
        const std::size_t lo = std::min<std::size_t>(from, all.size()), hi = std::min(from + len, all.size());
        EXPECT_EQ(keys.SortedSpan(from, from + len), std::vector<uint32_t>(all.begin() + lo, all.begin() + hi))
            << from << " " << len;
      }
  }
}

// Each page of the paged list, folded or not, whole or a group, with or
// without the in and out filters, is that slice of the full stock report
// (sorted and summed by SQLite from the stored rows), and the rows counted
// and their stock are the report's whatever the page.
TEST(StockListPages, EveryPageIsThatSliceOfTheReport) {
  for (unsigned seed : {3u, 19u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::TempStore ts;
    store::Store& st = *ts.st;
    testbooks::MakeBooks(st, seed, 90);
    // Names alike but for case, so rows tie on group and name.
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      for (int k = 0; k < 5; ++k) {
        const std::string id = "twin" + std::to_string(k);
        tx.exec(
            "INSERT INTO items (id, sector, name, grp, group_id, price, cost, stockable, active, created_at, "
            "updated_at) VALUES (?, 'retail', ?, ?, NULLIF(?, ''), 300, 200, ?, 1, 't', 't')",
            id, k % 2 ? "A ITEM 0" : "a item 0", k < 3 ? "Top" : "", k < 3 ? "g-top" : "", k == 4 ? 0 : 1);
        if (k != 3)
          tx.exec("INSERT INTO opening_stock (item_id, qty, rate, date) VALUES (?, ?, 100, '2025-01-01')", id,
                  k == 1 ? -2 : 3);
      }
    });
    testing::readOn(st, [&](sqlite::Conn& q) {
      for (const bool fold : {false, true})
        for (const char* group : {"", "g-top"})
          for (const std::string which : {"", "in", "out"}) {
            SCOPED_TRACE(std::string(fold ? "folded " : "") + group + " " + which);
            items::ItemQuery query;
            query.Fold = fold;
            query.GroupID = group;
            // The route's filters: an item not kept in stock is in both lists.
            auto left = [&](bool stockable, double stock) {
              return (which == "in" || which == "out") && stockable && (which == "in" ? !(stock > 0) : stock > 0);
            };
            std::vector<StockRow> want = StockReport(q, "retail", query);
            std::erase_if(want, [&](const StockRow& r) { return left(r.item.Stockable, r.Stock); });
            const StockFigureList got =
                StockFigureRows(q, "retail", query, [&](const StockFigure& f) { return !left(f.Stockable, f.Stock); });
            EXPECT_EQ(got.Rows.size(), want.size());
            if (got.Rows.size() != want.size()) continue;
            if (which.empty() && group[0] == '\0') {
              EXPECT_GT(want.size(), 8u);
            }
            double wantStock = 0, gotStock = 0;
            for (const StockRow& r : want) wantStock += r.Stock;
            for (const StockFigure& f : got.Rows) gotStock += f.Stock;
            EXPECT_NEAR(gotStock, wantStock, 1e-6);
            for (const std::size_t size : {1u, 3u, 5u})
              for (std::size_t from = 0; from <= want.size() + size; from += size) {
                const std::vector<StockFigure> page = got.Span(from, from + size);
                const std::size_t end = std::min(from + size, want.size());
                EXPECT_EQ(page.size(), from < end ? end - from : 0) << from;
                if (page.size() != (from < end ? end - from : 0)) continue;
                for (std::size_t k = 0; k < page.size(); ++k) {
                  const StockRow& r = want[from + k];
                  EXPECT_EQ(page[k].ID, r.item.ID) << from + k;
                  EXPECT_NEAR(page[k].Stock, r.Stock, 1e-9) << r.item.ID;
                  EXPECT_NEAR(page[k].In, r.In, 1e-9) << r.item.ID;
                  EXPECT_NEAR(page[k].Out, r.Out, 1e-9) << r.item.ID;
                  EXPECT_NEAR(page[k].Opening, r.Opening, 1e-9) << r.item.ID;
                }
              }
          }
      return 0;
    });
  }
}

}  // namespace
}  // namespace zlm::stock
