// The returns keep their plans on a fresh company, which has no statistics
// for the planner: every read starts from the period's dates through the
// date indexes and reaches lines, set-offs and parties through their keys,
// so a month costs a month's rows, never a pass over the whole history.
#include <gtest/gtest.h>

#include <sstream>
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

// Works out May's returns on st, then holds every read they prepared to the
// rule that none scans a whole table, and hands its plan to check.
template <class Store, class Check>
void eachMonthPlan(Store& st, Check check) {
  zlm::testing::readOn(st, [&](sqlite::Conn& q) {
    GSTR1Of(q, "2026-05-01", "2026-05-31");
    GSTR3BOf(q, "2026-05-01", "2026-05-31");
    const auto all = plans(q);
    EXPECT_GE(all.size(), 5u);
    for (const auto& [sql, plan] : all) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
      check(plan);
    }
    return 0;
  });
}

TEST(ReturnPlans, AMonthReadsOnlyItsOwnRows) {
  zlm::testing::TempStore ts;
  eachMonthPlan(*ts.st, [](const std::string&) {});
}

// A company kept for years has statistics, and with them the planner weighs
// the indexes afresh: the bills cancelled within the month must still be read
// through the index of cancellations, never through the dates before the
// month, which are the whole history. These are the statistics of a busy
// shop's five years; the index of cancellations has none, as ANALYZE leaves
// an index without rows.
TEST(ReturnPlans, AMonthReadsOnlyItsOwnRowsWithAShopsStatistics) {
  zlm::testing::TempStore ts;
  zlm::testing::writeOn(*ts.st, [](sqlite::WriteTx& tx) {
    tx.execScript("ANALYZE");
    const std::pair<const char*, const char*> stats[] = {
        {"sqlite_autoindex_sales_1", "250000 1"},
        {"sales_bill_date", "250000 140"},
        {"sales_vtype_date", "250000 125000 140"},
        {"sales_party", "250000 13"},
        {"sales_party_day", "250000 140 2 2 2 2 2 2 2"},
        {"sqlite_autoindex_sale_lines_1", "1000000 4 1"},
        {"sqlite_autoindex_parties_1", "20000 1"},
        {"sqlite_autoindex_entries_1", "100000 1"},
        {"entries_date", "100000 55"},
        {"entries_party", "100000 5"},
        {"sqlite_autoindex_entry_lines_1", "200000 2 1"},
    };
    for (const auto& [idx, stat] : stats) {
      tx.exec("DELETE FROM sqlite_stat1 WHERE idx = ?", idx);
      tx.exec("INSERT INTO sqlite_stat1(tbl, idx, stat) SELECT tbl_name, name, ? FROM sqlite_master WHERE name = ?",
              stat, idx);
    }
    tx.exec("DELETE FROM sqlite_stat1 WHERE idx = 'sales_cancelled'");
    tx.execScript("ANALYZE sqlite_schema");
    return 0;
  });
  eachMonthPlan(*ts.st, [](const std::string& plan) {
    // A date range open toward the past reads every day before the month.
    std::istringstream steps(plan);
    for (std::string step; std::getline(steps, step);)
      EXPECT_FALSE(step.find("date<?") != std::string::npos && step.find("date>?") == std::string::npos) << plan;
  });
}

}  // namespace
}  // namespace zlm::tax
