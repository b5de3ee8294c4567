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
#include "random_history.h"

namespace zlm::profit {
namespace {

using testing::day;
using testing::RandomHistory;
using testing::saidAll;
using testing::Shop;

std::string keyOf(Shop& s) {
  return zlm::testing::readOn(s.st, [](sqlite::Conn& c) { return CostKey(c); });
}

void exec(Shop& s, const std::string& sql) {
  zlm::testing::writeOn(s.st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
}

// A fresh shop is filled for each case, so no change builds on an earlier one. The cases run both
// ways: a key that misses a change would leave an outdated book in use, and a key that moves with
// columns the book does not use would cause needless builds.
TEST(CostKey, MovesWithEveryChangeTheBookIsBuiltFrom) {
  struct Case {
    const char* what;
    const char* sql;
    bool moves;
  };
  // The statements rely on the rows the loop below puts in: item a, its opening row, and bills p1
  // and s1. An UPDATE whose WHERE clause matches nothing would fail a case that expects a move,
  // but would let a case that expects none pass without testing anything.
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
    // Taken after the shop is filled, so that the case's statement is the only write between the
    // two keys compared.
    const std::string before = keyOf(s);
    exec(s, c.sql);
    if (c.moves) {
      EXPECT_NE(keyOf(s), before) << c.what;
    } else {
      EXPECT_EQ(keyOf(s), before) << c.what;
    }
  }
}

// Random changes to a random shop: each round appends bills (mostly at the
// end, now and then back-dated), edits, cancels or removes bills, moves
// opening stock or an item's master data, then asks the kept book and a
// book built from the start.
void runChanges(uint32_t seed) {
  // The seed decides the history and its changes, which is why the messages below print it: a
  // failing run can be repeated from it.
  RandomHistory h(seed);
  h.grow(80);

  CostCache cache;
  // One cache serves all the rounds, so what it holds after one change is what it must bring up to
  // date after the next. The other lambda builds without any cache and gives the expected book.
  auto kept = [&] { return zlm::testing::readOn(h.shop.st, [&](sqlite::Conn& c) { return cache.Costs(c); }); };
  auto fresh = [&] { return zlm::testing::readOn(h.shop.st, [](sqlite::Conn& c) { return BuildCosts(c); }); };
  // The first build is made before the loop, so that round 0 already has a book and a checkpoint
  // to go on from.
  kept();
  int replays = 0, finishes = 0;
  for (int round = 0; round < 70; ++round) {
    int what = 0;
    std::string did;
    h.change(what, did);
    const auto book = kept();
    const std::string how = cache.LastBuildForTest();
    replays += how == "replay";
    finishes += how == "finish";
    // Nothing is written between the two builds, so both read the same history and a difference
    // can come only from how the book was built.
    const CostBook whole = fresh();
    ASSERT_EQ(saidAll(*book), saidAll(whole)) << "seed " << seed << " round " << round << " after " << did
                                              << " (built by " << how << ")";
    // The closing figures are compared apart from the lines: they are what later bills would be
    // costed from, so a slip here might not show in the lines yet.
    ASSERT_EQ(book->Closing, whole.Closing) << "seed " << seed << " round " << round << " after " << did;
    // For these kinds of change an equal book is not enough. A build from the start would also be
    // right, so the test insists on a replay, and on one shorter than the number of bills in the
    // history.
    if (what <= RandomHistory::kLastNewAtEnd) {
      EXPECT_EQ(how, "replay") << "seed " << seed << " round " << round;
      EXPECT_LT(cache.LastReplayedForTest(), h.ids.size()) << "only the history since the checkpoint";
    }
  }
  // Out of 70 rounds, more than 20 must go through the checkpoint. Otherwise the comparisons could
  // pass with hardly a replay among them.
  EXPECT_GT(replays, 20) << "seed " << seed;
}

TEST(CostCache, BookFromTheCheckpointEqualsTheWholeReplay) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    runChanges(seed);
    // A failed ASSERT returns only from runChanges, so without this check the remaining seeds
    // would still run.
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
  // A bound of 0 is passed by any text kept, while 1 << 30 is far more than a few dozen short
  // bills can reach. The two cases show that it is the bound that brings on the whole replay.
  for (const Case& c : {Case{0, true}, Case{std::size_t{1} << 30, false}}) {
    Shop s;
    s.item("a", true);
    // The sales take 40 × 1 + 12 × 2 = 64 of these 1000, so stock never runs out and the lots
    // alone decide the cost.
    s.opening("a", 1000, 10, day(0));
    for (int i = 0; i < 40; ++i)
      s.bill({"s" + std::to_string(i), "sale", day(i), {{"a", 1, -1, 25}}});
    CostCache cache;
    cache.RenewTextsAfterForTest(c.renewAfter);
    auto kept = [&] { return zlm::testing::readOn(s.st, [&](sqlite::Conn& q) { return cache.Costs(q); }); };
    kept();
    ASSERT_EQ(cache.LastBuildForTest(), "full");
    std::vector<std::string> hows;
    // These bills carry on the dates of the first 40, one a day, so none falls before the
    // checkpoint and forces a whole replay for that reason.
    for (int i = 40; i < 52; ++i) {
      s.bill({"s" + std::to_string(i), "sale", day(i), {{"a", 2, -2, 60}}});
      auto book = kept();
      hows.push_back(cache.LastBuildForTest());
      const CostBook whole = zlm::testing::readOn(s.st, [](sqlite::Conn& q) { return BuildCosts(q); });
      ASSERT_EQ(saidAll(*book), saidAll(whole)) << "bill " << i << " built by " << hows.back();
    }
    const bool anyWhole = std::find(hows.begin(), hows.end(), "full") != hows.end();
    EXPECT_EQ(anyWhole, c.whole) << "renew after " << c.renewAfter;
    // Even with a bound of 0 some builds must be replays: a whole replay renews the texts, and the
    // next build can follow its checkpoint again.
    EXPECT_NE(std::find(hows.begin(), hows.end(), "replay"), hows.end()) << "renew after " << c.renewAfter;
  }
}

TEST(CostCache, ANewBillSharesTheUnchangedChunks) {
  Shop s;
  s.item("a", true);
  s.opening("a", 100000, 10, "2024-01-01");
  // Enough sold lines for several chunks, over three months.
  zlm::testing::writeOn(s.st, [&](sqlite::WriteTx& tx) {
    // With 150 bills to a day, the dates rise with i and the bills stand in the book in the order
    // they are written, s0 first.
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
  // The last bill above falls on day (3 × kChunk − 1) / 150, which in whole-number division is
  // never later than this day. The new bill therefore goes at the end and leaves the earlier
  // chunks as they were.
  s.bill({"new", "sale", day(3 * static_cast<int>(CostBook::kChunk) / 150), {{"a", 1, -1, 30}}});
  auto after = zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return cache.Costs(c); });
  EXPECT_EQ(cache.LastBuildForTest(), "replay");
  ASSERT_EQ(after->size(), first->size() + 1);
  EXPECT_EQ(after->chunks()[0], first->chunks()[0]) << "the first chunk is shared, not copied";
  // Starts at -1 so that a book without the new line fails the check below instead of passing by
  // chance.
  int64_t newCost = -1;
  for (const ProfitLine& l : *after)
    if (l.SaleID == "new") newCost = l.Cost;
  // One piece out of the opening lot, which still has stock at a rate of 10.
  EXPECT_EQ(newCost, 10);
  EXPECT_EQ((*first)[0].SaleID, "s0") << "the old book still reads";
  auto again = zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return cache.Costs(c); });
  EXPECT_EQ(cache.LastBuildForTest(), "cached");
  // With nothing written in between, the cache hands out the very same book, not an equal copy.
  EXPECT_EQ(again.get(), after.get());
}

}  // namespace
}  // namespace zlm::profit
