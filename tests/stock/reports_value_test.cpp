// The stock value as on a date and the bank's drawing power: a recount of
// random books, the weighted average on figures worked by hand, expiry,
// idle and minus items, and the statement's arithmetic.
#include "stock/reports_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "core/clock.h"
#include "core/errors.h"
#include "report_books.h"
#include "stock/internal.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

using testbooks::Books;
using testbooks::round3;

TEST(StockValue, RowsGroupsAndTotalsAgreeWithARecount) {
  testing::TempStore ts;
  const Books b = testbooks::MakeBooks(*ts.st, 5, 500);
  for (const char* asOn : {"2025-03-31", "2025-08-15", "2025-12-31"}) {
    SCOPED_TRACE(asOn);
    const StockValue v = testing::readOn(*ts.st, StockValueOf, "retail", "", asOn);
    std::map<std::string, double> want;
    for (const auto& m : b.moves)
      if (m.day <= asOn) want[m.item] += m.qty;
    std::map<std::string, const testbooks::BookItem*> items;
    for (const auto& it : b.items) items[it.id] = &it;
    int64_t listed = 0, minus = 0;
    __int128 value = 0, sale = 0, bank = 0;
    std::map<std::string, int64_t> groupValue;
    for (const auto& r : v.Rows) {
      ASSERT_TRUE(items.count(r.ID));
      EXPECT_TRUE(items[r.ID]->stockable);
      EXPECT_NEAR(r.Qty, round3(want[r.ID]), 1e-9) << r.ID;
      EXPECT_NE(r.Qty, 0);
      if (r.Qty < 0) {
        ++minus;
        EXPECT_EQ(r.Value, 0);
        continue;
      }
      ++listed;
      value += r.Value;
      sale += r.SaleValue;
      EXPECT_EQ(r.SaleValue, static_cast<int64_t>(std::llround(static_cast<double>(r.Price) * r.Qty)));
      bank += r.Price > 0 ? std::min(r.Value, r.SaleValue) : r.Value;
      groupValue[r.Group] += r.Value;
    }
    // Every stockable item with stock other than 0 is listed.
    int64_t nonzero = 0;
    for (const auto& it : b.items)
      if (it.stockable && round3(want[it.id]) != 0) ++nonzero;
    EXPECT_EQ(listed + minus, nonzero);
    EXPECT_EQ(v.Total.Items, listed);
    EXPECT_EQ(v.Total.Minus, minus);
    EXPECT_EQ(v.Total.Value, static_cast<int64_t>(value));
    EXPECT_EQ(v.Total.SaleValue, static_cast<int64_t>(sale));
    EXPECT_EQ(v.Total.Bank, static_cast<int64_t>(bank));
    int64_t groupItems = 0;
    for (const auto& g : v.Groups) {
      EXPECT_EQ(g.Value, groupValue[g.Name]) << g.Name;
      groupItems += g.Items;
    }
    EXPECT_EQ(groupItems, listed);
  }
  // A group takes its sub-groups; an unknown group is not found.
  const StockValue top = testing::readOn(*ts.st, StockValueOf, "retail", "g-top", "2025-12-31");
  EXPECT_EQ(top.Group, "Top");
  for (const auto& r : top.Rows) EXPECT_TRUE(r.Group == "Top" || r.Group == "Top › Sub") << r.Group;
  EXPECT_THROW(testing::readOn(*ts.st, StockValueOf, "retail", "nope", ""), core::NotFoundError);
}

// Each row's value, expired stock and idleness against a recount of the
// plain books: the opening rows dated up to the date (some fall after it),
// the lines up to it at the weighted average of opening and purchases, and
// the batches of both whose expiry has passed.
TEST(StockValue, ValuesAndExpiredStockAgreeWithARecountOfTheBooks) {
  for (unsigned seed : {5u, 17u}) {
    testing::TempStore ts;
    const Books b = testbooks::MakeBooks(*ts.st, seed, 400);
    std::map<std::string, const testbooks::BookItem*> items;
    for (const auto& it : b.items) items[it.id] = &it;
    int expiredRows = 0, laterOpenings = 0;
    for (const char* asOn : {"2025-02-10", "2025-06-30", "2025-10-05"}) {
      SCOPED_TRACE(std::to_string(seed) + " " + asOn);
      struct Recount {
        double openQty = 0, openValue = 0, net = 0, boughtQty = 0, boughtValue = 0;
        std::string first, lastSold;
        std::map<std::string, std::pair<double, std::string>> lots;  // quantity, greatest expiry
      };
      std::map<std::string, Recount> want;
      for (const auto& m : b.moves) {
        const bool opening = m.vtype == "opening";
        if (m.day > asOn) {
          laterOpenings += opening;
          continue;
        }
        if (!opening && m.qty == 0) continue;
        Recount& r = want[m.item];
        if (opening) {
          r.openQty += m.qty;
          r.openValue += m.qty * static_cast<double>(m.rate);
        } else {
          r.net += m.qty;
          if (m.qty > 0 && m.vtype.starts_with("purchase")) {
            r.boughtQty += m.qty;
            r.boughtValue += static_cast<double>(m.taxable);
          }
          if (m.qty < 0 && !m.vtype.starts_with("purchase") && m.day > r.lastSold) r.lastSold = m.day;
        }
        if (r.first.empty() || m.day < r.first) r.first = m.day;
        if (!m.batch.empty()) {
          auto& l = r.lots[m.batch];
          l.first += m.qty;
          l.second = std::max(l.second, m.expiry);
        }
      }
      const std::string cutoff = core::AddDays(asOn, -kIdleDays);
      const StockValue v = testing::readOn(*ts.st, StockValueOf, "retail", "", asOn);
      std::size_t seen = 0;
      for (const auto& r : v.Rows) {
        SCOPED_TRACE(r.ID);
        const Recount& w = want[r.ID];
        const double qty = round3(w.openQty + w.net);
        ASSERT_EQ(r.Qty, qty);
        ++seen;
        if (qty < 0) {
          EXPECT_EQ(r.Value, 0);
          continue;
        }
        const double n = round3(w.openQty + w.boughtQty);
        const int64_t value = n > 0 ? std::llround((w.boughtValue + std::round(w.openValue)) * qty / n)
                                    : std::llround(static_cast<double>(items[r.ID]->cost) * qty);
        EXPECT_EQ(r.Value, value);
        double expired = 0;
        for (const auto& [batch, l] : w.lots)
          if (l.first > 0 && !l.second.empty() && l.second < std::string(asOn).substr(0, l.second.size()))
            expired += l.first;
        const double shown = expired > 0 ? round3(std::min(expired, qty)) : 0;
        EXPECT_EQ(r.Expired, shown);
        EXPECT_EQ(r.ExpiredValue, std::llround(shown * static_cast<double>(value) / qty));
        expiredRows += shown > 0;
        EXPECT_EQ(r.Idle, !w.first.empty() && w.first < cutoff && (w.lastSold.empty() || w.lastSold < cutoff));
      }
      // No item with stock is left out.
      std::size_t stocked = 0;
      for (const auto& [id, w] : want)
        if (items[id]->stockable && round3(w.openQty + w.net) != 0) ++stocked;
      EXPECT_EQ(seen, stocked);
    }
    // The books reach every case the recount is for.
    EXPECT_GT(expiredRows, 2);
    EXPECT_GT(laterOpenings, 2);
  }
}

// One item's books written by hand.
struct OneItem {
  testing::TempStore ts;
  int bills = 0;
  explicit OneItem(int64_t cost = 100, int64_t price = 150) {
    testing::writeOn(*ts.st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, cost, created_at, updated_at) VALUES "
          "('i', 'retail', 'Item', ?, ?, 't', 't')",
          price, cost);
    });
  }
  void opening(double qty, int64_t rate, const char* date, const char* batch = "", const char* expiry = "") {
    testing::writeOn(*ts.st, [&](sqlite::WriteTx& tx) {
      tx.exec("INSERT INTO opening_stock (item_id, qty, rate, date, batch, expiry) VALUES ('i', ?, ?, ?, ?, ?)", qty,
              rate, date, batch, expiry);
    });
  }
  void line(const char* vtype, const char* date, double stockQty, int64_t taxable, const char* batch = "",
            const char* expiry = "") {
    const std::string id = "b" + std::to_string(++bills);
    testing::writeOn(*ts.st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, "
          "taxable, tax, round_off, total, paid, due, created_at, vtype) VALUES (?, 'X', ?, ?, 'retail', "
          "'inclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, 't', ?)",
          id, bills, date, vtype);
      tx.exec(
          "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
          "taxable, tax, amount, stock_qty, batch, expiry) VALUES (?, 1, 'i', 'Item', 'PCS', ?, 0, 0, 0, 0, ?, "
          "0, 0, ?, ?, ?)",
          id, std::abs(stockQty), taxable, stockQty, batch, expiry);
    });
  }
  StockValue on(const char* asOn) { return testing::readOn(*ts.st, StockValueOf, "retail", "", asOn); }
};

// The stock value as on a late date takes each item's kept totals less the
// lines after it; the full pass sums every line up to it. Through bills
// turned from one side to the other, moved in time, lines changed, moved to
// another item or removed, and bills removed, both give every item the same
// quantities in and out, the same purchases, first line, last sale and batch
// balances, on dates before, inside and after the books.
TEST(StockValue, KeptTotalsLessLaterLinesEqualTheFullPassThroughRandomChanges) {
  for (unsigned seed : {3u, 29u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::TempStore ts;
    store::Store& st = *ts.st;
    const Books b = testbooks::MakeBooks(st, seed, 150);
    auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      testing::readOn(st, [&](sqlite::Conn& q) {
        for (const char* asOn : {"2024-12-31", "2025-01-01", "2025-02-14", "2025-06-30", "2025-11-20", "2025-12-31",
                                 "2026-06-01"}) {
          SCOPED_TRACE(asOn);
          const LineSums kept = stockbook::KeptLineSums(q, asOn, true), full = stockbook::LineSumsOf(q, "", asOn, true);
          const ItemLineSums none;
          std::size_t moving = 0;
          for (const auto& [id, f] : full.Items) {
            SCOPED_TRACE(id);
            const auto k = kept.Items.find(id);
            const ItemLineSums& got = k == kept.Items.end() ? none : k->second;
            EXPECT_EQ(got.In, f.In);
            EXPECT_EQ(got.Out, f.Out);
            EXPECT_EQ(got.BoughtQty, f.BoughtQty);
            EXPECT_TRUE(got.BoughtValue == f.BoughtValue);
            EXPECT_EQ(got.LastSale, f.LastSale);
            EXPECT_EQ(got.FirstDay, f.FirstDay);
            if (f.In != 0 || f.Out != 0) ++moving;
          }
          // An item the full pass does not meet has no line up to the date.
          for (const auto& [id, k] : kept.Items)
            if (!full.Items.contains(id)) {
              EXPECT_EQ(k.In, 0) << id;
              EXPECT_EQ(k.Out, 0) << id;
              EXPECT_EQ(k.FirstDay, "") << id;
              EXPECT_EQ(k.LastSale, "") << id;
            }
          EXPECT_EQ(kept.Lots.size(), full.Lots.size());
          for (const auto& [id, lots] : full.Lots) {
            const auto got = kept.Lots.find(id);
            if (got == kept.Lots.end()) {
              ADD_FAILURE() << "no batches of " << id;
              continue;
            }
            EXPECT_EQ(got->second.size(), lots.size()) << id;
            for (const auto& [batch, l] : lots) {
              const auto g = got->second.find(batch);
              if (g == got->second.end()) {
                ADD_FAILURE() << "no batch " << batch << " of " << id;
                continue;
              }
              EXPECT_EQ(round3(g->second.Qty), round3(l.Qty)) << id << " " << batch;
              EXPECT_EQ(g->second.Expiry, l.Expiry) << id << " " << batch;
            }
          }
          if (std::string(asOn) >= "2025-06-30") {
            EXPECT_GT(moving, 10u);
          }
        }
        return 0;
      });
    };
    check("as written");
    std::mt19937 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    static const char* kTypes[] = {"sale", "purchase", "purchase_return", "sale_return", "purchase_challan"};
    for (int step = 0; step < 60; ++step) {
      const int what = pick(7);
      testing::writeOn(st, [&](sqlite::WriteTx& tx) {
        const std::string bill = "s" + std::to_string(pick(150));
        const int lines = static_cast<int>(tx.oneInt("SELECT count(*) FROM sale_lines").value_or(0));
        const std::string line =
            "(SELECT rowid FROM sale_lines ORDER BY rowid LIMIT 1 OFFSET " + std::to_string(pick(lines + 1)) + ")";
        switch (what) {
          case 0:
            tx.exec("UPDATE sales SET vtype = ? WHERE id = ?", kTypes[pick(5)], bill);
            break;
          case 1:
            tx.exec("UPDATE sales SET bill_date = ? WHERE id = ?", testbooks::dayOf(pick(365)), bill);
            break;
          case 2:
            tx.exec("UPDATE sale_lines SET stock_qty = -stock_qty * ?, taxable = taxable + 77 WHERE rowid = " + line,
                    1 + pick(3));
            break;
          case 3:
            tx.exec("UPDATE sale_lines SET item_id = ? WHERE rowid = " + line,
                    b.items[static_cast<std::size_t>(pick(static_cast<int>(b.items.size())))].id);
            break;
          case 4:
            tx.exec("UPDATE sale_lines SET stock_qty = 0 WHERE rowid = " + line);
            break;
          case 5:
            tx.exec("DELETE FROM sale_lines WHERE rowid = " + line);
            break;
          default:
            tx.exec("DELETE FROM sales WHERE id = ?", bill);
            break;
        }
      });
      if (step % 12 == 11) check("after step " + std::to_string(step));
    }
  }
}

TEST(StockValue, WeightedAverageOfOpeningAndPurchases) {
  OneItem s;
  s.opening(10, 100, "2025-01-01");             // 1000
  s.line("purchase", "2025-01-05", 10, 2000);   // 2000
  s.line("sale", "2025-01-06", -5, 900);        // sales do not change the rate
  s.line("sale_return", "2025-01-07", 1, 180);  // nor do returns
  s.line("purchase", "2025-02-01", 10, 9000);   // after the date: not counted
  const StockValue v = s.on("2025-01-31");
  ASSERT_EQ(v.Rows.size(), 1u);
  // 16 left at (1000 + 2000) / 20 = 150 a piece.
  EXPECT_EQ(v.Rows[0].Qty, 16);
  EXPECT_EQ(v.Rows[0].Value, 2400);
  EXPECT_EQ(v.Rows[0].Rate, 150);
  EXPECT_EQ(v.Rows[0].SaleValue, 2400);
  EXPECT_EQ(v.Rows[0].LastSold, "2025-01-06");

  OneItem none(123);
  none.line("sale_return", "2025-01-07", 3, 0);  // no purchase and no opening: the item's cost
  EXPECT_EQ(none.on("2025-01-31").Rows[0].Value, 369);
}

TEST(StockValue, ZeroAndMinusStockBankValueAndExpiry) {
  OneItem zero;
  zero.opening(2, 100, "2025-01-01");
  zero.line("sale", "2025-01-02", -2, 0);
  EXPECT_TRUE(zero.on("2025-01-31").Rows.empty());

  OneItem minus;
  minus.line("sale", "2025-01-02", -2, 0);
  const StockValue m = minus.on("2025-01-31");
  ASSERT_EQ(m.Rows.size(), 1u);
  EXPECT_EQ(m.Rows[0].Qty, -2);
  EXPECT_EQ(m.Total.Minus, 1);
  EXPECT_EQ(m.Total.Items, 0);
  EXPECT_TRUE(m.Groups.empty());

  OneItem cheap(100, 80);  // sells below cost: the bank takes the selling value
  cheap.opening(10, 100, "2025-01-01");
  EXPECT_EQ(cheap.on("2025-01-31").Total.Bank, 800);
  OneItem unpriced(100, 0);
  unpriced.opening(10, 100, "2025-01-01");
  EXPECT_EQ(unpriced.on("2025-01-31").Total.Bank, 1000);

  OneItem lots;
  lots.opening(4, 100, "2025-01-01", "A", "2025-03");
  lots.opening(6, 100, "2025-01-01", "B", "2025-12-31");
  lots.line("sale", "2025-01-02", -1, 0, "A", "2025-03");
  EXPECT_EQ(lots.on("2025-03-31").Rows[0].Expired, 0);  // a month expiry lasts through its month
  const StockValue after = lots.on("2025-04-01");
  EXPECT_EQ(after.Rows[0].Expired, 3);
  EXPECT_EQ(after.Rows[0].ExpiredValue, 300);
  EXPECT_EQ(after.Total.ExpiredValue, 300);
}

TEST(StockValue, IdleWhenStockedLongAgoAndNotSoldSince) {
  struct Case {
    const char* stocked;
    const char* sold;  // "" for never
    bool idle;
  } cases[] = {{"2025-01-01", "", true},  // 200 days before 2025-07-20, never sold
               {"2025-01-01", "2025-07-10", false},
               {"2025-04-11", "", false},  // 100 days before
               {"2025-01-01", "2025-01-05", true}};
  for (const auto& c : cases) {
    OneItem s;
    s.opening(10, 100, c.stocked);
    if (*c.sold) s.line("sale", c.sold, -1, 0);
    const StockValue v = s.on("2025-07-20");
    EXPECT_EQ(v.Rows[0].Idle, c.idle) << c.stocked << " " << c.sold;
    EXPECT_EQ(v.Total.IdleValue, c.idle ? v.Rows[0].Value : 0);
  }
}

// Every text an item row carries comes back as the item has it: a variant
// with its parent, size and colour, names in Hindi, a long name, and empty
// texts, each in its own field.
TEST(StockValue, RowsCarryEachItemsOwnTexts) {
  struct Case {
    const char *id, *name, *group, *unit, *parent, *size, *colour;
    int64_t price;
  };
  const std::string longName(300, 'n');
  const Case cases[] = {
      {"shirt-m", "Shirt M Red", "Clothes", "pc", "shirt", "M", "Red", 49900},
      {"shirt-l", "Shirt L Blue", "Clothes", "pc", "shirt", "L", "Blue", 52900},
      {"chai", "चाय पत्ती", "किराना", "किलो", "", "", "", 12000},
      {"long", longName.c_str(), "", "", "", "", "", 0},
      {"blank", "", "Misc", "PCS", "", "", "", 1},
  };
  testing::TempStore ts;
  testing::writeOn(*ts.st, [&](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO items (id, sector, name, grp, unit, price, cost, stockable, created_at, updated_at) VALUES "
        "('shirt', 'retail', 'Shirt', 'Clothes', 'pc', 0, 0, 0, 't', 't')");
    for (const Case& c : cases) {
      tx.exec(
          "INSERT INTO items (id, sector, name, grp, unit, price, cost, parent_id, size, colour, created_at, "
          "updated_at) VALUES (?, 'retail', ?, ?, ?, ?, 100, ?, ?, ?, 't', 't')",
          c.id, c.name, c.group, c.unit, c.price, c.parent, c.size, c.colour);
      tx.exec("INSERT INTO opening_stock (item_id, qty, rate, date) VALUES (?, 2, 100, '2025-01-01')", c.id);
    }
  });
  const StockValue v = testing::readOn(*ts.st, StockValueOf, "retail", "", "2025-03-31");
  ASSERT_EQ(v.Rows.size(), std::size(cases));
  std::map<std::string, const StockValueRow*> byID;
  for (const auto& r : v.Rows) byID[r.ID] = &r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(byID.count(c.id));
    const StockValueRow& r = *byID[c.id];
    EXPECT_EQ(r.Name, c.name);
    EXPECT_EQ(r.Group, c.group);
    EXPECT_EQ(r.Unit, c.unit);
    EXPECT_EQ(r.ParentID, c.parent);
    EXPECT_EQ(r.Parent, *c.parent ? "Shirt" : "");
    EXPECT_EQ(r.Size, c.size);
    EXPECT_EQ(r.Colour, c.colour);
    EXPECT_EQ(r.Price, c.price);
    EXPECT_EQ(r.Qty, 2);
    EXPECT_EQ(r.Value, 200);
    EXPECT_EQ(r.SaleValue, 2 * c.price);
  }
}

TEST(StockValue, RefusesADateThatIsNotADate) {
  OneItem s;
  try {
    s.on("31/03/2025");
    ADD_FAILURE();
  } catch (const core::InvalidError& e) {
    EXPECT_STREQ(e.what(), "Date \"31/03/2025\" is not valid");
  }
}

TEST(BankStatement, DrawingPowerInWholePaise) {
  auto make = [](int64_t bank, int64_t expired, BankBooks b, int64_t sm, int64_t dm, int64_t limit) {
    StockValue v;
    v.Total.Bank = bank;
    v.Total.ExpiredValue = expired;
    return MakeBankStatement(v, b, sm, dm, limit);
  };
  BankStatement s = make(100000, 0, {"2025-01-01", 0, 0, 0}, 25, 0, 0);
  EXPECT_EQ(s.Paid, 100000);
  EXPECT_EQ(s.StockDP, 75000);
  s = make(99, 0, {"2025-01-01", 0, 0, 0}, 25, 0, 0);
  EXPECT_EQ(s.StockDP, 74);  // the margin 24.75 is rounded half up to 25
  s = make(5000, 8000, {"2025-01-01", 0, 0, 0}, 0, 0, 0);
  EXPECT_EQ(s.Expired, 5000);  // never more than the stock
  EXPECT_EQ(s.Eligible, 0);
  s = make(10000, 1000, {"2025-01-01", 7000, 2000, 20000}, -5, 150, 0);
  EXPECT_EQ(s.StockMargin, 0);
  EXPECT_EQ(s.DebtMargin, 100);
  EXPECT_EQ(s.Paid, 0);  // creditors above the eligible stock
  EXPECT_EQ(s.StockDP, 0);
  EXPECT_EQ(s.GoodDebts, 5000);
  EXPECT_EQ(s.DebtDP, 0);
  s = make(10000, 1000, {"2025-01-01", 7000, 2000, 3000}, 10, 40, 5000);
  EXPECT_EQ(s.Paid, 6000);
  EXPECT_EQ(s.StockDP, 5400);
  EXPECT_EQ(s.DebtDP, 3000);
  EXPECT_EQ(s.DP, 8400);
  EXPECT_EQ(s.Available, 5000);
  s = make(10000, 1000, {"2025-01-01", 7000, 2000, 3000}, 10, 40, -7);
  EXPECT_EQ(s.Limit, 0);
  EXPECT_EQ(s.Available, 8400);
}

TEST(BankBooks, DebtorsCreditorsAndOldBills) {
  testing::TempStore ts;
  testing::writeOn(*ts.st, [&](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO parties (id, name, created_at, updated_at, group_id, opening, opening_date) VALUES "
        "('p1', 'Asha', 't', 't', 'debtors', 0, ''), ('p2', 'Kiran', 't', 't', 'creditors', -3000, ''), "
        "('p3', 'Later', 't', 't', 'debtors', 900, '2025-12-01'), ('p4', 'Paid up', 't', 't', 'debtors', -50, '')");
    auto bill = [&](const char* id, int no, const char* party, const char* date, int64_t total, int64_t due,
                    const char* cancelled) {
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, cancelled) VALUES (?, 'S', ?, ?, "
          "'retail', 'inclusive', ?, ?, 0, 0, ?, 0, 0, ?, ?, ?, 't', ?)",
          id, no, date, party, total, total, total, total - due, due, cancelled);
    };
    bill("old", 1, "p1", "2025-01-10", 10000, 10000, "");
    bill("new", 2, "p1", "2025-06-25", 4000, 4000, "");
    bill("gone", 3, "p1", "2025-01-11", 7000, 7000, "2025-01-12");
  });
  const BankBooks b = testing::readOn(*ts.st, BankBooksOn, "2025-07-01");
  EXPECT_EQ(b.Debtors, 14000);
  EXPECT_EQ(b.Creditors, 3000);
  EXPECT_EQ(b.Old, 10000);
  EXPECT_THROW(testing::readOn(*ts.st, BankBooksOn, "1-7-2025"), core::InvalidError);
}

}  // namespace
}  // namespace zlm::stock
