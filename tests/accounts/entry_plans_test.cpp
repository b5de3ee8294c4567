// The money voucher statements keep their plans on a fresh company, which has
// no statistics for the planner: a dated voucher list reaches the vouchers
// through the date index, a party's free money and dues through the party
// indexes, and a voucher's links through their key; a searched list reads
// the vouchers its text index, the lines' ledgers and the numbers give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/parties.h"
#include "entry_shop.h"
#include "support/text_search.h"

namespace zlm::accounts {
namespace {

using testing::statementPlan;

TEST(EntryPlans, ListsAndDuesGoThroughTheirIndexes) {
  entrytest::Shop shop;
  const std::string p = shop.party("Asha");
  entrytest::readOn(shop.st, [&](sqlite::Conn& q) {
    ListEntries(q, {.From = "2026-04-01", .To = "2026-04-30"});
    const std::string list = statementPlan(q, "k JOIN entries e", "e.date >=");
    EXPECT_NE(list.find("entries_date"), std::string::npos) << list;

    PartyDuesOf(q, p);
    const std::string free = statementPlan(q, "FROM entries e WHERE e.party_id", "receipt");
    EXPECT_NE(free.find("entries_party"), std::string::npos) << free;
    const std::string open = statementPlan(q, "FROM live_vouchers", "due > 0");
    EXPECT_NE(open.find("sales_party"), std::string::npos) << open;

    EntryBillsOf(q, "x");
    const std::string links = statementPlan(q, "FROM entry_bills b LEFT JOIN sales", "b.entry_id");
    EXPECT_NE(links.find("SEARCH b USING"), std::string::npos) << links;
    return 0;
  });
}

TEST(EntryPlans, ASearchedListReadsOnlyTheVouchersItsIndexesGive) {
  entrytest::Shop shop;
  entrytest::readOn(shop.st, [&](sqlite::Conn& q) {
    ListEntries(q, {.Q = "#1234"});
    const std::string list = statementPlan(q, "k JOIN entries e", "json_each");
    EXPECT_NE(list.find("SEARCH e USING INTEGER PRIMARY KEY"), std::string::npos) << list;
    EXPECT_EQ(list.find("SCAN e"), std::string::npos) << list;
    const std::string words = statementPlan(q, "FROM entry_texts t", "json_each");
    EXPECT_NE(words.find("SEARCH t USING INTEGER PRIMARY KEY"), std::string::npos) << words;
    EXPECT_NE(words.find("SEARCH y USING COVERING INDEX"), std::string::npos) << words;
    const std::string lines = statementPlan(q, "FROM entry_lines x JOIN entries y", "a.name LIKE");
    EXPECT_NE(lines.find("entry_lines_account_day (account=?)"), std::string::npos) << lines;
    const std::string numbers = statementPlan(q, "FROM entries WHERE no =", "LIMIT");
    EXPECT_NE(numbers.find("entries_no"), std::string::npos) << numbers;
    return 0;
  });
}

}  // namespace
}  // namespace zlm::accounts

namespace zlm::accounts {
namespace {

// A counter searches the vouchers and the parties all day on the same few
// statements: none may be prepared again because another text was bound (a
// LIKE whose pattern is a bare bound value is).
TEST(SearchStatements, StayPreparedFromQueryToQuery) {
  entrytest::Shop shop;
  shop.party("Asha Traders");
  const std::vector<std::string> kinds[] = {
      {"asha", "pune", "rent"},      // found through the index, or a ledger's name
      {"Asha Tr", "RV-12", "zzqq"},  // several words, a number, nothing found
      {"12", "a", "%"},              // a number, too short for the index
  };
  for (const auto& texts : kinds)
    entrytest::readOn(shop.st, [&](sqlite::Conn& q) {
      const auto search = [&] {
        for (const std::string& t : texts) {
          ListEntries(q, {.Q = t});
          FirstPageOfParties(q, {.Q = t, .Limit = 8});
        }
      };
      search();  // prepares
      const int64_t before = q.RepreparesForTest();
      search();
      search();
      EXPECT_EQ(q.RepreparesForTest() - before, 0) << texts[0];
      return 0;
    });
}

}  // namespace
}  // namespace zlm::accounts
