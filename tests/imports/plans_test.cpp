// The import's lookups keep to their indexes on a fresh company, which has
// no statistics for the planner: a file of thousands of rows must not read
// every item or party once per row.
#include <gtest/gtest.h>

#include <string>

#include "imports/columns.h"
#include "imports/rows.h"
#include "imports/save.h"
#include "support/company_fixtures.h"

namespace zlm::imports {
namespace {

// The plans of the writer's prepared statements that begin with prefix.
std::string plansOf(sqlite::Db& writer, const std::string& prefix) {
  return writer.with([&](sqlite::Conn& c) {
    std::string out;
    auto st = c.query("SELECT sql FROM sqlite_stmt WHERE sql LIKE ?", prefix + "%");
    while (st.next()) {
      std::string sql = st.text(0);
      out += sql + "\n";
      auto plan = c.prepare("EXPLAIN QUERY PLAN " + sql);
      while (plan.next()) out += "  " + plan.text(3) + "\n";
    }
    return out;
  });
}

TEST(ImportPlans, LookupsUseIndexes) {
  testing::TempStore ts;
  ImportKind k = ItemKind("gst", {});
  Found f = FindColumns({{"Item name", "Barcode"}, {"Tea", "1"}, {"Rice", ""}}, "en", k);
  ReadCounts c;
  ImportItems(ts.st->writer(), "general", ReadItems(f.table, k, ItemOptions{}, c), {false, true});
  Found p = FindColumns({{"Name", "Mobile"}, {"Asha", "9876543210"}, {"Ravi", ""}}, "en", PartyKind("IN", "gst"));
  ImportParties(ts.st->writer(), ReadParties(p.table, "IN", "INR", "2026-04-01", {}, c), {false, true});

  for (const char* prefix : {"SELECT id FROM items", "SELECT id FROM parties", "SELECT name FROM parties"}) {
    std::string plans = plansOf(ts.st->writer(), prefix);
    EXPECT_NE(plans, "") << prefix << " was not prepared";
    EXPECT_EQ(plans.find("SCAN"), std::string::npos) << plans;
  }
}

}  // namespace
}  // namespace zlm::imports
