// The checkpoint the cost book keeps in the company database: a new cache
// (as after a restart) over a history changed at random reads it back,
// replays only what follows it, and gives the book and the report a build
// from the start gives; a change before it, or a kept checkpoint that cannot
// be trusted, has the whole history replayed. The checkpoint is written
// after the answer; a cache that holds only its book reads back only the
// state, sharing the lines of that book.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "profit/profit.h"
#include "profit_shop.h"
#include "random_history.h"

namespace zlm::profit {
namespace {

using testing::day;
using testing::RandomHistory;
using testing::saidAll;
using testing::Shop;

std::shared_ptr<const CostBook> costsOf(CostCache& cache, store::Store& st) {
  return zlm::testing::readOn(st, [&](sqlite::Conn& c) { return cache.Costs(c); });
}

CostBook wholeOf(store::Store& st) {
  return zlm::testing::readOn(st, [](sqlite::Conn& c) { return BuildCosts(c); });
}

// The whole history's report by item and by bill, in words, to the paisa.
std::vector<std::string> reportOf(store::Store& st, const CostBook& book) {
  std::vector<std::string> out;
  for (const char* by : {"item", "bill"}) {
    ProfitQuery q;
    q.From = "2000-01-01";
    q.To = "2999-12-31";
    q.By = by;
    const ProfitReport r = zlm::testing::readOn(st, [&](sqlite::Conn& c) { return ProfitReportOf(c, book, q); });
    std::ostringstream o;
    o << "total " << r.Sum.Qty << ' ' << r.Sum.Sales << ' ' << r.Sum.Cost << ' ' << r.Sum.Profit << ' '
      << r.Sum.NoCostSales << ' ' << r.Sum.Bills << ' ' << r.Est;
    out.push_back(o.str());
    for (const ProfitRow& row : r.Rows) {
      std::ostringstream l;
      l << row.ID << ' ' << row.Sum.Qty << ' ' << row.Sum.Sales << ' ' << row.Sum.Cost << ' ' << row.Sum.Profit << ' '
        << row.Sum.NoCostSales << ' ' << row.NoCost << ' ' << row.Est;
      out.push_back(l.str());
    }
  }
  return out;
}

void exec(store::Store& st, const std::string& sql) {
  zlm::testing::writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
}

// Rounds of random changes (those of RandomHistory, and bills removed),
// after each either the running cache or a new one over the same company
// builds the book; both must give what a build from the start gives.
// holdReplay: whether the caches hold their replay between builds or read
// it back from the checkpoint.
// part: the bytes of the parts the checkpoint is written in (0: as the
// program writes it).
void runRestarts(uint32_t seed, bool holdReplay, int& restarts, int& followed, std::size_t part = 0) {
  RandomHistory h(seed);
  h.grow(80);
  store::Store& st = h.shop.st;
  auto newCache = [&] {
    auto c = std::make_unique<CostCache>(&st, holdReplay);
    if (part) c->KeepPartForTest(part);
    return c;
  };
  auto cache = newCache();
  costsOf(*cache, st);
  for (int round = 0; round < 40; ++round) {
    std::string did;
    const int changes = h.pick(0, 3);  // none: a restart over the same history
    for (int k = 0; k < changes; ++k) {
      std::string one;
      int what = 0;
      if (h.pick(0, 9) == 0)
        one = "bill " + h.remove() + " removed";
      else
        h.change(what, one);
      did += one + "; ";
    }
    const bool restart = h.pick(0, 1) == 0;
    if (restart) cache = newCache();
    const auto book = costsOf(*cache, st);
    const std::string how = cache->LastBuildForTest();
    if (restart) {
      ++restarts;
      followed += how == "replay";
    }
    const CostBook whole = wholeOf(st);
    const std::string where = "seed " + std::to_string(seed) + (holdReplay ? " holding" : " reading back") +
                              (part ? " in parts of " + std::to_string(part) + " bytes" : "") + " round " +
                              std::to_string(round) + (restart ? " after a restart" : "") + " after " + did +
                              " built by " + how;
    ASSERT_EQ(saidAll(*book), saidAll(whole)) << where;
    ASSERT_EQ(book->Closing, whole.Closing) << where;
    ASSERT_EQ(reportOf(st, *book), reportOf(st, whole)) << where;
  }
}

TEST(KeptCheckpoint, BookAfterARestartEqualsTheWholeReplay) {
  int restarts = 0, followed = 0;
  for (uint32_t seed = 1; seed <= 8; ++seed)
    for (const bool holdReplay : {true, false}) {
      runRestarts(seed, holdReplay, restarts, followed);
      if (HasFatalFailure()) return;
    }
  // Most changes come after the checkpoint: most restarts follow it.
  EXPECT_GT(followed, restarts / 3) << followed << " of " << restarts << " restarts replayed from the checkpoint";
}

// Written in parts of a few dozen bytes, a small history's checkpoint
// takes hundreds of them: read back, they make the book a whole replay makes.
TEST(KeptCheckpoint, OneWrittenInManyPartsIsReadBackAsWritten) {
  int restarts = 0, followed = 0;
  for (uint32_t seed = 1; seed <= 3; ++seed)
    for (const bool holdReplay : {true, false}) {
      runRestarts(seed, holdReplay, restarts, followed, 40);
      if (HasFatalFailure()) return;
    }
  EXPECT_GT(followed, restarts / 3) << followed << " of " << restarts << " restarts replayed from the checkpoint";
}

// A shop of four months of sales, its first book built (and its checkpoint
// kept) by a cache that then goes away; part: as in runRestarts.
struct Kept {
  Shop s;
  explicit Kept(std::size_t part = 0) {
    s.item("a", true, 40, "Toys");
    s.item("b", false, 30);
    s.opening("a", 500, 10, day(0));
    for (int i = 0; i < 100; ++i)
      s.bill({"s" + std::to_string(i), "sale", day(i), {{i % 3 ? "a" : "b", 1, i % 3 ? -1.0 : 0.0, 25}}});
    s.bill({"p1", "purchase", day(90), {{"a", 10, 10, 150}}});
    CostCache first(&s.st);
    if (part) first.KeepPartForTest(part);
    costsOf(first, s.st);
  }
  // What a new cache does: how it builds, how many bills it replays.
  std::pair<std::string, std::size_t> restart() {
    CostCache cache(&s.st);
    const auto book = costsOf(cache, s.st);
    const CostBook whole = wholeOf(s.st);
    EXPECT_EQ(saidAll(*book), saidAll(whole));
    EXPECT_EQ(book->Closing, whole.Closing);
    return {cache.LastBuildForTest(), cache.LastReplayedForTest()};
  }
};

TEST(KeptCheckpoint, ARestartReplaysFromItUnlessAChangeComesBeforeIt) {
  struct Case {
    const char* what;
    const char* sql;  // none: nothing changed
    const char* how;
  };
  const Case cases[] = {
      {"nothing changed", nullptr, "replay"},
      {"a bill at the end", "UPDATE sales SET party_name = 'X' WHERE id = 's99'", "replay"},
      {"the last bill moved to the first month", "UPDATE sales SET bill_date = '2024-01-05' WHERE id = 's99'", "full"},
      {"an early bill's line", "UPDATE sale_lines SET stock_qty = -2 WHERE sale_id = 's1'", "full"},
      {"an early bill removed", "DELETE FROM sales WHERE id = 's2'", "full"},
      {"opening stock early", "UPDATE opening_stock SET rate = 12", "full"},
      {"the group of an item sold early", "UPDATE items SET grp = 'Games' WHERE id = 'a'", "full"},
      {"the cost of an item costed early", "UPDATE items SET cost = 35 WHERE id = 'b'", "full"},
      {"the cost of an item costed by its lots", "UPDATE items SET cost = 45 WHERE id = 'a'", "replay"},
  };
  for (const Case& c : cases) {
    Kept k;
    if (c.sql) exec(k.s.st, c.sql);
    const auto [how, replayed] = k.restart();
    EXPECT_EQ(how, c.how) << c.what;
    if (how == "replay") {
      EXPECT_LT(replayed, 60u) << c.what << ": only the bills after the checkpoint";
    }
  }
}

TEST(KeptCheckpoint, OneThatCannotBeTrustedIsReplayedOverAndKeptAgain) {
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case cases[] = {
      {"none kept", "DELETE FROM cost_checkpoint"},
      {"its first part gone", "DELETE FROM cost_checkpoint WHERE part = 0"},
      {"a later part gone", "DELETE FROM cost_checkpoint WHERE part = 1"},
      {"a byte changed",
       "UPDATE cost_checkpoint SET data = substr(data, 1, 200) || CASE WHEN substr(data, 201, 1) = x'00' THEN x'01' "
       "ELSE x'00' END || substr(data, 202) WHERE part = 1"},
      {"cut short", "UPDATE cost_checkpoint SET data = substr(data, 1, length(data) - 1) WHERE part = 1"},
      {"another layout", "UPDATE cost_checkpoint SET data = x'09' || substr(data, 2) WHERE part = 0"},
      {"the change it was built under no longer kept", "UPDATE cost_changes SET tag = randomblob(8)"},
  };
  for (const Case& c : cases) {
    Kept k;
    exec(k.s.st, c.sql);
    EXPECT_EQ(k.restart().first, "full") << c.what;
    EXPECT_EQ(k.restart().first, "replay") << c.what << ": the whole replay keeps its checkpoint again";
  }
}

TEST(KeptCheckpoint, OneInManyPartsWithAPartAmissIsReplayedOver) {
  struct Case {
    const char* what;
    std::vector<const char*> sql;
  };
  const Case cases[] = {
      {"a middle part gone", {"DELETE FROM cost_checkpoint WHERE part = 5"}},
      {"a middle part cut short", {"UPDATE cost_checkpoint SET data = substr(data, 1, 32) WHERE part = 5"}},
      {"a middle part longer", {"UPDATE cost_checkpoint SET data = data || x'0000000000000000' WHERE part = 5"}},
      {"two parts swapped",
       {"UPDATE cost_checkpoint SET part = -1 WHERE part = 5", "UPDATE cost_checkpoint SET part = 5 WHERE part = 6",
        "UPDATE cost_checkpoint SET part = 6 WHERE part = -1"}},
      {"the last part gone", {"DELETE FROM cost_checkpoint WHERE part = (SELECT max(part) FROM cost_checkpoint)"}},
  };
  for (const Case& c : cases) {
    Kept k(48);
    ASSERT_GT(zlm::testing::readOn(
                  k.s.st, [](sqlite::Conn& q) { return q.oneInt("SELECT count(*) FROM cost_checkpoint").value_or(0); }),
              20)
        << "a checkpoint of many parts";
    for (const char* sql : c.sql) exec(k.s.st, sql);
    EXPECT_EQ(k.restart().first, "full") << c.what;
    EXPECT_EQ(k.restart().first, "replay") << c.what << ": the whole replay keeps its checkpoint again";
  }
}

TEST(KeptCheckpoint, TheAnswerDoesNotWaitForTheWriter) {
  Kept k;
  exec(k.s.st, "DELETE FROM cost_checkpoint");
  CostCache cache(&k.s.st);
  // Another write holds the writer until the book is answered.
  std::promise<void> holding, answered;
  auto writing = std::async(std::launch::async, [&] {
    zlm::testing::writeOn(k.s.st, [&](sqlite::WriteTx&) {
      holding.set_value();
      answered.get_future().wait();
    });
  });
  holding.get_future().wait();
  auto book = std::async(std::launch::async, [&] { return costsOf(cache, k.s.st); });
  const bool inTime = book.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  answered.set_value();
  writing.get();
  ASSERT_TRUE(inTime) << "the book waited for the writer";
  EXPECT_EQ(saidAll(*book.get()), saidAll(wholeOf(k.s.st)));
  cache.WaitKeptForTest();
  EXPECT_EQ(k.restart().first, "replay") << "the checkpoint is kept once the writer is free";
}

TEST(KeptCheckpoint, TheCacheThatKeptItReadsBackOnlyTheState) {
  Kept k;
  CostCache cache(&k.s.st, false);
  costsOf(cache, k.s.st);  // read back from the database: the cache holds its book
  // The book's lines, kept last, spoilt: only a cache without the book reads them.
  exec(k.s.st,
       "UPDATE cost_checkpoint SET data = CASE WHEN substr(data, 1, 1) = x'00' THEN x'01' ELSE x'00' END || "
       "substr(data, 2) WHERE part = (SELECT max(part) FROM cost_checkpoint)");
  k.s.bill({"s100", "sale", day(101), {{"a", 2, -2.0, 30}}});
  const auto book = costsOf(cache, k.s.st);
  EXPECT_EQ(cache.LastBuildForTest(), "replay");
  EXPECT_EQ(saidAll(*book), saidAll(wholeOf(k.s.st)));
  cache.WaitKeptForTest();
  // The new bill moved no checkpoint: the spoilt one is still there.
  EXPECT_EQ(k.restart().first, "full");
}

// A line whose cost is the item's estimate, finished again as the item's
// cost moves and moves back: the lines shared with the checkpoint are those
// of the book it was written from, not of a book built after it.
TEST(KeptCheckpoint, TheLinesSharedAreThoseOfTheBookItWasWrittenFrom) {
  Shop s;
  s.item("a", true, 40);
  s.item("z", true, 40);
  s.opening("a", 500, 10, day(0));
  s.bill({"z1", "sale", day(1), {{"z", 1, 0.0, 90}}});  // no stock moved: costed at z's estimate
  for (int i = 0; i < 100; ++i) s.bill({"s" + std::to_string(i), "sale", day(i), {{"a", 1, -1.0, 25}}});
  CostCache cache(&s.st, false);
  for (const int64_t cost : {40, 50, 40, 60}) {
    exec(s.st, "UPDATE items SET cost = " + std::to_string(cost) + " WHERE id = 'z'");
    const auto book = costsOf(cache, s.st);
    ASSERT_EQ(saidAll(*book), saidAll(wholeOf(s.st))) << "z's cost " << cost;
    cache.WaitKeptForTest();
  }
}

// Once its checkpoint is written, a cache that holds its replay holds it as
// it stood there: a change that alone would only finish the book again
// (an item's cost, when its lots cost it) replays the history after it.
TEST(KeptCheckpoint, AHeldReplayFollowsFromItsCheckpoint) {
  const char* changes[] = {
      "UPDATE items SET cost = 45 WHERE id = 'a'",
      "UPDATE sale_lines SET taxable = 99 WHERE sale_id = 'pw'",  // filled a sale that waited at the checkpoint
  };
  for (const char* sql : changes) {
    Shop s;
    s.item("a", true, 40);
    s.item("w", true);
    s.opening("a", 500, 10, day(0));
    s.bill({"w1", "sale", day(5), {{"w", 1, -1.0, 90}}});
    for (int i = 0; i < 100; ++i) s.bill({"s" + std::to_string(i), "sale", day(i), {{"a", 1, -1.0, 25}}});
    s.bill({"pw", "purchase", day(80), {{"w", 1, 1.0, 77}}});
    CostCache cache(&s.st);
    costsOf(cache, s.st);
    cache.WaitKeptForTest();
    exec(s.st, sql);
    const auto book = costsOf(cache, s.st);
    EXPECT_EQ(cache.LastBuildForTest(), "replay") << sql;
    EXPECT_EQ(saidAll(*book), saidAll(wholeOf(s.st))) << sql;
  }
}

}  // namespace
}  // namespace zlm::profit
