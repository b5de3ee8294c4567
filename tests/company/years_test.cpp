/*
 * Checks how the closed years kept as JSON in the settings, the present series, the counters and
 * the saved entries come together in a Books record, and how a sale's series and the right to
 * change a date follow from them. Each test opens a store on its own copy of a new company's
 * database, writes rows or settings, then runs the function under test on a connection through
 * readOn. Putting a setting again replaces its value, so one test can go from good years to
 * unreadable ones.
 */
#include "company/years.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "core/errors.h"
#include "core/random.h"
#include "sqlite/db.h"
#include "store/store.h"
#include "support/domain_calls.h"
#include "support/new_company.h"
#include "support/temp_dir.h"

namespace zlm::company {
using sqlite::Conn;
using sqlite::InTx;
using store::Store;
using testing::readOn;
using testing::writeOn;
namespace {

class Years : public ::testing::Test {
 protected:
  void SetUp() override { st = Store::Open(testing::CopyOfNewCompany(dir / "zelmora.db"), ""); }
  void TearDown() override { st->Close(); }
  // The name is bound before the id, in the order of the placeholders. An id that matches no
  // account changes nothing and raises no error.
  void rename(const char* id, const char* name) {
    InTx(st->writer(), [&](sqlite::WriteTx& tx) { tx.exec("UPDATE accounts SET name = ? WHERE id = ?", name, id); });
  }

  // Declared before st: members are destroyed in reverse order, so the directory outlives the
  // store whose file it holds.
  testing::TempDir dir;
  std::unique_ptr<Store> st;
};

TEST_F(Years, EmptyDatabase) {
  Books b = readOn(*st, LoadBooks);
  EXPECT_TRUE(b.Years.empty());
  EXPECT_EQ(b.FirstDate, "");
  EXPECT_EQ(b.Kept, "");
  EXPECT_EQ(b.EntrySeries,
            (std::map<std::string, std::string>{{"contra", "CV"}, {"journal", "JV"}, {"payment", "PV"}, {"receipt", "RV"}}));
  EXPECT_EQ(BooksJson(b).dump(), R"({"years":[],"entrySeries":{"contra":"CV","journal":"JV","payment":"PV","receipt":"RV"},"firstDate":"","kept":""})");
}

TEST_F(Years, ClosedYearsWithNextNumbers) {
  st->PutSetting("book_years",
                 R"([{"from":"","to":"2025-03-31","series":{"sale":"SL","purchase":"PU"},"entries":{"payment":"PV"},"closedAt":"2025-04-01T10:00:00+05:30"}])");
  st->PutSetting("entry_series", R"({"payment":"PV26","bogus":"X"})");
  st->PutSetting("year_kept", "2025-04-02");
  InTx(st->writer(), [](sqlite::WriteTx& tx) {
    // A counter holds the last number used, so 41 makes the next sale 42. Purchase has no counter
    // and starts at 1.
    tx.exec("INSERT INTO counters(name, value) VALUES('sale:SL', 41)");
    // The later date goes in first, so FirstDate must be the smallest date and not the first
    // row's. date[6] is the month's last digit, which numbers the two entries 6 and 5.
    for (const char* date : {"2024-06-01", "2024-05-01"})
      tx.exec("INSERT INTO entries(id, kind, series, no, date, total, created_at) VALUES(?, 'payment', 'PV', ?, ?, 100, '')",
              core::NewID(), date[6] - '0', date);
  });
  Books b = readOn(*st, LoadBooks);
  ASSERT_EQ(b.Years.size(), 1u);
  EXPECT_EQ(b.Years[0].To, "2025-03-31");
  EXPECT_EQ(b.Years[0].Next, (std::map<std::string, int64_t>{{"purchase", 1}, {"sale", 42}}));
  // The present series comes from entry_series, not from the closed year's "PV"; a kind that is
  // not known is dropped.
  EXPECT_EQ(b.EntrySeries.at("payment"), "PV26");
  EXPECT_EQ(b.EntrySeries.count("bogus"), 0u);
  EXPECT_EQ(b.Kept, "2025-04-02");
  EXPECT_EQ(b.FirstDate, "2024-05-01");
  EXPECT_EQ(BookYearJson(b.Years[0])["next"]["sale"], 42);

  // The year's end must be text: a number makes the whole load throw instead of skipping that
  // year.
  st->PutSetting("book_years", R"([{"to":5}])");
  EXPECT_THROW(readOn(*st, LoadBooks), core::Error);
}

TEST_F(Years, ADateMovesOnlyWhereItsSeriesFits) {
  const std::string refused =
      "SL-4 is numbered in another financial year, so its date can be changed only within that year. To move it, "
      "cancel it and make it again on the right date.";
  // Gives "moves" or the refusal's text. Only InvalidError is caught, so any other exception still
  // fails the test.
  auto moves = [&](const char* own, const char* oldDate, const char* newDate) {
    try {
      readOn(*st, [&](Conn& q) {
        MovesYear(
            q, "SL-4", own,
            [](const BookYear& y) {
              // A year without a sale series gives empty text, the same as one that stored "", and
              // MovesYear then goes by the present series, SL26.
              auto it = y.Series.find("sale");
              return it == y.Series.end() ? std::string() : it->second;
            },
            oldDate, newDate, "SL26");
      });
    } catch (const core::InvalidError& e) {
      return std::string(e.what());
    }
    return std::string("moves");
  };
  EXPECT_EQ(moves("SL", "2024-06-01", "2027-01-01"), "moves");  // no closed year
  // Two years share SL, the third recorded no sale series, and dates from 2026-04-01 on fall in
  // the open year. The empty "from" gives the first year no lower bound, so 2023-01-01 belongs to
  // it.
  st->PutSetting("book_years", R"([{"from":"","to":"2024-03-31","series":{"sale":"SL"}},)"
                               R"( {"from":"2024-04-01","to":"2025-03-31","series":{"sale":"SL"}},)"
                               R"( {"from":"2025-04-01","to":"2026-03-31","series":{"sale":""}}])");
  // What decides is whether own equals the series of the year the new date falls in. An SL bill
  // moved to 2025-04-01 meets SL26 and is refused, while an SL26 bill may go to 2025-06-01.
  struct Case {
    const char* own;
    const char* oldDate;
    const char* newDate;
    bool moves;
  } cases[] = {
      {"SL", "2024-06-01", "2024-06-01", true},    // the same date
      {"SL", "2024-06-01", "2025-03-31", true},    // within the year, to its last day
      {"SL", "2024-06-01", "2023-01-01", true},    // a year that numbered with the same series
      {"SL", "2024-06-01", "2025-04-01", false},   // a year that recorded none: the present SL26
      {"SL", "2024-06-01", "2026-04-01", false},   // the open year: SL26
      {"SL26", "2026-04-01", "2025-06-01", true},  // into the year that recorded none
      {"SL26", "2026-04-01", "2027-02-01", true},  // within the open year
      {"SL26", "2026-04-01", "2025-03-31", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(moves(c.own, c.oldDate, c.newDate), c.moves ? "moves" : refused) << c.oldDate << " to " << c.newDate;
}

TEST_F(Years, SaleSeriesOnTakesTheHoldingYearsSeries) {
  st->PutSetting("book_years", R"([{"from":"","to":"2025-03-31","series":{"sale":"S24"}},)"
                               R"( {"from":"2025-04-01","to":"2026-03-31","series":{"purchase":"P25"}}])");
  // "SL" is the fallback, used both for a closed year that has no sale series and for a date after
  // the last closed year. A year's last day still belongs to it, hence S24 on 2025-03-31.
  auto on = [&](const char* date) { return readOn(*st, [&](Conn& q) { return SaleSeriesOn(q, "sale", date, "SL"); }); };
  EXPECT_EQ(on("2025-03-31"), "S24");
  EXPECT_EQ(on("2025-04-01"), "SL");
  EXPECT_EQ(on("2026-04-01"), "SL");
}

TEST_F(Years, PayNamesOnlyWhereRenamed) {
  EXPECT_TRUE(readOn(*st, PayNames).empty());
  rename("upi", "Bank Transfer");
  // The row was written, yet this name does not count as a rename: the map depends on what the
  // name is, not on whether it was updated.
  EXPECT_TRUE(readOn(*st, PayNames).empty());
  rename("upi", "GPay");
  rename("card", "Swipe");
  EXPECT_EQ(readOn(*st, PayNames), (std::map<std::string, std::string>{{"card", "Swipe"}, {"upi", "GPay"}}));
}

}  // namespace
}  // namespace zlm::company
