// The floor read on a new restaurant's database, without statistics, still
// finds its rows through indexes: it never reads every order, ticket or
// ticket line a restaurant ever had.
#include <gtest/gtest.h>

#include "restaurant/dine_fixture.h"
#include "restaurant/internal.h"

namespace zlm::testing {
namespace {

// The plan on the writer, inside its transaction: the store's first upkeep,
// which may have made statistics of the near-empty tables at any moment
// since it opened, cannot run between their removal and the plan.
std::string planOf(DineDb& db, const std::string& sql) {
  return writeOn(db.s, [&](sqlite::WriteTx& q) {
    if (q.oneInt("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'") == 1)
      q.exec("DELETE FROM sqlite_stat1");
    q.execScript("ANALYZE sqlite_schema");
    std::string plan;
    auto st = q.prepare("EXPLAIN QUERY PLAN " + sql);
    while (st.next()) plan += st.text(3) + "\n";
    return plan;
  });
}

TEST(FloorPlans, EveryTableIsSearchedNeverScanned) {
  DineDb db;
  for (const std::string& sql : {restaurant::floorOrdersSQL(), restaurant::runningSQL(restaurant::kLiveTicketsWhere)}) {
    std::string plan = planOf(db, sql);
    EXPECT_FALSE(plan.starts_with("SCAN ") || plan.find("\nSCAN ") != std::string::npos) << plan;
    EXPECT_NE(plan.find("dine_orders_live"), std::string::npos) << plan;
  }
  EXPECT_NE(planOf(db, restaurant::floorOrdersSQL()).find("kot_lines_kitchen"), std::string::npos);
}

// Every restaurant bill runs this check: it reads only the bill's lines and
// the order's tickets.
TEST(BillPlans, TheOverBillingCheckReadsOneBillAndOneOrder) {
  DineDb db;
  std::string plan = planOf(db, restaurant::overBilledSQL());
  EXPECT_EQ(plan.find("SCAN sale_lines"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN k\n"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN l\n"), std::string::npos) << plan;
  EXPECT_NE(plan.find("kots_order"), std::string::npos) << plan;
}

}  // namespace
}  // namespace zlm::testing
