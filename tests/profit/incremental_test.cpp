// The cost book kept up to date: its fingerprint moves with every change it
// is built from, and a book brought up to date from its checkpoint equals a
// book built from the start, over random histories changed at random.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>

#include "profit/profit.h"
#include "profit_shop.h"

namespace zlm::profit {
namespace {

using testing::Bill;
using testing::Line;
using testing::Shop;

std::string keyOf(Shop& s) {
  return zlm::testing::readOn(s.st, [](sqlite::Conn& c) { return CostKey(c); });
}

void exec(Shop& s, const std::string& sql) {
  zlm::testing::writeOn(s.st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
}

TEST(CostKey, MovesWithEveryChangeTheBookIsBuiltFrom) {
  struct Case {
    const char* what;
    const char* sql;
    bool moves;
  };
  const Case cases[] = {
      {"a new bill", "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc,"
                     " taxable, tax, round_off, total, paid, due, created_at, vtype) VALUES ('n1', 'S', 99,"
                     " '2024-04-09', 'retail', 'exclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'sale')",
       true},
      {"a new line", "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp,"
                     " taxable, tax, amount, stock_qty) VALUES ('s1', 2, 'a', 'A', 'PCS', 1, 0, 0, 0, 0, 5, 0, 0, -1)",
       true},
      {"a line's quantity", "UPDATE sale_lines SET stock_qty = -3 WHERE sale_id = 's1' AND ln = 1", true},
      {"a line's taxable value", "UPDATE sale_lines SET taxable = 777 WHERE sale_id = 's1' AND ln = 1", true},
      {"a line removed", "DELETE FROM sale_lines WHERE sale_id = 's1' AND ln = 1", true},
      {"a bill's date", "UPDATE sales SET bill_date = '2024-04-05' WHERE id = 's1'", true},
      {"a bill's party", "UPDATE sales SET party_name = 'Someone' WHERE id = 's1'", true},
      {"a bill cancelled", "UPDATE sales SET cancelled = '2024-04-03 10:00' WHERE id = 's1'", true},
      {"a bill removed", "DELETE FROM sales WHERE id = 'p1'", true},
      {"an opening row", "INSERT INTO opening_stock(item_id, qty, rate, date) VALUES ('a', 1, 10, '2024-03-01')", true},
      {"an opening rate", "UPDATE opening_stock SET rate = 11", true},
      {"an opening row removed", "DELETE FROM opening_stock", true},
      {"an item's cost", "UPDATE items SET cost = 55 WHERE id = 'a'", true},
      {"an item's group", "UPDATE items SET grp = 'Toys' WHERE id = 'a'", true},
      {"an item's stock keeping", "UPDATE items SET stockable = 0 WHERE id = 'a'", true},
      {"a new item",
       "INSERT INTO items(id, sector, name, grp, price, stockable, cost, created_at, updated_at) "
       "VALUES ('z', 'retail', 'Z', '', 1, 1, 0, 'x', 'x')",
       true},
      {"an item's price", "UPDATE items SET price = 999 WHERE id = 'a'", false},
      {"what was paid on a bill", "UPDATE sales SET paid = 5 WHERE id = 's1'", false},
  };
  for (const Case& c : cases) {
    Shop s;
    s.item("a", true);
    s.opening("a", 10, 100, "2024-04-01");
    s.bill({"p1", "purchase", "2024-04-01", {{"a", 5, 5, 500}}});
    s.bill({"s1", "sale", "2024-04-02", {{"a", 1, -1, 300}}});
    const std::string before = keyOf(s);
    exec(s, c.sql);
    if (c.moves) {
      EXPECT_NE(keyOf(s), before) << c.what;
    } else {
      EXPECT_EQ(keyOf(s), before) << c.what;
    }
  }
}

// A sold line in words: every field a reader of the book sees.
std::string said(const ProfitLine& l) {
  std::ostringstream o;
  o << l.SaleID << '|' << l.VType << '|' << l.No << '|' << l.Date << '|' << l.PartyID << '|' << l.Party << '|'
    << l.Mobile << '|' << l.ItemID << '|' << l.Item << '|' << l.Group << '|' << l.Unit << '|' << l.Qty << '|'
    << l.Sales << '|' << l.Cost << '|' << l.Profit << '|' << l.NoCost << '|' << l.Est << '|' << l.Batch << '|'
    << l.Serials << '|' << l.Salesman << " parts";
  for (const CostPart& p : l.Parts)
    o << " [" << p.How << ' ' << p.Type << ' ' << p.ID << ' ' << p.No << ' ' << p.Date << ' ' << p.Party << ' '
      << p.Qty << ' ' << p.Cost << ']';
  for (const auto& [k, v] : l.Attrs) o << ' ' << k << '=' << v;
  return o.str();
}

std::vector<std::string> saidAll(const CostBook& b) {
  std::vector<std::string> out;
  for (const ProfitLine& l : b) out.push_back(said(l));
  return out;
}

std::string day(int n) {
  // Day n of 2024 from 1 January, months taken as 28 days so every date is real.
  char d[32];
  std::snprintf(d, sizeof d, "2024-%02d-%02d", (1 + n / 28) % 100, 1 + n % 28);
  return d;
}

// Random changes to a random shop: each round appends bills (mostly at the
// end, now and then back-dated), edits, cancels or removes bills, moves
// opening stock or an item's master data, then asks the kept book and a
// book built from the start.
void runChanges(uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Shop shop;
  shop.item("a", true, 60, "Toys");
  shop.item("b", true, 0, "Food");
  shop.item("c", true, 400);
  shop.item("d", false, 30);
  shop.item("e", false);
  shop.opening("a", 5, 70, day(0));
  shop.opening("b", 3, 0, day(3), "B1");
  shop.opening("c", 2, 350, day(0), "", "S1, S2");
  int serial = 2, n = 0, last = 0;
  std::vector<std::string> ids, sales, purchases, challans;
  const char* itemIDs[] = {"a", "b", "c", "d", "e"};

  auto newBill = [&](int at) {
    const std::string item = itemIDs[pick(0, 4)];
    const std::string id = "v" + std::to_string(++n);
    Bill b{id, "", day(at)};
    b.party = pick(0, 2) == 0 ? "" : "P" + std::to_string(pick(1, 3));
    if (pick(0, 4) == 0) b.attrs = R"({"salesman":"S)" + std::to_string(pick(1, 2)) + R"("})";
    const int kind = pick(0, 9);
    const double q = pick(1, 4);
    Line l{item, q, 0, static_cast<int64_t>(q) * pick(80, 160)};
    if (item == "b") l.batch = pick(0, 1) ? "B1" : "B2";
    if (item == "c") {
      l.serials = "S" + std::to_string(++serial);
      l.qty = 1;
    }
    if (pick(0, 5) == 0) l.attrs = R"({"colour":"red"})";
    if (kind <= 2) {
      b.vtype = "purchase";
      l.stockQty = l.qty;
      if (pick(0, 3) == 0) l.barcode = pick(0, 1) ? "X" : "Y";
      purchases.push_back(id);
    } else if (kind <= 5) {
      b.vtype = "sale";
      l.stockQty = item == "d" || item == "e" ? 0 : -l.qty;
      if (item == "c") l.serials = "S" + std::to_string(pick(1, serial));
      if (pick(0, 4) == 0) l.free = 1, l.stockQty -= l.stockQty < 0 ? 1 : 0;
      if (pick(0, 9) == 0) b.amountOnly = true;
      if (pick(0, 9) == 0) b.sector = "restaurant";
      sales.push_back(id);
    } else if (kind == 6 && !sales.empty()) {
      b.vtype = "sale_return";
      b.returnOf = sales[static_cast<std::size_t>(pick(0, static_cast<int>(sales.size()) - 1))];
      l.stockQty = item == "d" || item == "e" ? 0 : l.qty;
    } else if (kind == 7 && !purchases.empty()) {
      b.vtype = "purchase_return";
      b.returnOf = purchases[static_cast<std::size_t>(pick(0, static_cast<int>(purchases.size()) - 1))];
      l.stockQty = -l.qty;
    } else if (kind == 8) {
      b.vtype = pick(0, 1) ? "sale_challan" : "stock_audit";
      l.stockQty = pick(0, 1) ? -l.qty : l.qty;
      if (b.vtype == "sale_challan") {
        l.stockQty = -l.qty;
        challans.push_back(id);
      }
    } else {
      b.vtype = "sale";
      l.stockQty = 0;
      if (!challans.empty()) l.src = challans[static_cast<std::size_t>(pick(0, static_cast<int>(challans.size()) - 1))];
    }
    b.lines = {l};
    if (pick(0, 3) == 0) {
      Line more{itemIDs[pick(0, 1)], 1, b.vtype.starts_with("purchase") ? 1.0 : -1.0, 90};
      if (b.vtype == "purchase_return") more.stockQty = -1;
      if (b.vtype == "sale_return") more.stockQty = 1;
      b.lines.push_back(more);
    }
    shop.bill(b);
    ids.push_back(id);
  };

  for (int i = 0; i < 80; ++i) {
    last += pick(1, 3);
    newBill(last);
  }

  CostCache cache;
  auto kept = [&] { return zlm::testing::readOn(shop.st, [&](sqlite::Conn& c) { return cache.Costs(c); }); };
  auto fresh = [&] { return zlm::testing::readOn(shop.st, [](sqlite::Conn& c) { return BuildCosts(c); }); };
  kept();
  int replays = 0, finishes = 0;
  for (int round = 0; round < 70; ++round) {
    const auto someBill = [&] { return ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))]; };
    const int what = pick(0, 11);
    std::string did;
    if (what <= 4) {
      last += pick(0, 2);
      newBill(last);
      did = "a new bill at the end";
    } else if (what == 5) {
      newBill(std::max(0, last - pick(0, 60)));
      did = "a back-dated bill";
    } else if (what == 6) {
      exec(shop, "UPDATE sale_lines SET stock_qty = stock_qty * 2, taxable = taxable + 7 WHERE sale_id = '" +
                     someBill() + "'");
      did = "a bill's lines edited";
    } else if (what == 7) {
      exec(shop, "UPDATE sales SET cancelled = 'x' WHERE id = '" + someBill() + "'");
      did = "a bill cancelled";
    } else if (what == 8) {
      exec(shop, "UPDATE sales SET bill_date = '" + day(std::max(0, last - pick(0, 40))) + "' WHERE id = '" +
                     someBill() + "'");
      did = "a bill's date moved";
    } else if (what == 9) {
      shop.opening(itemIDs[pick(0, 2)], pick(1, 3), pick(0, 1) * 90, day(pick(0, last)));
      did = "opening stock";
    } else if (what == 10) {
      exec(shop, "UPDATE items SET cost = " + std::to_string(pick(0, 2) * 50) + " WHERE id = '" +
                     itemIDs[pick(0, 4)] + "'");
      did = "an item's cost";
    } else {
      const std::string item = itemIDs[pick(0, 4)];
      exec(shop, pick(0, 1) ? "UPDATE items SET grp = 'G" + std::to_string(pick(1, 3)) + "' WHERE id = '" + item + "'"
                            : "UPDATE items SET stockable = 1 - stockable WHERE id = '" + item + "'");
      did = "an item's group or stock keeping";
    }
    const auto book = kept();
    const std::string how = cache.LastBuildForTest();
    replays += how == "replay";
    finishes += how == "finish";
    const CostBook whole = fresh();
    ASSERT_EQ(saidAll(*book), saidAll(whole)) << "seed " << seed << " round " << round << " after " << did
                                              << " (built by " << how << ")";
    ASSERT_EQ(book->Closing, whole.Closing) << "seed " << seed << " round " << round << " after " << did;
    if (what <= 4) {
      EXPECT_EQ(how, "replay") << "seed " << seed << " round " << round;
      EXPECT_LT(cache.LastReplayedForTest(), ids.size()) << "only the history since the checkpoint";
    }
  }
  EXPECT_GT(replays, 20) << "seed " << seed;
}

TEST(CostCache, BookFromTheCheckpointEqualsTheWholeReplay) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    runChanges(seed);
    if (HasFatalFailure()) return;
  }
}

// Each replay from the checkpoint keeps the texts it reads anew: once they
// have grown past the bound, the next build replays the whole history, and
// its book is the one a build from the start makes.
TEST(CostCache, TextsThatPiledUpAreRenewedByAWholeReplay) {
  struct Case {
    std::size_t renewAfter;
    bool whole;  // whether a whole replay comes among the new bills
  };
  for (const Case& c : {Case{0, true}, Case{std::size_t{1} << 30, false}}) {
    Shop s;
    s.item("a", true);
    s.opening("a", 1000, 10, day(0));
    for (int i = 0; i < 40; ++i)
      s.bill({"s" + std::to_string(i), "sale", day(i), {{"a", 1, -1, 25}}});
    CostCache cache;
    cache.RenewTextsAfterForTest(c.renewAfter);
    auto kept = [&] { return zlm::testing::readOn(s.st, [&](sqlite::Conn& q) { return cache.Costs(q); }); };
    kept();
    ASSERT_EQ(cache.LastBuildForTest(), "full");
    std::vector<std::string> hows;
    for (int i = 40; i < 52; ++i) {
      s.bill({"s" + std::to_string(i), "sale", day(i), {{"a", 2, -2, 60}}});
      auto book = kept();
      hows.push_back(cache.LastBuildForTest());
      const CostBook whole = zlm::testing::readOn(s.st, [](sqlite::Conn& q) { return BuildCosts(q); });
      ASSERT_EQ(saidAll(*book), saidAll(whole)) << "bill " << i << " built by " << hows.back();
    }
    const bool anyWhole = std::find(hows.begin(), hows.end(), "full") != hows.end();
    EXPECT_EQ(anyWhole, c.whole) << "renew after " << c.renewAfter;
    EXPECT_NE(std::find(hows.begin(), hows.end(), "replay"), hows.end()) << "renew after " << c.renewAfter;
  }
}

TEST(CostCache, ANewBillSharesTheUnchangedChunks) {
  Shop s;
  s.item("a", true);
  s.opening("a", 100000, 10, "2024-01-01");
  // Enough sold lines for several chunks, over three months.
  zlm::testing::writeOn(s.st, [&](sqlite::WriteTx& tx) {
    for (int i = 0; i < 3 * static_cast<int>(CostBook::kChunk); ++i) {
      const std::string id = "s" + std::to_string(i);
      tx.exec(
          "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
          " tax, round_off, total, paid, due, created_at, vtype) VALUES (?, 'T', ?, ?, 'retail', 'exclusive', 0, 0, 0,"
          " 0, 0, 0, 0, 0, 0, ?, 'sale')",
          id, i, day(i / 150), id);
      tx.exec(
          "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax,"
          " amount, stock_qty) VALUES (?, 1, 'a', 'A', 'PCS', 1, 0, 0, 0, 0, 25, 0, 0, -1)",
          id);
    }
  });
  CostCache cache;
  auto first = zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return cache.Costs(c); });
  EXPECT_EQ(cache.LastBuildForTest(), "full");
  s.bill({"new", "sale", day(3 * static_cast<int>(CostBook::kChunk) / 150), {{"a", 1, -1, 30}}});
  auto after = zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return cache.Costs(c); });
  EXPECT_EQ(cache.LastBuildForTest(), "replay");
  ASSERT_EQ(after->size(), first->size() + 1);
  EXPECT_EQ(after->chunks()[0], first->chunks()[0]) << "the first chunk is shared, not copied";
  int64_t newCost = -1;
  for (const ProfitLine& l : *after)
    if (l.SaleID == "new") newCost = l.Cost;
  EXPECT_EQ(newCost, 10);
  EXPECT_EQ((*first)[0].SaleID, "s0") << "the old book still reads";
  auto again = zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return cache.Costs(c); });
  EXPECT_EQ(cache.LastBuildForTest(), "cached");
  EXPECT_EQ(again.get(), after.get());
}

}  // namespace
}  // namespace zlm::profit
