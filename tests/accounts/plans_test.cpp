// The postings keep their plans on a fresh company, which has no statistics
// for the planner: a short period reaches the bills through the bill-date
// index, a long one scans them once without it, and the joins from a bill
// to its payments and from a voucher to its lines go through their keys.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "accounts/daybook.h"
#include "accounts/ledgers.h"
#include "accounts/period.h"
#include "accounts/postings.h"
#include "stockbook/stockbook.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::accounts {
namespace {

// The plan of the one prepared postings statement whose text holds mark.
std::string postingsPlan(sqlite::Conn& c, const std::string& mark) {
  auto st = c.query("SELECT sql FROM sqlite_stmt WHERE sql LIKE '%ledger_vouchers%' AND sql LIKE ?",
                    "%" + mark + "%");
  if (!st.next()) return "(not prepared)";
  std::string sql = st.text(0), out;
  auto plan = c.prepare("EXPLAIN QUERY PLAN " + sql);
  while (plan.next()) out += plan.text(3) + "\n";
  return out;
}

TEST(PostingsPlan, ShortPeriodsUseTheDateIndexAndLongOnesScanOnce) {
  testing::TempStore ts;
  testing::readOn(*ts.st, [&](sqlite::Conn& q) {
    Postings(q, "2026-05-01", "2026-05-31", true);
    const std::string narrow = postingsPlan(q, "WITH dated");
    EXPECT_NE(narrow.find("sales_bill_date"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("SEARCH p USING"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("SEARCH l USING"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("sales_cancelled"), std::string::npos) << narrow;
    EXPECT_EQ(narrow.find("SCAN sales"), std::string::npos) << narrow;

    // Dates that do not read leave no whole month to take from the kept sums.
    Postings(q, "", "31/12/9999", true);
    const std::string wide = postingsPlan(q, "WITH undone");
    EXPECT_EQ(wide.find("sales_bill_date"), std::string::npos) << wide;
    EXPECT_NE(wide.find("SCAN sales"), std::string::npos) << wide;
    // The cancelled bills through their index, the payments from their own
    // rows: no bill is looked up once per payment.
    EXPECT_NE(wide.find("sales_cancelled"), std::string::npos) << wide;
    EXPECT_EQ(wide.find("SEARCH p USING"), std::string::npos) << wide;
    std::size_t scans = 0;
    for (std::size_t at = wide.find("SCAN sales"); at != std::string::npos; at = wide.find("SCAN sales", at + 1))
      ++scans;
    EXPECT_EQ(scans, 1u) << wide;

    // A long period of dates: the kept months, and the bills of the days at
    // its ends by their date, with no scan of the bills at all.
    Postings(q, "2025-04-15", "2026-03-20", true);
    const std::string kept = postingsPlan(q, "keptclasses");
    EXPECT_EQ(kept.find("SCAN sales"), std::string::npos) << kept;
    EXPECT_NE(kept.find("SEARCH sales USING INDEX sales_bill_date"), std::string::npos) << kept;
    EXPECT_NE(kept.find("sales_cancelled"), std::string::npos) << kept;
    EXPECT_NE(kept.find("SEARCH p USING"), std::string::npos) << kept;
    EXPECT_NE(kept.find("SEARCH l USING"), std::string::npos) << kept;
    EXPECT_NE(kept.find("SEARCH bill_month_sums USING PRIMARY KEY"), std::string::npos) << kept;
    EXPECT_NE(kept.find("ledger_month_sums"), std::string::npos) << kept;
    return 0;
  });
}

// The triggers that keep the monthly postings read the parts of the one row
// written through its rowid, whatever the size of the books.
TEST(PostingsPlan, KeptMonthsTakeTheirPartsOfOneRowByItsRowid) {
  testing::TempStore ts;
  testing::readOn(*ts.st, [&](sqlite::Conn& q) {
    for (const char* view : {"bill_month_parts", "bill_party_parts", "payment_parts", "entry_line_parts"}) {
      auto plan = q.prepare(std::string("EXPLAIN QUERY PLAN SELECT * FROM ") + view + " WHERE rowid = 7");
      std::string out, scans;
      while (plan.next()) {
        const std::string step = plan.text(3);
        out += step + "\n";
        // Only the view's own rows, handed on from its arms, are walked.
        if (step.starts_with("SCAN ") && step != std::string("SCAN ") + view) scans += step + "\n";
      }
      EXPECT_EQ(scans, "") << view << "\n" << out;
      EXPECT_NE(out.find("USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << view << "\n" << out;
    }
    return 0;
  });
}

// A money ledger's year, the sum before it and the parties' balances of a day
// read the few cancelled bills through their own index, not by walking every
// bill once more.
TEST(PostingsPlan, MoneyLedgersAndPartyBalancesReadCancelledBillsByTheirIndex) {
  testing::TempStore ts;
  testing::readOn(*ts.st, [&](sqlite::Conn& q) {
    // A page of the year reads each row's date and amount first; every row
    // of the year reads the rows with their documents.
    LedgerIn(q, "cash", "2026-04-01", "2027-03-31", store::Page{0, 100}, false, "");
    LedgerIn(q, "cash", "2026-04-01", "2027-03-31", store::Page{}, false, "");
    DayBookOf(q, "2026-05-01", "2026-05-01");
    // Each statement by text only it holds, with the scans of the bills it
    // may make: the year's rows and the sum before the year none, the
    // parties' balances one (every bill with a party, once).
    struct Case {
      const char* mark;
      std::size_t scans;
    };
    for (const Case& c : {Case{"ORDER BY d, created_at, id, seq", 0}, Case{"SELECT d, amount FROM moves", 0},
                          Case{"SELECT exact_sum(amount) FROM moves", 0},
                          Case{"UNION ALL SELECT 'p:' || party_id, -sg * (total - walkin_adjusted)", 1}}) {
      const std::string plan = postingsPlan(q, c.mark);
      std::size_t scans = 0;
      // A scan of the bills' table or of a whole index of it.
      for (std::size_t at = plan.find("SCAN sales"); at != std::string::npos; at = plan.find("SCAN sales", at + 1))
        if (plan.compare(at, 11, "SCAN sales\n") == 0 || plan.compare(at, 16, "SCAN sales USING") == 0) ++scans;
      EXPECT_NE(plan.find("sales_cancelled"), std::string::npos) << c.mark << "\n" << plan;
      EXPECT_EQ(scans, c.scans) << c.mark << "\n" << plan;
    }
    return 0;
  });
}

// A ledger's own voucher lines of a period, and of the month its sum before
// a day reads one by one, are one range of the account's lines by date, and
// the parties' balances of a day read the lines on parties as one range by
// date: none scans the lines, nor walks every line of a busy money ledger.
TEST(PostingsPlan, VoucherLinesAreReadByTheirDates) {
  testing::TempStore ts;
  testing::readOn(*ts.st, [&](sqlite::Conn& q) {
    LedgerIn(q, "cash", "2026-04-01", "2027-03-31", store::Page{0, 100}, false, "");
    LedgerIn(q, "cash", "2026-04-01", "2027-03-31", store::Page{}, false, "");
    DayBookOf(q, "2026-05-01", "2026-05-01");
    // Each statement once, by text only it holds: a plan asked for is itself
    // a prepared statement holding that text.
    struct Case {
      const char* mark;
      std::vector<std::string> uses;
    };
    const std::string byAccount = "entry_lines_account_day (account=? AND day>? AND day<?)";
    for (const Case& c : {Case{"ORDER BY d, created_at, id, seq", {byAccount}},
                          Case{"SELECT d, amount FROM moves", {"COVERING INDEX " + byAccount}},
                          Case{"SELECT exact_sum(amount) FROM moves",
                               {byAccount, "ledger_month_sums USING PRIMARY KEY (key=? AND month<?)"}},
                          Case{"UNION ALL SELECT 'p:' || party_id, -sg * (total - walkin_adjusted)",
                               {"COVERING INDEX entry_lines_party_day (day<?)"}}}) {
      const std::string plan = postingsPlan(q, c.mark);
      for (const std::string& use : c.uses) EXPECT_NE(plan.find(use), std::string::npos) << c.mark << "\n" << plan;
      EXPECT_EQ(plan.find("SCAN entry_lines"), std::string::npos) << c.mark << "\n" << plan;
      EXPECT_EQ(plan.find("SCAN l\n"), std::string::npos) << c.mark << "\n" << plan;
    }
    return 0;
  });
}

// The dates and amounts of a money ledger's rows, which a page of a long
// period reads before the few days it shows, come by date from the indexes
// of the payments and of the account's lines: no bill or voucher is looked
// up for a row, and nothing is sorted.
TEST(PostingsPlan, AMoneyLedgersDatesAndAmountsComeFromIndexesAlone) {
  testing::TempStore ts;
  testing::readOn(*ts.st, [&](sqlite::Conn& q) {
    LedgerIn(q, "cash", "2026-04-01", "2027-03-31", store::Page{0, 100}, false, "");
    const std::string plan = postingsPlan(q, "SELECT d, amount FROM moves");
    for (const char* use : {"SEARCH p USING INDEX sale_payments_ledger_day (<expr>=? AND day>? AND day<?)",
                            "SEARCH l USING COVERING INDEX entry_lines_account_day (account=? AND day>? AND day<?)",
                            "sales_cancelled"})
      EXPECT_NE(plan.find(use), std::string::npos) << use << "\n" << plan;
    for (const char* never : {"SEARCH b ", "SEARCH e ", "entries", "SCAN sales", "SCAN entry_lines", "SCAN p\n",
                              "SCAN l\n", "TEMP B-TREE"})
      EXPECT_EQ(plan.find(never), std::string::npos) << never << "\n" << plan;
    return 0;
  });
}

// The stock walk walks the stockable items and the kept totals of a
// quarter's first day (or of every line) side by side in the order of the
// items' ids, as their indexes give them, and reads its lines by date: no
// sort, no scan of the items' own rows or of the lines. The day book's stock
// reads the group totals kept at a mark and looks up the items moved since
// one by one. The parties'
// balances come from the totals kept at the last mark up to the day, the
// postings since read by date and the parties moved looked up one by one;
// before the first mark, the first and last bill dates, which choose how
// they are summed, are one step each into the bill-date index.
TEST(StockPlan, TheDayBookWalksItemsBesideTheKeptTotals) {
  testing::TempStore ts;
  testing::writeOn(*ts.st, [&](sqlite::WriteTx& tx) {
    tx.execScript(
        "INSERT INTO items (id, sector, name, price, created_at, updated_at) VALUES ('tea', 'retail', 'Tea', 100, 't', "
        "'t');"
        "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, attrs, gross, line_disc, bill_disc, "
        "taxable, tax, round_off, total, paid, due, created_at) VALUES "
        "('s1', 'A', 1, '2026-01-10', 'retail', 'inclusive', '{}', 0, 0, 0, 0, 0, 0, 0, 0, 0, 't'), "
        "('s2', 'A', 2, '2026-05-10', 'retail', 'inclusive', '{}', 0, 0, 0, 0, 0, 0, 0, 0, 0, 't'), "
        "('s3', 'A', 3, '2026-12-10', 'retail', 'inclusive', '{}', 0, 0, 0, 0, 0, 0, 0, 0, 0, 't');"
        "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, "
        "amount, stock_qty) VALUES ('s1', 1, 'tea', 'Tea', 'PCS', 1, 0, 0, 0, 0, 0, 0, 0, -1), "
        "('s2', 1, 'tea', 'Tea', 'PCS', 1, 0, 0, 0, 0, 0, 0, 0, -1), "
        "('s3', 1, 'tea', 'Tea', 'PCS', 1, 0, 0, 0, 0, 0, 0, 0, -1)");
    return 0;
  });
  testing::readOn(*ts.st, [&](sqlite::Conn& q) {
    DayBookOf(q, "2026-04-02", "2026-04-02");
    DayBookOf(q, "2026-12-10", "2026-12-10");
    DayBookOf(q, "2025-12-30", "2025-12-30");
    // The walk of every item, as the statements read it, from a mark and
    // back from every line.
    for (const char* day : {"2026-04-02", "2026-12-10"})
      stockbook::EachItemOverPeriod(q, day, day, AddDays(day, 1), [](const stockbook::ItemPeriod&) {});
    // Each statement by text only it holds, with what its plan must hold.
    struct Case {
      const char* text;
      const char* uses;
    };
    for (const Case& c : {Case{"FROM items INDEXED BY items_stock", "COVERING INDEX items_stock"},
                          Case{"FROM item_mark_sums WHERE mark", "PRIMARY KEY (mark=?)"},
                          Case{"FROM item_line_sums ORDER BY", "SCAN item_line_sums"},
                          Case{"min(bill_date) FROM sales", "SEARCH sales USING COVERING INDEX"},
                          Case{"FROM party_mark_totals WHERE mark", "SEARCH party_mark_totals USING PRIMARY KEY"},
                          Case{"bill_date BETWEEN ?1 AND ?2", "COVERING INDEX entry_lines_party_day (day>? AND day<?)"},
                          Case{"FROM parties p WHERE p.id IN", "parties_opening_date"},
                          Case{"FROM item_mark_groups WHERE mark", "PRIMARY KEY (mark=?)"},
                          Case{"FROM opening_stock WHERE date <= ?1 GROUP BY item_id", "opening_stock_item"},
                          Case{"FROM opening_stock WHERE date >= ?1", "opening_stock_date"},
                          Case{"CROSS JOIN items i ON i.id = j.value", "opening_stock_item"},
                          Case{"sale_lines_day WHERE stock_qty <> 0 AND day >= ?1 AND day < ?2", "sale_lines_day"}}) {
      auto st = q.query("SELECT sql FROM sqlite_stmt WHERE sql LIKE ?", std::string("%") + c.text + "%");
      if (!st.next()) {
        ADD_FAILURE() << c.text << " was not prepared";
        continue;
      }
      std::string plan;
      auto eqp = q.prepare("EXPLAIN QUERY PLAN " + st.text(0));
      while (eqp.next()) plan += eqp.text(3) + "\n";
      EXPECT_NE(plan.find(c.uses), std::string::npos) << c.text << "\n" << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.text << "\n" << plan;
    }
    return 0;
  });
}

}  // namespace
}  // namespace zlm::accounts
