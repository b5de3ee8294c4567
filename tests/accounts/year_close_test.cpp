#include "accounts/year_close.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "company/company.h"
#include "company/numbers.h"
#include "core/fmt.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/invalid.h"

namespace zlm::accounts::yearclosetest {

using testing::invalidMessage;
using testing::readOn;
using testing::writeOn;

constexpr const char* kCloseDay = "2026-04-01";
constexpr const char* kClosedAt = "2026-04-01T10:00:00+05:30";

class YearClose : public ::testing::Test {
 protected:
  // A document numbered from its series' counter, as a save numbers it.
  std::string bill(const std::string& series, const std::string& date, const std::string& vtype = "sale",
                   const std::string& cancelled = "", const std::string& party = "", const std::string& mobile = "",
                   const std::string& convertedTo = "") {
    std::string id = core::Format("bill%028d", static_cast<int64_t>(++ids));
    writeOn(st, [&](sqlite::WriteTx& tx) {
      int64_t no = company::NextCounter(tx, company::SaleCounter(series));
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_name, party_mobile, gross, "
          "line_disc, bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, cancelled, "
          "converted_to) VALUES (?, ?, ?, ?, 'retail', 'inclusive', ?, ?, 100, 0, 0, 100, 0, 0, 100, 0, 100, "
          "'2026-01-01T00:00:00+05:30', ?, ?, ?)",
          id, series, no, date, party, mobile, vtype, cancelled, convertedTo);
    });
    return id;
  }
  void entry(const std::string& kind, const std::string& series, const std::string& date) {
    writeOn(st, [&](sqlite::WriteTx& tx) {
      int64_t no = company::NextCounter(tx, "entry:" + series);
      tx.exec(
          "INSERT INTO entries(id, kind, series, no, date, total, created_at) VALUES(?, ?, ?, ?, ?, 100, '')",
          core::Format("entry%027d", static_cast<int64_t>(++ids)), kind, series, no, date);
    });
  }
  company::Books close(CloseYearInput in, const char* today = kCloseDay) {
    return writeOn(st, [&](sqlite::WriteTx& tx) { return CloseYear(tx, in, today, kClosedAt); });
  }
  std::string closeRefusal(CloseYearInput in, const char* today = kCloseDay) {
    return invalidMessage([&] { close(std::move(in), today); });
  }
  std::string undoRefusal() {
    return invalidMessage([&] { writeOn(st, [](sqlite::WriteTx& tx) { UndoYear(tx); }); });
  }
  std::string seriesOf(const std::string& type) {
    return readOn(st, [&](sqlite::Conn& q) { return company::LoadCompany(q).Vouchers.at(type).Series; });
  }
  std::string setting(const char* key) {
    return readOn(st, [&](sqlite::Conn& q) { return company::SettingOf(q, key); });
  }

  testing::TempStore ts;
  store::Store& st = *ts.st;
  int ids = 0;
};

TEST_F(YearClose, RefusalsOfAClose) {
  const std::string month =
      "The year's last day does not match the month the year starts in. Please reload the page.";
  const std::string form = "A bill series must be 1 to 10 letters or digits (for example SL2627).";
  struct Case {
    CloseYearInput in;
    std::string want;
  } cases[] = {
      {{"2026-03-32", {}, {}, 4}, "Please pick the last day of the year to close."},
      {{"", {}, {}, 4}, "Please pick the last day of the year to close."},
      {{"2026-04-01", {}, {}, 5}, "A year can be closed only after its last day."},
      {{"2026-05-31", {}, {}, 6}, "A year can be closed only after its last day."},
      {{"2026-03-30", {}, {}, 4}, month},
      {{"2026-03-31", {}, {}, 0}, month},
      {{"2026-03-31", {}, {}, 13}, month},
      {{"2025-12-31", {}, {}, 4}, month},
      {{"2026-03-31", {{"sale", "SL26272829X"}}, {}, 4}, form},
      {{"2026-03-31", {{"sale", "SL 26"}}, {}, 4}, form},
      {{"2026-03-31", {}, {{"receipt", "rv/26"}}, 4}, form},
      // Purchase asks for the series sale keeps.
      {{"2026-03-31", {{"purchase", "SL"}}, {}, 4}, "Series SL is used twice. Every voucher type needs its own series."},
      // Sale moves on, and purchase asks for what sale numbers with now.
      {{"2026-03-31", {{"sale", "SL27"}, {"purchase", "SL"}}, {}, 4},
       "Series SL was used for other vouchers before. Please pick another."},
      // A money voucher kind asks for a bill type's series.
      {{"2026-03-31", {{"sale", "SL27"}}, {{"payment", "sl"}}, 4},
       "Series SL was used for other vouchers before. Please pick another."},
      {{"2026-03-31", {}, {{"receipt", "PV"}}, 4}, "Series PV is used twice. Every voucher type needs its own series."},
  };
  for (const Case& c : cases) EXPECT_EQ(closeRefusal(c.in), c.want) << c.in.To << " " << c.in.Month;
  // Nothing was written by any of them.
  EXPECT_EQ(setting("book_years"), "");
  EXPECT_EQ(setting("fy_start"), "");
  EXPECT_EQ(seriesOf("sale"), "SL");
}

TEST_F(YearClose, CloseRecordsTheYearAndHandsOnTheSeries) {
  st.PutSetting("year_kept", "2026-03-20");
  bill("SL", "2025-06-01");
  company::Books b = close({"2026-03-31", {{"sale", " sl2627 "}, {"purchase", ""}}, {{"receipt", "rv26"}}, 4});
  ASSERT_EQ(b.Years.size(), 1u);
  const company::BookYear& y = b.Years[0];
  EXPECT_EQ(y.From, "");
  EXPECT_EQ(y.To, "2026-03-31");
  EXPECT_EQ(y.ClosedAt, kClosedAt);
  EXPECT_EQ(y.Series.size(), 10u);
  EXPECT_EQ(y.Series.at("sale"), "SL");
  EXPECT_EQ(y.Series.at("purchase"), "PU");
  EXPECT_EQ(y.Entries, (std::map<std::string, std::string>{
                           {"contra", "CV"}, {"journal", "JV"}, {"payment", "PV"}, {"receipt", "RV"}}));
  EXPECT_EQ(y.Next.at("sale"), 2);
  EXPECT_EQ(b.EntrySeries.at("receipt"), "RV26");
  EXPECT_EQ(b.EntrySeries.at("payment"), "PV");
  EXPECT_EQ(b.Kept, "");
  EXPECT_EQ(seriesOf("sale"), "SL2627");
  EXPECT_EQ(seriesOf("purchase"), "PU");
  EXPECT_EQ(setting("fy_start"), "4");
  EXPECT_EQ(setting("year_kept"), "");

  // Bills number in the series of the year their date falls in.
  readOn(st, [](sqlite::Conn& q) {
    EXPECT_EQ(company::SaleSeriesOn(q, "sale", "2026-03-31", "SL2627"), "SL");
    EXPECT_EQ(company::SaleSeriesOn(q, "sale", "2026-04-01", "SL2627"), "SL2627");
  });

  // The next year starts the day after; a year already closed, or another
  // start month (judged after the series), is refused.
  EXPECT_EQ(closeRefusal({"2026-03-31", {}, {}, 4}, "2027-05-01"), "This year is already closed.");
  EXPECT_EQ(closeRefusal({"2025-03-31", {}, {}, 4}, "2027-05-01"), "This year is already closed.");
  EXPECT_EQ(closeRefusal({"2026-12-31", {{"sale", "SL 1"}}, {}, 1}, "2027-05-01"),
            "A bill series must be 1 to 10 letters or digits (for example SL2627).");
  EXPECT_EQ(closeRefusal({"2026-12-31", {}, {}, 1}, "2027-05-01"),
            "The year's last day does not match the month the year starts in. Please reload the page.");
  // Another type may not take a series sale used in the closed year.
  EXPECT_EQ(closeRefusal({"2027-03-31", {{"purchase", "SL"}}, {}, 4}, "2027-05-01"),
            "Series SL was used for other vouchers before. Please pick another.");

  // Blank asks keep every series: numbering simply continues.
  b = close({"2027-03-31", {}, {}, 4}, "2027-05-01");
  ASSERT_EQ(b.Years.size(), 2u);
  EXPECT_EQ(b.Years[1].From, "2026-04-01");
  EXPECT_EQ(b.Years[1].Series.at("sale"), "SL2627");
  EXPECT_EQ(seriesOf("sale"), "SL2627");
}

TEST_F(YearClose, UndoGivesTheSeriesBackWhileTheNewOnesAreUnused) {
  EXPECT_EQ(undoRefusal(), "No financial year has been closed.");
  close({"2026-03-31", {{"sale", "SL2627"}}, {{"receipt", "RV26"}}, 4});
  st.PutSetting("year_kept", "2026-04-05");
  // A voucher in a kept series does not block the undo; one in a new series does, even cancelled.
  entry("payment", "PV", "2026-04-02");
  bill("SL2627", "2026-04-02", "sale", "2026-04-03T10:00:00+05:30");
  bill("SL2627", "2026-04-03");
  EXPECT_EQ(undoRefusal(), "SL2627-1 was already made with the new year's numbers, so the new year cannot be undone.");
  EXPECT_EQ(seriesOf("sale"), "SL2627");

  writeOn(st, [](sqlite::WriteTx& tx) { tx.exec("DELETE FROM sales"); });
  entry("receipt", "RV26", "2026-04-02");
  EXPECT_EQ(undoRefusal(), "RV26-1 was already made with the new year's numbers, so the new year cannot be undone.");

  writeOn(st, [](sqlite::WriteTx& tx) { tx.exec("DELETE FROM entries WHERE series = 'RV26'"); });
  company::Books b = writeOn(st, [](sqlite::WriteTx& tx) { return UndoYear(tx); });
  EXPECT_TRUE(b.Years.empty());
  EXPECT_EQ(b.EntrySeries.at("receipt"), "RV");
  EXPECT_EQ(seriesOf("sale"), "SL");
  EXPECT_EQ(setting("fy_start"), "4");
  EXPECT_EQ(setting("year_kept"), "2026-04-05");
  EXPECT_EQ(b.Kept, "2026-04-05");
}

TEST_F(YearClose, UndoLetsATypeTakeBackItsEarlierSeries) {
  for (int i = 0; i < 3; ++i) bill("SL", "2025-06-01");
  close({"2025-03-31", {{"sale", "SL26"}}, {}, 4}, "2025-04-01");
  bill("SL26", "2025-06-01");
  // Sale goes back to the series it used in the first year; its counter continues.
  close({"2026-03-31", {{"sale", "SL"}}, {}, 4});
  EXPECT_EQ(seriesOf("sale"), "SL");
  // The first year's SL bills are older than this close and do not block it.
  EXPECT_EQ(undoRefusal(), "(no error)");
  EXPECT_EQ(seriesOf("sale"), "SL26");

  close({"2026-03-31", {{"sale", "SL"}}, {}, 4});
  bill("SL", "2026-04-02");
  EXPECT_EQ(undoRefusal(), "SL-4 was already made with the new year's numbers, so the new year cannot be undone.");
}

TEST_F(YearClose, KeepRecordsTheDate) {
  EXPECT_EQ(invalidMessage([&] { writeOn(st, [](sqlite::WriteTx& tx) { KeepYear(tx, "2026-02-30"); }); }),
            "Please pick the year.");
  writeOn(st, [](sqlite::WriteTx& tx) { KeepYear(tx, "2026-04-02"); });
  EXPECT_EQ(setting("year_kept"), "2026-04-02");
}

TEST_F(YearClose, SummaryListsOpenOrdersAndLaterNumbers) {
  for (auto [from, to] : {std::pair{"2026-04-01", "2026-03-31"}, {"2026-04-01", ""}, {"x", "2026-03-31"}})
    EXPECT_EQ(invalidMessage([&] { readOn(st, [&](sqlite::Conn& q) { YearSummaryOf(q, from, to); }); }),
              "Please pick the year.");

  // 101 open sale orders, the earliest on the last date; others that do not count.
  for (int i = 0; i < 100; ++i) bill("SO", "2026-03-10", "sale_order", "", "", "98765");
  bill("SO", "2026-01-05", "sale_order", "", "Asha", "98765");
  bill("PC", "2026-02-01", "purchase_challan", "", "", "91234");
  bill("SO", "2026-02-01", "sale_order", "2026-02-02T00:00:00+05:30");
  bill("SO", "2026-02-01", "sale_order", "", "", "", "bill-x");
  bill("SCR", "2026-02-01", "sale_challan_return");
  bill("SO", "2026-04-02", "sale_order");
  bill("SL", "2026-03-31");
  bill("SL", "2026-04-01", "sale", "2026-04-02T00:00:00+05:30");
  bill("SL", "2026-04-03");
  entry("receipt", "RV", "2026-04-02");
  entry("payment", "PV", "2026-03-02");

  YearSummary s = readOn(st, [](sqlite::Conn& q) { return YearSummaryOf(q, "2025-04-01", "2026-03-31"); });
  EXPECT_EQ(s.OpenCount, 102);
  ASSERT_EQ(s.Open.size(), 100u);
  EXPECT_EQ(s.Open[0].No, "SO-101");
  EXPECT_EQ(s.Open[0].Party, "Asha");
  EXPECT_EQ(s.Open[1].No, "PC-1");
  EXPECT_EQ(s.Open[1].Party, "91234");
  EXPECT_EQ(s.Open[1].VType, "purchase_challan");
  EXPECT_EQ(s.Open[2].No, "SO-1");
  EXPECT_EQ(s.Open[99].No, "SO-98");
  // The bills of the year that were not cancelled, and the payment.
  EXPECT_EQ(s.Vouchers, 106);

  ASSERT_EQ(s.Later.size(), 3u);
  EXPECT_EQ(s.Later[0].Kind, "sale");
  EXPECT_EQ(s.Later[0].Count, 2);
  EXPECT_EQ(s.Later[0].First, "SL-2");
  EXPECT_EQ(s.Later[0].Last, "SL-3");
  EXPECT_EQ(s.Later[1].Kind, "sale_order");
  EXPECT_EQ(s.Later[1].First, "SO-104");
  EXPECT_EQ(s.Later[2].Kind, "receipt");
  EXPECT_EQ(s.Later[2].First, "RV-1");
  EXPECT_EQ(YearSummaryJson(s)["later"][2].dump(), R"({"kind":"receipt","count":1,"first":"RV-1","last":"RV-1"})");
}

}  // namespace zlm::accounts::yearclosetest
