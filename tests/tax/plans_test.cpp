// The returns keep their plans on a fresh company, which has no statistics
// for the planner: every read starts from the period's dates through the
// date indexes and reaches lines, set-offs and parties through their keys,
// so a month costs a month's rows, never a pass over the whole history.
#include <gtest/gtest.h>

#include <string>

#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "tax/tax.h"

namespace zlm::tax {
namespace {

// The plans of the statements prepared on c whose text reads a table of the shop.
std::vector<std::pair<std::string, std::string>> plans(sqlite::Conn& c) {
  std::vector<std::pair<std::string, std::string>> out;
  auto st = c.query(
      "SELECT sql FROM sqlite_stmt WHERE sql LIKE '%FROM %' AND sql NOT LIKE '%sqlite_stmt%' "
      "AND sql NOT LIKE '%settings%'");
  while (st.next()) {
    std::string sql = st.text(0), plan;
    auto p = c.prepare("EXPLAIN QUERY PLAN " + sql);
    while (p.next()) plan += p.text(3) + "\n";
    out.emplace_back(sql, plan);
  }
  return out;
}

TEST(ReturnPlans, AMonthReadsOnlyItsOwnRows) {
  zlm::testing::TempStore ts;
  zlm::testing::readOn(*ts.st, [&](sqlite::Conn& q) {
    GSTR1Of(q, "2026-05-01", "2026-05-31");
    GSTR3BOf(q, "2026-05-01", "2026-05-31");
    const auto all = plans(q);
    EXPECT_GE(all.size(), 5u);
    for (const auto& [sql, plan] : all) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
    }
    return 0;
  });
}

}  // namespace
}  // namespace zlm::tax
