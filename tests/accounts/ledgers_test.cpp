// Ledgers, the group summary, the day book, the day's vouchers and the cash
// book: worked cases over bills saved through the sales code and money
// vouchers written as rows, and properties over random books checked
// against the derived postings and the trial balance.
#include "accounts/ledgers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "accounts/daybook.h"
#include "accounts/parties.h"
#include "accounts/postings.h"
#include "accounts/statements.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "sales/sales_fixture.h"
#include "stockbook/stockbook.h"
#include "support/fake_time.h"
#include "support/invalid.h"

// A namespace of its own: the folder is compiled in batches beside files
// that bring the voucher tests' Shop into zlm::accounts.
namespace zlm::accounts::ledgertest {

using testing::contextFor;
using testing::line;
using testing::readOn;
using testing::writeOn;

constexpr auto kLedgerToday = std::chrono::sys_days{std::chrono::year{2026} / 12 / 10} + std::chrono::hours{12};

// One line of a money voucher as stored.
struct VLine {
  std::string Account;
  int64_t Amount = 0, Tax = 0;
  int Itc = 1;
};

struct LedgerShop : testing::FakeTime, testing::SalesDb {
  int entryNo = 0;
  LedgerShop() : testing::FakeTime(core::Time(kLedgerToday)) {}

  void exec(const std::string& sql) {
    writeOn(st, [&](sqlite::WriteTx& tx) { tx.execScript(sql); });
  }
  // A bill gone by a direct delete, with what names it; id is an SQL literal.
  void deleteBill(const std::string& id) {
    exec("DELETE FROM entry_bills WHERE sale_id = " + id + "; DELETE FROM adv_adjust WHERE sale_id = " + id +
         "; UPDATE sales SET converted_to = '' WHERE converted_to = " + id + "; DELETE FROM sales WHERE id = " + id);
  }
  // A money voucher gone with its lines by a direct delete; id is an SQL
  // literal.
  void deleteEntry(const std::string& id) {
    exec("DELETE FROM entry_lines WHERE entry_id = " + id +
         "; DELETE FROM entries WHERE id NOT IN (SELECT entry_id FROM entry_lines)");
  }
  // A bill of n soaps at 50.00 each (tax included), paid as given.
  std::string sale(const std::string& id, const std::string& vtype, const std::string& date, int n,
                   const std::string& mobile = "", std::vector<sales::Payment> pays = {},
                   std::vector<std::string> sources = {}) {
    sales::SaleInput in = testing::bill(id, {line("soap", n, 5000)});
    in.BillDate = date;
    in.Party.Mobile = mobile;
    in.Payments = std::move(pays);
    in.Sources = std::move(sources);
    // Codes typed by hand: no bill line makes a new item code.
    company::SaleContext ctx = contextFor(vtype);
    ctx.Barcode.Mode = "manual";
    // A challan here posts to the books, as a shop can set its type to.
    if (vtype == "sale_challan") ctx.Voucher.Ledger = 1;
    return save(ctx, in).ID;
  }
  void cancel(const std::string& id, const std::string& date, int64_t refund = 0, const std::string& mode = "") {
    writeOn(st, [&](sqlite::WriteTx& tx) {
      sales::CancelInput in;
      in.Date = date;
      in.Refund = refund;
      in.Mode = mode;
      sales::CancelSale(tx, id, in);
    });
  }
  // A random edit's cancellation. One the sales rules refuse (no bill left to
  // pick, a refund above what was paid, a bill made into another) changes
  // nothing, which is all the edit needs; any other failure is the test's.
  void cancelIfAllowed(const std::string& id, const std::string& date, int64_t refund, const std::string& mode) {
    try {
      cancel(id, date, refund, mode);
    } catch (const core::InvalidError&) {
    } catch (const core::NotFoundError&) {
    } catch (const core::StatusError&) {
    }
  }
  std::string partyOf(const std::string& saleID) {
    return readOn(st, [&](sqlite::Conn& q) {
      return "p:" + q.oneText("SELECT party_id FROM sales WHERE id = ?", saleID).value_or("");
    });
  }
  // A money voucher; the first line is the money line (ln 0) unless it is a journal.
  void entry(const std::string& id, const std::string& kind, const std::string& date, std::vector<VLine> lines,
             const std::string& note = "", int64_t tds = 0) {
    writeOn(st, [&](sqlite::WriteTx& tx) {
      // A journal's total is its debits; another voucher's is its money
      // line with the TDS kept back.
      int64_t total = tds;
      if (kind != "journal")
        total += lines[0].Amount > 0 ? lines[0].Amount : -lines[0].Amount;
      else
        for (const VLine& l : lines) total += l.Amount > 0 ? l.Amount : 0;
      tx.exec(
          "INSERT INTO entries (id, kind, series, no, date, money, total, created_at, narration, tds) "
          "VALUES (?, ?, 'E', ?, ?, ?, ?, ?, ?, ?)",
          id, kind, ++entryNo, date, kind == "journal" ? std::string() : lines[0].Account, total,
          date + "T10:00:00+05:30", note, tds);
      int ln = kind == "journal" ? 1 : 0;
      for (const VLine& l : lines)
        tx.exec("INSERT INTO entry_lines (entry_id, ln, account, amount, tax, itc) VALUES (?, ?, ?, ?, ?, ?)", id, ln++,
                l.Account, l.Amount, l.Tax, l.Itc);
    });
  }
  Ledger ledger(const std::string& key, const std::string& from, const std::string& to, store::Page page = {},
                bool lines = false, const std::string& fold = "") {
    return readOn(st, [&](sqlite::Conn& q) { return LedgerIn(q, key, from, to, page, lines, fold); });
  }
};

int64_t sum(const std::vector<LedgerRow>& rows, int64_t LedgerRow::*f) {
  int64_t n = 0;
  for (const auto& r : rows) n += r.*f;
  return n;
}

TEST(Ledger, ACashOpeningCarriesEverythingBeforeTheStart) {
  LedgerShop s;
  s.exec("UPDATE accounts SET opening = 50000, opening_date = '2026-01-01' WHERE id = 'cash'");
  s.sale("early-sale-000001", "sale", "2026-02-10", 10, "", {{"cash", 50000}});
  s.sale("march-sale-000001", "sale", "2026-03-05", 4, "", {{"cash", 20000}});
  Ledger l = s.ledger("cash", "2026-03-01", "2026-03-31");
  EXPECT_EQ(l.Name, "Cash");
  EXPECT_EQ(l.Kind, "account");
  EXPECT_EQ(l.Opening, 100000);
  ASSERT_EQ(l.Rows.size(), 1u);
  EXPECT_EQ(l.Rows[0].What, "pay");
  EXPECT_EQ(l.Rows[0].Mode, "cash");
  EXPECT_EQ(l.Rows[0].Src, "sale");
  EXPECT_EQ(l.Rows[0].Dr, 20000);
  EXPECT_EQ(l.Rows[0].Balance, 120000);
  EXPECT_EQ(l.Closing, 120000);
  EXPECT_EQ(l.Total, 1);
  // An opening dated after the end is not there yet.
  EXPECT_EQ(s.ledger("cash", "", "2025-12-31").Opening, 0);
  EXPECT_EQ(s.ledger("cash", "", "2026-12-31").Opening, 50000);
}

TEST(Ledger, AnExpenseStartsEachPeriodAtNothing) {
  LedgerShop s;
  s.exec("UPDATE accounts SET opening = 7000, opening_date = '2026-01-01' WHERE id = 'exp_rent'");
  s.entry("rent-jan-00000001", "payment", "2026-01-05", {{"cash", -30000}, {"exp_rent", 30000}});
  s.entry("rent-feb-00000001", "payment", "2026-02-05", {{"cash", -30000}, {"exp_rent", 30000}}, "February");
  Ledger l = s.ledger("exp_rent", "2026-02-01", "2026-02-28");
  EXPECT_EQ(l.Opening, 0);
  ASSERT_EQ(l.Rows.size(), 1u);
  EXPECT_EQ(l.Rows[0].What, "entry");
  EXPECT_EQ(l.Rows[0].Type, "payment");
  EXPECT_EQ(l.Rows[0].Note, "February");
  ASSERT_TRUE(l.Rows[0].Others.has_value());
  ASSERT_EQ(l.Rows[0].Others->size(), 1u);
  EXPECT_EQ((*l.Rows[0].Others)[0].ID, "cash");
  EXPECT_EQ((*l.Rows[0].Others)[0].Name, "Cash");
  EXPECT_EQ(l.Closing, 30000);
}

TEST(Ledger, ACancelledBillReversesOnItsCancellationDate) {
  LedgerShop s;
  const std::string id = s.sale("cancel-sale-00001", "sale", "2026-02-10", 10, "9876543210", {{"cash", 20000}});
  s.cancel(id, "2026-03-03", 20000, "cash");
  const std::string party = s.partyOf(id);

  Ledger march = s.ledger(party, "2026-03-01", "2026-03-31");
  EXPECT_EQ(march.Opening, 30000);  // the bill less what was paid on it
  ASSERT_EQ(march.Rows.size(), 2u);
  std::map<std::string, LedgerRow> byWhat;
  for (const auto& r : march.Rows) byWhat[r.What] = r;
  EXPECT_EQ(byWhat["cancel"].Cr, 50000);
  EXPECT_EQ(byWhat["cancel"].Date, "2026-03-03");
  EXPECT_EQ(byWhat["refund"].Dr, 20000);
  EXPECT_EQ(byWhat["refund"].Mode, "cash");
  EXPECT_EQ(march.Closing, 0);

  // Dated and cancelled within one period: both rows.
  Ledger both = s.ledger(party, "2026-02-01", "2026-03-31");
  EXPECT_EQ(both.Opening, 0);
  EXPECT_EQ(both.Total, 4);
  EXPECT_EQ(both.Dr, 70000);
  EXPECT_EQ(both.Cr, 70000);
  EXPECT_EQ(both.Closing, 0);
  // The cash account sees the payment and the refund, each under the bill.
  Ledger cash = s.ledger("cash", "2026-02-01", "2026-03-31");
  ASSERT_EQ(cash.Rows.size(), 2u);
  EXPECT_EQ(cash.Rows[0].What, "pay");
  EXPECT_EQ(cash.Rows[1].What, "refund");
  EXPECT_EQ(cash.Closing, 0);
}

// A UPI refund stays on the bank UPI money reached when it was given back,
// in the postings and in that bank's ledger, after UPI is pointed elsewhere.
TEST(Ledger, ARefundKeepsTheBankItWasGivenFrom) {
  LedgerShop s;
  s.exec(
      "INSERT INTO accounts (id, name, group_id, created_at) VALUES ('b1', 'Bank One', 'bank_accounts', 't'), "
      "('b2', 'Bank Two', 'bank_accounts', 't');"
      "UPDATE accounts SET pay_to = 'b1' WHERE id = 'upi';");
  const std::string id = s.sale("upi-refund-bill-01", "sale", "2026-02-10", 2, "", {{"upi", 10000}});
  s.cancel(id, "2026-02-12", 10000, "upi");
  s.exec("UPDATE accounts SET pay_to = 'b2' WHERE id = 'upi';");

  const auto p = readOn(s.st, [](sqlite::Conn& q) { return Postings(q, "", "9999-12-31", SplitsGST(q)); });
  ASSERT_TRUE(p.contains("b1"));
  EXPECT_EQ(p.at("b1").Dr, 10000);
  EXPECT_EQ(p.at("b1").Cr, 10000);
  EXPECT_FALSE(p.contains("b2"));
  EXPECT_FALSE(p.contains("upi"));
  Ledger b1 = s.ledger("b1", "2026-02-01", "2026-02-28");
  ASSERT_EQ(b1.Rows.size(), 2u);
  EXPECT_EQ(b1.Rows[1].What, "refund");
  EXPECT_EQ(b1.Rows[1].Cr, 10000);
  EXPECT_EQ(b1.Closing, 0);
  EXPECT_TRUE(s.ledger("b2", "2026-02-01", "2026-02-28").Rows.empty());
}

TEST(Ledger, AnOrderPostsOnlyItsAdvance) {
  LedgerShop s;
  const std::string id = s.sale("advance-order-0001", "sale_order", "2026-04-01", 10, "9876543210", {{"cash", 15000}});
  const std::string party = s.partyOf(id);
  Ledger l = s.ledger(party, "2026-04-01", "2026-04-30");
  ASSERT_EQ(l.Rows.size(), 1u);
  EXPECT_EQ(l.Rows[0].What, "pay");
  EXPECT_EQ(l.Rows[0].Cr, 15000);
  EXPECT_EQ(l.Rows[0].Type, "sale_order");
  Ledger cash = s.ledger("cash", "2026-04-01", "2026-04-30");
  ASSERT_EQ(cash.Rows.size(), 1u);
  EXPECT_EQ(cash.Rows[0].Dr, 15000);
  EXPECT_TRUE(s.ledger("sales", "2026-04-01", "2026-04-30").Rows.empty());
}

TEST(Ledger, AJournalShowsItsOtherHeadsButNeverThisLedger) {
  LedgerShop s;
  s.entry("journal-three-001", "journal", "2026-05-02", {{"exp_rent", 20000}, {"exp_power", 10000}, {"cash", -30000}},
          "split bill");
  s.entry("journal-self-0001", "journal", "2026-05-03", {{"exp_rent", 5000}, {"exp_rent", -5000}});
  Ledger l = s.ledger("exp_rent", "2026-05-01", "2026-05-31");
  ASSERT_EQ(l.Rows.size(), 3u);
  ASSERT_TRUE(l.Rows[0].Others.has_value());
  ASSERT_EQ(l.Rows[0].Others->size(), 2u);
  EXPECT_EQ((*l.Rows[0].Others)[0].Name, "Electricity");
  EXPECT_EQ((*l.Rows[0].Others)[1].Name, "Cash");
  // A journal on this ledger alone: both its rows show, with no other head.
  EXPECT_FALSE(l.Rows[1].Others.has_value());
  EXPECT_FALSE(l.Rows[2].Others.has_value());
  EXPECT_EQ(l.Closing, 20000);
}

TEST(Ledger, FoldsByMonthFromTheStartAndByDayOverDatesWithRows) {
  LedgerShop s;
  s.entry("jan-rent-00000001", "payment", "2026-01-20", {{"cash", -1000}, {"exp_rent", 1000}});
  s.entry("jan-rent-00000002", "payment", "2026-01-20", {{"cash", -2000}, {"exp_rent", 2000}});
  s.entry("mar-rent-00000001", "payment", "2026-03-05", {{"cash", -4000}, {"exp_rent", 4000}});
  Ledger m = s.ledger("cash", "2026-01-15", "2026-03-10", {}, false, "month");
  ASSERT_EQ(m.Periods.size(), 3u);
  EXPECT_EQ(m.Total, 3);
  EXPECT_TRUE(m.Rows.empty());
  EXPECT_EQ(m.Periods[0].From, "2026-01-15");
  EXPECT_EQ(m.Periods[0].To, "2026-01-31");
  EXPECT_EQ(m.Periods[0].Count, 2);
  EXPECT_EQ(m.Periods[0].Cr, 3000);
  EXPECT_EQ(m.Periods[1].From, "2026-02-01");
  EXPECT_EQ(m.Periods[1].To, "2026-02-28");
  EXPECT_EQ(m.Periods[1].Count, 0);
  EXPECT_EQ(m.Periods[1].Balance, -3000);
  EXPECT_EQ(m.Periods[2].From, "2026-03-01");
  EXPECT_EQ(m.Periods[2].To, "2026-03-10");
  EXPECT_EQ(m.Periods[2].Balance, -7000);
  EXPECT_EQ(m.Closing, -7000);

  Ledger d = s.ledger("cash", "2026-01-01", "2026-03-31", {}, false, "day");
  ASSERT_EQ(d.Periods.size(), 2u);
  EXPECT_EQ(d.Periods[0].From, "2026-01-20");
  EXPECT_EQ(d.Periods[0].Count, 2);
  EXPECT_EQ(d.Periods[1].To, "2026-03-05");
  // Without a start, months run from the first row's month.
  Ledger all = s.ledger("cash", "", "2026-03-31", {}, false, "month");
  ASSERT_EQ(all.Periods.size(), 3u);
  EXPECT_EQ(all.Periods[0].From, "2026-01-20");
}

TEST(Ledger, APageBeyondTheRowsKeepsEveryTotal) {
  LedgerShop s;
  for (int i = 0; i < 5; ++i)
    s.entry("page-rent-0000" + std::to_string(i), "payment", "2026-06-0" + std::to_string(i + 1),
            {{"cash", -100}, {"exp_rent", 100}});
  Ledger l = s.ledger("exp_rent", "2026-06-01", "2026-06-30", {10, 5});
  EXPECT_TRUE(l.Rows.empty());
  EXPECT_EQ(l.Total, 5);
  EXPECT_EQ(l.Dr, 500);
  EXPECT_EQ(l.Closing, 500);
  Ledger p = s.ledger("exp_rent", "2026-06-01", "2026-06-30", {3, 10});
  ASSERT_EQ(p.Rows.size(), 2u);
  EXPECT_EQ(p.Rows[1].Balance, 500);
}

TEST(Ledger, BillRowsCarryTheirLinesWhenAsked) {
  LedgerShop s;
  const std::string id = s.sale("lines-sale-000001", "sale", "2026-07-01", 3, "9876543210");
  Ledger l = s.ledger(s.partyOf(id), "2026-07-01", "2026-07-31", {}, true);
  ASSERT_EQ(l.Rows.size(), 1u);
  ASSERT_EQ(l.Rows[0].Lines.size(), 1u);
  EXPECT_EQ(l.Rows[0].Lines[0].Name, "Soap");
  EXPECT_EQ(l.Rows[0].Lines[0].Qty, 3);
  EXPECT_EQ(l.Rows[0].Lines[0].Rate, 5000);
  EXPECT_TRUE(s.ledger(s.partyOf(id), "2026-07-01", "2026-07-31").Rows[0].Lines.empty());
}

TEST(Ledger, RefusesBadPeriodsFoldsAndKeys) {
  LedgerShop s;
  auto msg = [&](const std::string& key, const std::string& from, const std::string& to, const std::string& fold) {
    return testing::invalidMessage([&] { s.ledger(key, from, to, {}, false, fold); });
  };
  EXPECT_EQ(msg("cash", "", "2026-01-01", "week"), "Choose a daily or monthly ledger");
  EXPECT_EQ(msg("cash", "", "2026-02-30", ""), "Report date is not valid");
  EXPECT_EQ(msg("cash", "01-01-2026", "2026-02-01", ""), "Report date is not valid");
  EXPECT_EQ(msg("cash", "2026-03-01", "2026-02-01", ""), "The start date is after the end date");
  EXPECT_NO_THROW(s.ledger("cash", "2026-02-01", "2026-02-01"));
  EXPECT_THROW(s.ledger("no_such_account", "", ""), core::NotFoundError);
  EXPECT_THROW(s.ledger("p:nobody", "", ""), core::NotFoundError);
}

// ---- Group summary ----

TEST(GroupSummary, DebtorsByNameAndCurrentAssetsByChildGroup) {
  LedgerShop s;
  s.exec(
      "INSERT INTO parties (id, name, mobile, created_at, updated_at, group_id, opening, opening_date) VALUES "
      "('pz', 'zeta', '', 't', 't', 'debtors', 1000, ''), ('pa', 'Alpha', '', 't', 't', 'debtors', 0, ''), "
      "('pb', 'beta', '', 't', 't', 'debtors', 2500, ''), ('pq', 'Quiet', '', 't', 't', 'debtors', 0, '');"
      "UPDATE accounts SET opening = 9000, opening_date = '2026-01-01' WHERE id = 'cash';"
      "UPDATE accounts SET opening = 4000, opening_date = '2026-01-01' WHERE id = 'sales';");
  s.entry("alpha-receipt-001", "receipt", "2026-02-02", {{"cash", 700}, {"p:pa", -700}});
  GroupSummary d =
      readOn(s.st, [](sqlite::Conn& q) { return AccountGroupSummary(q, "debtors", "2026-02-01", "2026-02-28"); });
  ASSERT_EQ(d.Rows.size(), 3u);
  EXPECT_EQ(d.Rows[0].Name, "Alpha");
  EXPECT_EQ(d.Rows[0].Cr, 700);
  EXPECT_EQ(d.Rows[0].Closing, -700);
  EXPECT_EQ(d.Rows[1].Name, "beta");
  EXPECT_EQ(d.Rows[2].Name, "zeta");
  EXPECT_EQ(d.Total.Opening, 3500);
  EXPECT_EQ(d.Total.Closing, 2800);
  EXPECT_EQ(d.Total.Name, "Sundry Debtors");

  GroupSummary ca = readOn(
      s.st, [](sqlite::Conn& q) { return AccountGroupSummary(q, "current_assets", "2026-02-01", "2026-02-28"); });
  ASSERT_EQ(ca.Rows.size(), 2u);
  EXPECT_EQ(ca.Rows[0].ID, "cash_in_hand");
  EXPECT_EQ(ca.Rows[0].Kind, "group");
  EXPECT_EQ(ca.Rows[0].Opening, 9000);
  EXPECT_EQ(ca.Rows[0].Dr, 700);
  EXPECT_EQ(ca.Rows[1].ID, "debtors");
  EXPECT_EQ(ca.Rows[1].Closing, 2800);
  EXPECT_EQ(ca.Total.Closing, 9700 + 2800);

  // An income group never carries an opening.
  GroupSummary inc =
      readOn(s.st, [](sqlite::Conn& q) { return AccountGroupSummary(q, "sales_accounts", "", "2026-12-31"); });
  EXPECT_TRUE(inc.Rows.empty());

  EXPECT_THROW(readOn(s.st, [](sqlite::Conn& q) { return AccountGroupSummary(q, "nope", "", ""); }),
               core::NotFoundError);
  EXPECT_EQ(testing::invalidMessage([&] {
              readOn(s.st,
                     [](sqlite::Conn& q) { return AccountGroupSummary(q, "debtors", "2026-03-01", "2026-02-01"); });
            }),
            "The start date is after the end date");
}

// ---- Day book, day vouchers, cash book ----

TEST(DayBook, CountsBillsVouchersMoneyAndParties) {
  LedgerShop s;
  const std::string order = s.sale("book-order-000001", "sale_order", "2026-08-01", 2, "9876500001");
  s.sale("book-sale-0000001", "sale", "2026-08-01", 2, "9876500001", {}, {order});
  s.sale("book-open-order-01", "sale_order", "2026-08-01", 1);
  const std::string gone = s.sale("book-cancel-00001", "sale", "2026-07-30", 1, "", {{"cash", 5000}});
  s.cancel(gone, "2026-08-01", 5000, "cash");
  s.sale("book-paid-0000001", "sale", "2026-08-01", 4, "", {{"cash", 20000}});
  s.entry("book-receipt-0001", "receipt", "2026-08-01", {{"upi", 8000}, {"inc_other", -8000}});
  s.exec(
      "INSERT INTO parties (id, name, mobile, created_at, updated_at, group_id, opening, opening_date) VALUES "
      "('sup', 'Supplier', '', 't', 't', 'creditors', -50000, '');"
      "INSERT INTO accounts (id, name, group_id, created_at) VALUES ('aaa_bank', 'My Bank', 'bank_accounts', 't')");

  DayBook b = readOn(s.st, [](sqlite::Conn& q) { return DayBookOf(q, "", "2026-08-01"); });
  EXPECT_EQ(b.From, "2026-08-01");
  EXPECT_EQ(b.Date, "2026-08-01");
  ASSERT_EQ(b.Vouchers.size(), 3u);
  EXPECT_EQ(b.Vouchers[0].VType, "sale");
  EXPECT_EQ(b.Vouchers[0].Count, 2);
  EXPECT_EQ(b.Vouchers[0].Total, 30000);
  EXPECT_EQ(b.Vouchers[0].Paid, 20000);
  EXPECT_EQ(b.Vouchers[1].VType, "sale_order");
  EXPECT_FALSE(b.Vouchers[1].Done);
  EXPECT_EQ(b.Vouchers[2].VType, "sale_order");
  EXPECT_TRUE(b.Vouchers[2].Done);
  ASSERT_EQ(b.Entries.size(), 1u);
  EXPECT_EQ(b.Entries[0].Total, 8000);
  EXPECT_EQ(b.Cancelled, 1);

  // Cash first, then the banks by id.
  ASSERT_GE(b.Money.size(), 4u);
  EXPECT_EQ(b.Money[0].ID, "cash");
  EXPECT_EQ(b.Money[0].Opening, 5000);
  EXPECT_EQ(b.Money[0].In, 20000);
  EXPECT_EQ(b.Money[0].Out, 5000);
  EXPECT_EQ(b.Money[0].Closing, 20000);
  EXPECT_EQ(b.Money[1].ID, "aaa_bank");
  EXPECT_EQ(b.Money[3].ID, "upi");
  EXPECT_EQ(b.Money[3].In, 8000);

  EXPECT_EQ(b.Receivable, 10000);
  EXPECT_EQ(b.Payable, 50000);
  ASSERT_EQ(b.Heads.size(), 1u);
  EXPECT_EQ(b.Heads[0].ID, "inc_other");
  EXPECT_EQ(b.Heads[0].Amount, -8000);

  // Nothing for a period without dates in it.
  DayBook quiet = readOn(s.st, [](sqlite::Conn& q) { return DayBookOf(q, "", ""); });
  EXPECT_EQ(quiet.From, "2026-12-10");
  EXPECT_TRUE(quiet.Vouchers.empty());
}

TEST(DayBook, StockByTopLevelGroupWithTheUngroupedLast) {
  LedgerShop s;
  s.exec(
      "INSERT INTO item_groups (id, sector, name, parent_id, created_at, updated_at) VALUES "
      "('top', 'retail', 'Toiletries', NULL, 't', 't'), ('sub', 'retail', 'Soaps', 'top', 't', 't');"
      "UPDATE items SET group_id = 'sub' WHERE id = 'soap';"
      "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('soap', 20, 4000, '2026-01-01')");
  s.sale("stock-sale-000001", "sale", "2026-08-02", 5, "", {{"cash", 25000}});
  DayBook b = readOn(s.st, [](sqlite::Conn& q) { return DayBookOf(q, "2026-08-01", "2026-08-31"); });
  ASSERT_GE(b.Stock.size(), 2u);
  EXPECT_EQ(b.Stock[0].GroupID, "top");
  EXPECT_EQ(b.Stock[0].Qty, 15);
  EXPECT_EQ(b.Stock[0].Out, 5);
  EXPECT_EQ(b.Stock[0].Value, 60000);
  EXPECT_EQ(b.Stock.back().GroupID, "");
}

// Only stockable items count in the stock, whatever their opening rows; on a
// day when an item moves its value changes by what left at its average cost,
// and on a quiet day nothing changes, so the gross profit is the day's sales
// less the cost of what they took out, and 0 on the quiet day.
TEST(DayBook, StockOfStockableItemsAndTheCostOfWhatMoved) {
  LedgerShop s;
  s.exec(
      "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('soap', 20, 4000, '2026-01-01'), "
      "('rice', 10, 8000, '2026-01-01');"
      "UPDATE items SET stockable = 0 WHERE id = 'rice'");
  const std::string bill = s.sale("cost-sale-000001", "sale", "2026-03-10", 4, "", {{"cash", 20000}});
  const int64_t taxable = s.count("SELECT taxable FROM sales WHERE id = '" + bill + "'");
  const int64_t stockable = s.count("SELECT count(*) FROM items WHERE stockable = 1");
  ASSERT_GT(taxable, 0);
  struct Case {
    const char* day;
    int64_t gross;  // the sales less the cost of what they took out
  };
  const Case cases[] = {{"2026-03-10", taxable - 4 * 4000}, {"2026-03-11", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    const DayBook d = readOn(s.st, [&](sqlite::Conn& q) { return DayBookOf(q, c.day, c.day); });
    int64_t items = 0, value = 0;
    double qty = 0;
    for (const DayStock& g : d.Stock) {
      items += g.Items;
      value += g.Value;
      qty += g.Qty;
    }
    EXPECT_EQ(items, stockable);
    EXPECT_EQ(qty, 16);
    EXPECT_EQ(value, 16 * 4000);
    EXPECT_EQ(d.GrossProfit, c.gross);
  }
}

// A day before the first quarter's mark has its stock read up from the
// first line; a later one, near the end of the books or in the middle, from
// the group totals kept at the last mark up to it, with only the items
// moved since read again. Either way the quantities are those counted by
// hand and the value is the statement's, which walks every item.
TEST(DayBook, StockOfADayNearEitherEndOfTheBooks) {
  LedgerShop s;
  s.exec("INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('soap', 20, 4000, '2026-01-01')");
  s.sale("edge-bill-000001", "purchase", "2026-01-02", 30, "", {{"cash", 150000}});
  s.sale("edge-bill-000002", "sale", "2026-01-03", 4, "", {{"cash", 20000}});
  s.sale("edge-bill-000003", "sale", "2026-06-10", 7, "", {{"cash", 35000}});
  s.sale("edge-bill-000004", "purchase", "2026-12-01", 5, "", {{"cash", 25000}});
  s.sale("edge-bill-000005", "sale", "2026-12-02", 6, "", {{"cash", 30000}});
  enum From { kFirstLine, kGroups };
  struct Case {
    const char *from, *to;
    double qty, in, out;
    From way;  // where the lines are counted from
  };
  const Case cases[] = {
      {"2025-12-31", "2025-12-31", 0, 0, 0, kFirstLine},  // before the opening stock's date
      {"2026-01-03", "2026-01-03", 46, 0, 4, kGroups},    {"2026-01-02", "2026-01-03", 46, 30, 4, kGroups},
      {"2026-01-01", "2026-01-01", 20, 0, 0, kGroups},    // the opening stock's date is the mark's
      {"2026-06-10", "2026-06-10", 39, 0, 7, kGroups},    {"2026-12-02", "2026-12-02", 38, 0, 6, kGroups},
      {"2026-12-01", "2026-12-31", 38, 5, 6, kGroups},    {"2027-01-05", "2027-01-05", 38, 0, 0, kGroups},
  };
  // The kept group totals whatever moved since the mark, as on a big shop.
  stockbook::SetMovedItemCostForTest(0);
  readOn(s.st, [&](sqlite::Conn& q) {
    // How often each kept total has been read on this connection.
    auto runs = [&](const char* text) {
      return q.oneInt("SELECT COALESCE(sum(run), 0) FROM sqlite_stmt WHERE sql LIKE ?", std::string("%") + text + "%")
          .value_or(0);
    };
    const char* kMarks = "SELECT item_id, net, bqty, bval FROM item_mark_sums WHERE mark";
    const char* kAll = "SELECT item_id, qin - qout, bqty, bval FROM item_line_sums";
    const char* kGroupTotals = "FROM item_mark_groups WHERE mark";
    const char* kItems = "FROM items INDEXED BY items_stock";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.from) + " " + c.to);
      const int64_t marks = runs(kMarks), all = runs(kAll), groups = runs(kGroupTotals), items = runs(kItems);
      const DayBook d = DayBookOf(q, c.from, c.to);
      EXPECT_EQ(runs(kMarks) - marks, 0);
      EXPECT_EQ(runs(kAll) - all, 0);
      EXPECT_EQ(runs(kGroupTotals) - groups, c.way == kGroups ? 1 : 0);
      EXPECT_EQ(runs(kItems) - items, c.way == kFirstLine ? 1 : 0);
      double qty = 0, in = 0, out = 0;
      int64_t value = 0;
      for (const DayStock& g : d.Stock) {
        qty += g.Qty;
        in += g.In;
        out += g.Out;
        value += g.Value;
      }
      EXPECT_EQ(qty, c.qty);
      EXPECT_EQ(in, c.in);
      EXPECT_EQ(out, c.out);
      const Financials f = FinancialsOf(q, c.from, c.to);
      EXPECT_EQ(value, f.ClosingStock);
      EXPECT_EQ(d.GrossProfit, f.GrossProfit);
      if (c.qty > 0) {
        EXPECT_GT(value, 0);
      }
    }
    return 0;
  });
  stockbook::SetMovedItemCostForTest(-1);
}

TEST(DayEntries, ListsBillsAndVouchersWithTheirMoney) {
  LedgerShop s;
  s.sale("entries-split-0001", "sale", "2026-09-01", 10, "", {{"cash", 30000}, {"upi", 20000}});
  s.sale("entries-buy-00001", "purchase", "2026-09-01", 10, "9876500002", {{"cash", 50000}});
  const std::string gone = s.sale("entries-gone-0001", "sale", "2026-09-01", 1, "", {{"cash", 5000}});
  s.cancel(gone, "2026-09-02", 5000, "cash");
  s.exec("INSERT INTO parties (id, name, mobile, created_at, updated_at) VALUES ('pr', 'Ravi', '', 't', 't')");
  s.entry("entries-receipt-01", "receipt", "2026-09-01", {{"cash", 99000}, {"p:pr", -100000}}, "", 1000);
  s.entry("entries-journal-1", "journal", "2026-09-01", {{"exp_rent", 500}, {"cash", -500}});
  auto list = [&](store::Page page, std::vector<std::string> types) {
    return readOn(s.st, [&](sqlite::Conn& q) { return DayEntriesOf(q, "", "2026-09-01", page, types); });
  };
  DayEntries all = list({}, {});
  ASSERT_EQ(all.Total, 5);
  std::map<std::string, DayEntry> byID;
  for (const auto& e : all.Rows) byID[e.ID] = e;
  EXPECT_EQ(byID["entries-split-0001"].Modes, "cash,upi");
  EXPECT_EQ(byID["entries-split-0001"].Money, 50000);
  EXPECT_EQ(byID["entries-split-0001"].Head, "Soap");
  EXPECT_EQ(byID["entries-buy-00001"].Money, -50000);
  EXPECT_EQ(byID["entries-gone-0001"].Cancelled, "2026-09-02");
  EXPECT_EQ(byID["entries-receipt-01"].Money, 99000);
  EXPECT_EQ(byID["entries-receipt-01"].Party, "Ravi");
  EXPECT_EQ(byID["entries-receipt-01"].ModeName, "Cash");
  EXPECT_EQ(byID["entries-receipt-01"].Lines, 1);
  EXPECT_EQ(byID["entries-journal-1"].Money, 0);
  EXPECT_EQ(all.In, 50000 + 99000);
  EXPECT_EQ(all.Out, 50000);

  DayEntries receipts = list({}, {"receipt", "payment"});
  EXPECT_EQ(receipts.Total, 1);
  EXPECT_EQ(receipts.In, 99000);
  EXPECT_EQ(receipts.Out, 0);
  DayEntries page = list({4, 100}, {});
  EXPECT_EQ(page.Rows.size(), 1u);
  EXPECT_EQ(page.Total, 5);
}

TEST(CashBook, GroupsTheCashLedgerByDay) {
  LedgerShop s;
  s.exec(
      "UPDATE accounts SET opening = 1000, opening_date = '' WHERE id = 'cash';"
      "INSERT INTO accounts (id, name, group_id, created_at) VALUES ('b2', 'Another Bank', 'bank_accounts', 't')");
  s.entry("cash-day-00000001", "payment", "2026-01-05", {{"cash", -100}, {"exp_rent", 100}});
  s.entry("cash-day-00000002", "receipt", "2026-01-05", {{"cash", 400}, {"inc_other", -400}});
  s.entry("cash-day-00000003", "payment", "2026-01-07", {{"cash", -50}, {"exp_rent", 50}});
  auto book = [&](const std::string& id, store::Page page = {}) {
    return readOn(s.st, [&](sqlite::Conn& q) { return CashBookOf(q, id, "2026-01-01", "2026-01-31", page); });
  };
  CashBook c = book("", {0, 1});
  EXPECT_EQ(c.Book.ID, "cash");
  EXPECT_EQ(c.Book.Total, 3);
  EXPECT_EQ(c.Book.Rows.size(), 1u);
  EXPECT_EQ(c.Book.Closing, 1250);
  ASSERT_EQ(c.Days.size(), 2u);
  EXPECT_EQ(c.Days[0].Date, "2026-01-05");
  EXPECT_EQ(c.Days[0].Opening, 1000);
  EXPECT_EQ(c.Days[0].In, 400);
  EXPECT_EQ(c.Days[0].Out, 100);
  EXPECT_EQ(c.Days[0].Closing, 1300);
  EXPECT_EQ(c.Days[0].Count, 2);
  EXPECT_EQ(c.Days[1].Opening, 1300);
  EXPECT_EQ(c.Days[1].Closing, 1250);
  ASSERT_GE(c.Accounts.size(), 4u);
  EXPECT_EQ(c.Accounts[0].ID, "cash");
  EXPECT_FALSE(c.Accounts[0].Bank);
  EXPECT_EQ(c.Accounts[1].ID, "b2");
  EXPECT_TRUE(c.Accounts[1].Bank);
  EXPECT_EQ(testing::invalidMessage([&] { book("p:pr"); }), "Choose a cash or bank account for the cash book");
  EXPECT_EQ(testing::invalidMessage([&] { book("exp_rent"); }), "Choose a cash or bank account for the cash book");
}

// ---- Properties over random books ----

struct RandomBooks : LedgerShop {
  std::vector<std::string> days;
  int saved = 0, cancelled = 0, converted = 0;
  explicit RandomBooks(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto day = [&](int d) { return AddDays("2026-01-01", d); };
    exec(
        "UPDATE accounts SET opening = 100000, opening_date = '2026-01-01' WHERE id = 'cash';"
        "UPDATE accounts SET opening = -100000, opening_date = '' WHERE id = 'drawings';"
        "UPDATE accounts SET pay_to = 'b1' WHERE id = 'upi';"
        "INSERT INTO accounts (id, name, group_id, created_at, opening, opening_date) "
        "VALUES ('b1', 'Bank One', 'bank_accounts', 't', 0, '');"
        "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('soap', 50, 4000, '2026-01-10')");
    const char* types[] = {"sale", "sale", "purchase", "sale_order", "sale_return"};
    const char* mobiles[] = {"", "9876500011", "9876500012", "9876500013"};
    std::vector<std::pair<std::string, int>> bills;  // id, day
    std::vector<std::string> orders;
    // Challans without a party, paid in full, each made into a sale for a
    // customer or for no one: their money waits on the cash customer.
    for (int i = 0; i < 4; ++i) {
      const int d = pick(50);
      const int n = 1 + pick(3);
      const std::string challan = core::Format("rand-%02d-chal-%06d", seed % 100, i);
      sale(challan, "sale_challan", day(d), n, "", {{pick(2) ? "cash" : "upi", n * 5000}});
      const std::string id = core::Format("rand-%02d-made-%06d", seed % 100, i);
      const std::string mobile = mobiles[pick(4)];
      const int more = n + pick(3);
      std::vector<sales::Payment> pays;
      // A walk-in sale pays all the challan left; a customer may owe it.
      if (more > n && (mobile.empty() || pick(2))) pays.push_back({"cash", (more - n) * 5000});
      sale(id, "sale", day(d + pick(10)), more, mobile, pays, {challan});
      bills.emplace_back(id, d);
      ++converted;
      saved += 2;
    }
    for (int i = 0; i < 40; ++i) {
      const int d = pick(60);
      const std::string vtype = types[pick(5)];
      const std::string mobile = mobiles[pick(4)];
      const int n = 1 + pick(5);
      std::vector<sales::Payment> pays;
      const int64_t total = n * 5000;
      // A bill without a party is settled in full; an order without one
      // takes no advance.
      if (mobile.empty() && vtype != "sale_order")
        pays.push_back({pick(2) ? "cash" : "upi", total});
      else if (!mobile.empty() && pick(3) != 0)
        pays.push_back({pick(2) ? "cash" : "upi", total / (1 + pick(2))});
      std::vector<std::string> sources;
      if (vtype == "sale" && !orders.empty() && pick(3) == 0 && !mobile.empty()) {
        // Converting is refused across parties or with money on the order;
        // try and carry on without it when refused.
        sources.push_back(orders.back());
      }
      const std::string id = core::Format("rand-%02d-bill-%06d", seed % 100, i);
      try {
        sale(id, vtype, day(d), n, mobile, pays, sources);
        converted += sources.empty() ? 0 : 1;
      } catch (const core::InvalidError&) {
        try {
          sale(id, vtype, day(d), n, mobile, pays);
        } catch (const core::InvalidError&) {
          continue;
        }
      }
      if (vtype == "sale_order") orders.push_back(id);
      bills.emplace_back(id, d);
      ++saved;
    }
    for (auto& [id, d] : bills) {
      if (pick(6) != 0) continue;
      int64_t paid =
          readOn(st, [&](sqlite::Conn& q) { return q.oneInt("SELECT paid FROM sales WHERE id = ?", id).value_or(0); });
      try {
        cancel(id, day(d + pick(10)), paid, "cash");
        ++cancelled;
      } catch (const core::InvalidError&) {
      }
    }
    exec(
        "INSERT INTO parties (id, name, mobile, created_at, updated_at, group_id, opening, opening_date) VALUES "
        "('rp', 'Random Party', '', 't', 't', 'debtors', 30000, '2026-01-15')");
    const char* heads[] = {"exp_rent", "inc_other", "p:rp", "fa_computers", "exp_freight"};
    for (int i = 0; i < 25; ++i) {
      const int d = pick(60);
      const int64_t a = 100 * (1 + pick(500));
      const std::string head = heads[pick(5)];
      const std::string id = core::Format("rand-%02d-entry-%05d", seed % 100, i);
      const std::string money = pick(2) ? "cash" : "b1";
      switch (pick(4)) {
        case 0:
          entry(id, "payment", day(d), {{money, -a - 18}, {head, a, 18, pick(2)}});
          break;
        case 1:
          entry(id, "receipt", day(d), {{money, a}, {head, -a}});
          break;
        case 2:
          entry(id, "contra", day(d), {{"cash", -a}, {"b1", a}});
          break;
        default:
          entry(id, "journal", day(d), {{head, a}, {heads[pick(5)], -a}}, "moved");
          break;
      }
    }
    for (int d = 0; d < 70; ++d) days.push_back(day(d));
  }
  std::vector<LedgerInfo> ledgers(const std::string& date) {
    return readOn(st, [&](sqlite::Conn& q) { return Ledgers(q, date); });
  }
  std::map<std::string, DrCr> postings(const std::string& from, const std::string& to) {
    return readOn(st, [&](sqlite::Conn& q) { return Postings(q, from, to, SplitsGST(q)); });
  }
};

TEST(LedgerProperties, EveryClosingMatchesTheTrialBalance) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    RandomBooks b(seed);
    EXPECT_GT(b.saved, 30);
    EXPECT_GT(b.cancelled, 0);
    EXPECT_GT(b.converted, 0);
    for (auto [from, to] : {std::pair<std::string, std::string>{"", "2026-03-31"}, {"2026-01-20", "2026-02-20"}}) {
      Financials f = readOn(b.st, [&](sqlite::Conn& q) { return FinancialsOf(q, from, to); });
      std::map<std::string, int64_t> trial;
      for (const FinRow& r : f.Trial) trial[r.ID] = r.Amount;
      __int128 ledgerSum = 0, trialSum = 0;
      for (const LedgerInfo& l : b.ledgers(to)) {
        const Ledger led = b.ledger(l.ID, from, to);
        SCOPED_TRACE(l.ID);
        EXPECT_EQ(led.Closing, trial.contains(l.ID) ? trial[l.ID] : 0);
        EXPECT_EQ(led.Closing, led.Opening + sum(led.Rows, &LedgerRow::Dr) - sum(led.Rows, &LedgerRow::Cr));
        ledgerSum += led.Closing;
        if (trial.contains(l.ID)) trialSum += trial[l.ID];
      }
      EXPECT_TRUE(ledgerSum == trialSum);
      // Every posting has its other side, the challans' money on the cash
      // customer too: the trial balance, with its opening difference, is 0.
      __int128 wholeTrial = 0;
      for (const FinRow& r : f.Trial) wholeTrial += r.Amount;
      EXPECT_TRUE(wholeTrial == 0) << from << ".." << to;
    }
  }
}

TEST(LedgerProperties, EachDayOfTheBooksEqualsThatDaysPostings) {
  RandomBooks b(7);
  const std::vector<LedgerInfo> ledgers = b.ledgers("2026-12-31");
  // Every ledger's rows, grouped by day, against the postings of that day.
  std::map<std::string, std::map<std::string, DrCr>> rowsByDay;  // day -> key -> sums
  for (const LedgerInfo& l : ledgers)
    for (const LedgerRow& r : b.ledger(l.ID, "2026-01-01", "2026-03-31").Rows) {
      DrCr& d = rowsByDay[r.Date][l.ID];
      d.Dr += r.Dr;
      d.Cr += r.Cr;
    }
  for (const std::string& day : b.days) {
    SCOPED_TRACE(day);
    const auto posted = b.postings(day, day);
    DayBook book = readOn(b.st, [&](sqlite::Conn& q) { return DayBookOf(q, day, day); });
    for (const LedgerInfo& l : ledgers) {
      auto p = posted.find(l.ID);
      const int64_t net = p == posted.end() ? 0 : p->second.Dr - p->second.Cr;
      const DrCr& seen = rowsByDay[day][l.ID];
      EXPECT_EQ(seen.Dr - seen.Cr, net) << l.ID;
    }
    for (const DayLedger& m : book.Money) {
      auto p = posted.find(m.ID);
      EXPECT_EQ(m.In, p == posted.end() ? 0 : p->second.Dr) << m.ID;
      EXPECT_EQ(m.Out, p == posted.end() ? 0 : p->second.Cr) << m.ID;
    }
    for (const FinRow& h : book.Heads) {
      auto p = posted.find(h.ID);
      ASSERT_NE(p, posted.end());
      EXPECT_EQ(h.Amount, p->second.Dr - p->second.Cr);
    }
  }
}

TEST(LedgerProperties, FoldingNeverChangesAClosing) {
  RandomBooks b(11);
  for (const LedgerInfo& l : b.ledgers("2026-12-31")) {
    SCOPED_TRACE(l.ID);
    for (auto [from, to] : {std::pair<std::string, std::string>{"", "2026-03-31"}, {"2026-01-10", "2026-02-25"}}) {
      const Ledger rows = b.ledger(l.ID, from, to);
      for (const char* fold : {"day", "month"}) {
        const Ledger f = b.ledger(l.ID, from, to, {}, false, fold);
        EXPECT_EQ(f.Closing, rows.Closing);
        EXPECT_EQ(f.Opening, rows.Opening);
        int64_t count = 0, dr = 0, cr = 0;
        for (const LedgerPeriod& p : f.Periods) {
          count += p.Count;
          dr += p.Dr;
          cr += p.Cr;
        }
        EXPECT_EQ(count, rows.Total);
        EXPECT_EQ(dr, rows.Dr);
        EXPECT_EQ(cr, rows.Cr);
        if (!f.Periods.empty()) {
          EXPECT_EQ(f.Periods.back().Balance, rows.Closing);
        }
      }
    }
  }
}

// A page of a ledger and a fold are what the whole ledger's rows give: the
// same rows in the same order with the same balances, sliced, and the same
// periods summed from them; the totals never change with the page.
TEST(LedgerProperties, APageOrAFoldIsTheWholeLedgerSliced) {
  RandomBooks b(13);
  int paged = 0;
  for (const LedgerInfo& l : b.ledgers("2026-12-31")) {
    SCOPED_TRACE(l.ID);
    for (auto [from, to] : {std::pair<std::string, std::string>{"", "2026-03-31"}, {"2026-01-10", "2026-02-25"}}) {
      SCOPED_TRACE(from + ".." + to);
      const Ledger whole = b.ledger(l.ID, from, to);
      const int64_t n = whole.Total;
      ASSERT_EQ(static_cast<int64_t>(whole.Rows.size()), n);
      // Every one-row page, then longer ones across days and past the end.
      std::vector<store::Page> pages;
      for (int64_t i = 0; i <= n; ++i) pages.push_back({i, 1});
      for (store::Page p : {store::Page{0, 7}, {2, 5}, {n / 2, 9}, {n - 3, 10}, {n + 4, 3}, {3, 0}, {-2, 4}})
        pages.push_back(p);
      for (const store::Page& p : pages) {
        SCOPED_TRACE(core::Format("page %d+%d", p.Offset, p.Limit));
        Ledger want = whole;
        const auto [a, e] = p.span(whole.Rows.size());
        want.Rows.assign(whole.Rows.begin() + static_cast<std::ptrdiff_t>(a),
                         whole.Rows.begin() + static_cast<std::ptrdiff_t>(e));
        EXPECT_EQ(LedgerJson(b.ledger(l.ID, from, to, p)).dump(), LedgerJson(want).dump());
        paged += e > a;
      }
      for (const char* fold : {"day", "month"}) {
        Ledger want = whole;
        want.Periods = LedgerPeriods(whole.Rows, whole.Opening, whole.From, whole.To, fold);
        want.Total = static_cast<int64_t>(want.Periods.size());
        want.Rows.clear();
        EXPECT_EQ(LedgerJson(b.ledger(l.ID, from, to, {}, false, fold)).dump(), LedgerJson(want).dump()) << fold;
      }
    }
  }
  EXPECT_GT(paged, 100);
}

TEST(LedgerProperties, TheDayBooksProfitIsTheStatementsProfit) {
  RandomBooks b(5);
  for (auto [from, to] : {std::pair<std::string, std::string>{"2026-01-20", "2026-02-20"},
                          {"2026-02-01", "2026-02-01"},
                          {"2026-01-01", "2026-03-31"},
                          {"2026-01-05", "2026-01-12"}}) {
    SCOPED_TRACE(from + " " + to);
    const DayBook d = readOn(b.st, [&](sqlite::Conn& q) { return DayBookOf(q, from, to); });
    const Financials f = readOn(b.st, [&](sqlite::Conn& q) { return FinancialsOf(q, from, to); });
    EXPECT_EQ(d.GrossProfit, f.GrossProfit);
    EXPECT_EQ(d.NetProfit, f.NetProfit);
    int64_t value = 0;
    for (const DayStock& s : d.Stock) value += s.Value;
    EXPECT_EQ(value, f.ClosingStock);
  }
}

// The day book reads the stock at the start and the end of its period from
// each item's kept totals less the lines dated after; the statement values
// the stock from the lines themselves. Through bills moved to earlier and
// later days, bills turned from one side to the other and lines changed or
// removed, both agree on every period, long or of one day.
TEST(LedgerProperties, TheDayBooksStockFollowsAnEditedHistory) {
  RandomBooks b(9);
  std::mt19937 rng(9);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::pair<std::string, std::string>> periods = {{"2025-12-01", "2026-01-05"},
                                                                    {"2026-01-20", "2026-01-20"},
                                                                    {"2026-02-01", "2026-02-28"},
                                                                    {"2026-01-01", "2026-03-31"},
                                                                    {"2026-03-01", "2026-12-31"}};
  auto check = [&](const std::string& when) {
    // The fixed periods, and one day of bills with the month up to it.
    std::vector<std::pair<std::string, std::string>> asked = periods;
    const std::string busy = readOn(b.st, [&](sqlite::Conn& q) {
      const int64_t n = q.oneInt("SELECT count(*) FROM sale_lines WHERE stock_qty <> 0").value_or(1);
      return q
          .oneText("SELECT day FROM sale_lines WHERE stock_qty <> 0 ORDER BY day, rowid LIMIT 1 OFFSET ?",
                   pick(static_cast<int>(std::max<int64_t>(n, 1))))
          .value_or("");
    });
    asked.emplace_back(busy, busy);
    asked.emplace_back(busy.substr(0, 8) + "01", busy);
    for (const auto& [from, to] : asked) {
      SCOPED_TRACE(when + ": " + from + " " + to);
      const DayBook d = readOn(b.st, [&](sqlite::Conn& q) { return DayBookOf(q, from, to); });
      const Financials f = readOn(b.st, [&](sqlite::Conn& q) { return FinancialsOf(q, from, to); });
      EXPECT_EQ(d.GrossProfit, f.GrossProfit);
      int64_t value = 0;
      for (const DayStock& s : d.Stock) value += s.Value;
      EXPECT_EQ(value, f.ClosingStock);
    }
  };
  check("as saved");
  const std::string bill = "(SELECT id FROM sales ORDER BY random() LIMIT 1)";
  const std::string line = "(SELECT rowid FROM sale_lines WHERE stock_qty <> 0 ORDER BY random() LIMIT 1)";
  for (int step = 0; step < 24; ++step) {
    switch (pick(5)) {
      case 0:
        b.exec("UPDATE sales SET bill_date = '" + AddDays("2026-01-01", pick(70) - 10) + "' WHERE id = " + bill);
        break;
      case 1:
        b.exec("UPDATE sales SET vtype = CASE WHEN vtype = 'purchase' THEN 'sale' ELSE 'purchase' END WHERE id = " +
               bill);
        break;
      case 2:
        b.exec("UPDATE sale_lines SET stock_qty = -stock_qty * " + std::to_string(1 + pick(3)) +
               ", taxable = taxable + 333 WHERE rowid = " + line);
        break;
      case 3:
        b.exec("UPDATE sale_lines SET taxable = " + std::to_string(pick(90000)) + " WHERE rowid = " + line);
        break;
      default:
        b.exec("DELETE FROM sale_lines WHERE rowid = " + line);
        break;
    }
    if (step % 6 == 5) check("after step " + std::to_string(step));
  }
}

// Random picks over the rows of a store, for the edited-history tests: a
// number below n, a count, and a random value of a column as SQL text.
struct RowPicks {
  RandomBooks& b;
  std::mt19937 rng;
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(std::max(n, 1))); }
  int count(const std::string& sql) {
    return static_cast<int>(readOn(b.st, [&](sqlite::Conn& q) { return q.oneInt(sql).value_or(0); }));
  }
  std::string nth(const std::string& col, const std::string& from) {
    const int n = count("SELECT count(*) FROM " + from);
    return "(SELECT " + col + " FROM " + from + " ORDER BY " + col + " LIMIT 1 OFFSET " + std::to_string(pick(n)) + ")";
  }
};

// The days of the quarters' marks, in order.
std::vector<std::string> stockMarks(sqlite::Conn& q) {
  std::vector<std::string> marks;
  sqlite::Stmt st = q.query("SELECT day FROM stock_marks ORDER BY day");
  while (st.next()) marks.push_back(st.text(0));
  return marks;
}

// The stock of a day, counted again from the bills themselves (their dates
// and types, not the copies their lines carry) and the opening rows, item by
// item, with the average-cost rule written out once more: each top-level
// group's row, and the values at the start and the end of the period.
struct RecountedStock {
  std::map<std::string, DayStock> Groups;  // by group id, "" for no known group
  int64_t Opening = 0, Closing = 0;
};

RecountedStock recountStock(sqlite::Conn& q, const std::string& from, const std::string& to) {
  struct Moved {
    double Net = 0, InQty = 0, InValue = 0;
  };
  // Each item's lines dated before a day: what they moved, and what
  // purchase-side bills brought in with its taxable value.
  auto before = [&](const std::string& day) {
    std::map<std::string, Moved> out;
    sqlite::Stmt st = q.query(
        "SELECT l.item_id, l.stock_qty, s.vtype LIKE 'purchase%', l.taxable FROM sale_lines l "
        "JOIN sales s ON s.id = l.sale_id WHERE s.bill_date < ?",
        day);
    while (st.next()) {
      Moved& m = out[st.text(0)];
      const double qty = st.real(1);
      m.Net += qty;
      if (qty > 0 && st.int64(2) != 0) {
        m.InQty += qty;
        m.InValue += static_cast<double>(st.int64(3));
      }
    }
    return out;
  };
  const std::map<std::string, Moved> atStart = before(from), atEnd = before(AddDays(to, 1));
  std::map<std::string, std::pair<double, double>> in, opening;  // item: (in, out); (quantity, value)
  {
    sqlite::Stmt st = q.query(
        "SELECT l.item_id, l.stock_qty FROM sale_lines l JOIN sales s ON s.id = l.sale_id "
        "WHERE s.bill_date >= ? AND s.bill_date <= ?",
        from, to);
    while (st.next()) (st.real(1) > 0 ? in[st.text(0)].first : in[st.text(0)].second) += std::abs(st.real(1));
    sqlite::Stmt o = q.query("SELECT item_id, qty, rate FROM opening_stock WHERE date <= ?", to);
    while (o.next()) {
      opening[o.text(0)].first += o.real(1);
      opening[o.text(0)].second += o.real(1) * o.real(2);
    }
  }
  std::map<std::string, std::pair<std::string, std::string>> groups;  // id: (name, parent)
  {
    sqlite::Stmt st = q.query("SELECT id, name, COALESCE(parent_id, '') FROM item_groups");
    while (st.next()) groups[st.text(0)] = {st.text(1), st.text(2)};
  }
  auto r3 = [](double v) { return std::round(v * 1000) / 1000; };
  // The average cost of what came in, opening stock included, or the item's
  // cost when nothing came in; nothing in stock is worth nothing.
  auto worth = [&](int64_t cost, const Moved& m, std::pair<double, double> open) -> int64_t {
    const double qty = r3(m.Net + open.first);
    if (qty <= 0) return 0;
    const double n = r3(m.InQty + open.first);
    if (n > 0) return std::llround((m.InValue + std::round(open.second)) * qty / n);
    return std::llround(static_cast<double>(cost) * qty);
  };
  RecountedStock out;
  sqlite::Stmt st = q.query("SELECT id, COALESCE(group_id, ''), cost FROM items WHERE stockable = 1");
  while (st.next()) {
    const std::string id = st.text(0);
    std::string top = st.text(1);
    for (int moves = 0; groups.count(top) && !groups[top].second.empty() && moves < 20; ++moves)
      top = groups[top].second;
    if (!groups.count(top)) top.clear();
    const Moved start = atStart.count(id) ? atStart.at(id) : Moved{};
    const Moved end = atEnd.count(id) ? atEnd.at(id) : Moved{};
    const auto open = opening.count(id) ? opening.at(id) : std::pair<double, double>{};
    DayStock& g = out.Groups[top];
    g.GroupID = top;
    g.Name = top.empty() ? "" : groups[top].first;
    ++g.Items;
    const double qty = r3(end.Net + open.first);
    g.Qty += qty;
    if (qty <= 0) ++g.OutOfStock;
    const int64_t closing = worth(st.int64(2), end, open);
    g.Value += closing;
    out.Closing += closing;
    out.Opening += worth(st.int64(2), start, open);
    if (in.count(id)) {
      g.In += in.at(id).first;
      g.Out += in.at(id).second;
    }
  }
  for (auto& [id, g] : out.Groups) {
    g.Qty = r3(g.Qty);
    g.In = r3(g.In);
    g.Out = r3(g.Out);
  }
  return out;
}

// The stock is kept summed at the first day of every quarter with a bill,
// and the day book counts a period's stock from the nearest such mark (or
// from the first line, or back from every line). Over items in nested groups
// and in none, with opening stock, bills of both sides and their
// returns across several quarters: through bills moved across quarters,
// turned to the other side, cancelled and deleted, lines changed, moved to
// another item and removed, stock adjustments, new bills before the first
// mark and after the last, new items with and without opening stock, items
// moved to another group or none, groups moved under another, costs
// changed, items made unstockable and back or inactive, and opening rows
// added, changed and removed: the kept totals at every mark equal a
// recount of the lines before it, and the day book's stock rows, its
// closing value and its gross profit equal a recount from the bills, on
// days at marks, beside them, between them and beyond the books.
TEST(LedgerProperties, TheDayBooksStockFromQuarterMarksFollowsAnEditedHistory) {
  for (unsigned seed : {29u, 31u}) {
    SCOPED_TRACE(seed);
    RandomBooks b(seed);
    RowPicks picks{b, std::mt19937(seed)};
    auto pick = [&](int n) { return picks.pick(n); };
    auto nth = [&](const std::string& col, const std::string& from) { return picks.nth(col, from); };
    auto count = [&](const std::string& sql) { return picks.count(sql); };
    b.addItem("tea", "Tea", 20000, 500);
    b.addItem("pen", "Pen", 1000, 1800);
    b.addItem("cup", "Cup", 7000, 1200);
    b.addItem("lamp", "Lamp", 90000, 1800);
    b.exec(
        "INSERT INTO item_groups (id, sector, name, parent_id, created_at, updated_at) VALUES "
        "('food', 'retail', 'Food', NULL, 't', 't'), ('drinks', 'retail', 'Drinks', 'food', 't', 't'), "
        "('office', 'retail', 'Office', NULL, 't', 't'), ('tins', 'retail', 'Tins', 'drinks', 't', 't');"
        "UPDATE items SET group_id = 'drinks', cost = 15000 WHERE id = 'tea';"
        "UPDATE items SET group_id = 'office', cost = 600 WHERE id = 'pen';"
        "UPDATE items SET cost = 4000 WHERE id = 'cup';"
        "UPDATE items SET group_id = 'food' WHERE id = 'soap';"
        "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('tea', 12.5, 14000, '2025-09-01'), "
        "('pen', 40, 500, '2026-02-10')");
    std::vector<std::string> items = {"tea", "pen", "cup", "lamp", "soap"};
    auto anItem = [&] { return items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))]; };
    const char* types[] = {"sale", "sale", "purchase", "purchase", "sale_return", "purchase_return"};
    int made = 0;
    auto bill = [&](const std::string& day) {
      sales::SaleInput in;
      in.ID = core::Format("mark-%02d-bill-%05d", seed, made++);
      in.BillDate = day;
      in.Party.Mobile = "9876500011";  // on credit
      for (int n = 1 + pick(3); n > 0; --n) {
        const double qty = pick(4) == 0 ? 0.5 * (1 + pick(5)) : 1 + pick(6);
        in.Lines.push_back(line(anItem(), qty, 1000 * (1 + pick(40))));
      }
      company::SaleContext ctx = contextFor(types[pick(6)]);
      ctx.Barcode.Mode = "manual";
      b.save(ctx, in);
    };
    for (int i = 0; i < 45; ++i) bill(AddDays("2025-08-01", pick(420)));

    auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      readOn(b.st, [&](sqlite::Conn& q) {
        // Every mark against the lines before it.
        const std::vector<std::string> marks = stockMarks(q);
        EXPECT_GE(marks.size(), 4u);
        for (const std::string& m : marks) {
          SCOPED_TRACE("mark " + m);
          std::map<std::string, std::vector<int64_t>> kept, recount;
          sqlite::Stmt st = q.query(
              "SELECT item_id, net, bqty, bval FROM item_mark_sums WHERE mark = ? AND (net <> 0 OR bqty <> 0 OR "
              "bval <> 0)",
              m);
          while (st.next()) kept[st.text(0)] = {st.int64(1), st.int64(2), st.int64(3)};
          sqlite::Stmt raw = q.query(
              "SELECT l.item_id, l.stock_qty, s.vtype LIKE 'purchase%', l.taxable FROM sale_lines l "
              "JOIN sales s ON s.id = l.sale_id WHERE s.bill_date < ? AND s.bill_date <> ''",
              m);
          while (raw.next()) {
            std::vector<int64_t>& r = recount[raw.text(0)];
            r.resize(3);
            const int64_t milli = std::llround(raw.real(1) * 1000);
            r[0] += milli;
            if (milli > 0 && raw.int64(2) != 0) {
              r[1] += milli;
              r[2] += raw.int64(3);
            }
          }
          std::erase_if(recount, [](const auto& kv) { return kv.second == std::vector<int64_t>{0, 0, 0}; });
          EXPECT_EQ(kept, recount);
        }
        // A busy day picked from the lines, with the month up to it.
        const std::string busy = q.oneText("SELECT " + nth("day", "sale_lines WHERE stock_qty <> 0")).value_or("");
        std::vector<std::pair<std::string, std::string>> periods = {{"2025-06-30", "2025-06-30"},
                                                                    {"2025-10-01", "2025-10-01"},
                                                                    {"2025-12-31", "2025-12-31"},
                                                                    {"2026-01-01", "2026-01-01"},
                                                                    {"2026-02-14", "2026-02-14"},
                                                                    {"2026-03-31", "2026-04-01"},
                                                                    {"2026-05-20", "2026-05-20"},
                                                                    {"2025-11-15", "2026-02-15"},
                                                                    {"2026-09-29", "2026-09-29"},
                                                                    {"2027-02-01", "2027-02-01"},
                                                                    {busy, busy},
                                                                    {busy.substr(0, 8) + "01", busy}};
        for (const auto& [from, to] : periods)
          for (const double moved : {-1.0, 0.0}) {
            SCOPED_TRACE(from + " " + to + (moved == 0 ? ", from the kept group totals" : ""));
            // On books this small the day book walks every item unless told
            // to take the kept group totals whatever moved.
            stockbook::SetMovedItemCostForTest(moved);
            const DayBook d = DayBookOf(q, from, to);
            stockbook::SetMovedItemCostForTest(-1);
            const RecountedStock want = recountStock(q, from, to);
            EXPECT_EQ(d.Stock.size(), want.Groups.size());
            int64_t closing = 0;
            for (const DayStock& g : d.Stock) {
              SCOPED_TRACE("group " + g.GroupID);
              if (!want.Groups.count(g.GroupID)) {
                ADD_FAILURE() << "a group the recount has not";
                continue;
              }
              const DayStock& w = want.Groups.at(g.GroupID);
              EXPECT_EQ(g.Name, w.Name);
              EXPECT_EQ(g.Items, w.Items);
              EXPECT_NEAR(g.Qty, w.Qty, 1e-9);
              EXPECT_EQ(g.Value, w.Value);
              EXPECT_NEAR(g.In, w.In, 1e-9);
              EXPECT_NEAR(g.Out, w.Out, 1e-9);
              EXPECT_EQ(g.OutOfStock, w.OutOfStock);
              closing += g.Value;
            }
            EXPECT_EQ(closing, want.Closing);
            // The gross profit moves with the stock at both ends; the nets of
            // the trading ledgers come from the statement.
            const Financials f = FinancialsOf(q, from, to);
            const int64_t trading = f.ClosingStock - f.OpeningStock - f.GrossProfit;
            EXPECT_EQ(d.GrossProfit, want.Closing - want.Opening - trading);
          }
        return 0;
      });
    };
    check("as saved");
    const std::string bills = "sales", lines = "sale_lines WHERE stock_qty <> 0";
    // A group, or none.
    auto aGroup = [&] {
      const char* groups[] = {"NULL", "'food'", "'drinks'", "'office'", "'tins'"};
      return std::string(groups[pick(5)]);
    };
    for (int step = 0; step < 60; ++step) {
      const std::string day = AddDays("2025-06-20", pick(500));
      switch (pick(16)) {
        case 0:
          b.exec("UPDATE sales SET bill_date = '" + day + "' WHERE id = " + nth("id", bills));
          break;
        case 1:
          // Now and then undated: its lines stand before every day, and no
          // mark holds them.
          b.exec("UPDATE sales SET bill_date = '" + (pick(3) == 0 ? std::string() : day) + "' WHERE id = " +
                 nth("id", bills));
          break;
        case 2:
          b.exec(
              "UPDATE sales SET vtype = CASE WHEN vtype LIKE 'purchase%' THEN 'sale' ELSE 'purchase' END "
              "WHERE id = " +
              nth("id", bills));
          break;
        case 3:
          b.exec("UPDATE sale_lines SET stock_qty = " + std::to_string(pick(9) - 4) +
                 " * 0.75, taxable = " + std::to_string(100 * pick(900)) + " WHERE rowid = " + nth("rowid", lines));
          break;
        case 4:
          b.exec(std::string("UPDATE sale_lines SET item_id = '") + anItem() +
                 "' WHERE rowid = " + nth("rowid", lines));
          break;
        case 5:
          b.exec("DELETE FROM sale_lines WHERE rowid = " + nth("rowid", lines));
          break;
        case 6: {
          const std::string id = readOn(b.st, [&](sqlite::Conn& q) {
            return q.oneText("SELECT " + nth("id", "sales WHERE cancelled = ''")).value_or("");
          });
          try {
            b.cancel(id, day);
          } catch (const core::Error&) {
          }
          break;
        }
        case 7: {
          const std::string id = nth("id", bills);
          b.deleteBill(id);
          break;
        }
        case 8: {
          // A stock adjustment: one item found short, another over.
          const std::string id = core::Format("mark-%02d-adjust-%03d", seed, step);
          b.exec(
              "INSERT INTO sales (id, series, bill_no, bill_date, vtype, sector, price_mode, attrs, gross, "
              "line_disc, bill_disc, taxable, tax, round_off, total, paid, due, created_at) VALUES ('" +
              id + "', 'ADJ', " + std::to_string(step) + ", '" + day +
              "', 'stock_audit', 'retail', 'inclusive', '{}', 0, 0, 0, 0, 0, 0, 0, 0, 0, 't');"
              "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
              "taxable, tax, amount, stock_qty) VALUES ('" +
              id + "', 1, '" + anItem() + "', 'x', 'PCS', 2, 0, 0, 0, 0, 0, 0, 0, -2), ('" + id + "', 2, '" + anItem() +
              "', 'x', 'PCS', 3, 0, 0, 0, 0, 0, 0, 0, 3)");
          break;
        }
        case 9: {
          // A new item, in a group or none, with or without opening stock.
          const std::string id = core::Format("mark-%02d-item-%03d", seed, step);
          b.addItem(id, id, 1000 * (1 + pick(30)), 500);
          b.exec("UPDATE items SET group_id = " + aGroup() + ", cost = " + std::to_string(100 * pick(50)) +
                 " WHERE id = '" + id + "'");
          if (pick(2) == 0)
            b.exec("INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('" + id + "', " +
                   std::to_string(pick(20)) + ".5, " + std::to_string(100 * pick(90)) + ", '" + day + "')");
          items.push_back(id);
          break;
        }
        case 10:
          b.exec("UPDATE items SET group_id = " + aGroup() + " WHERE id = '" + anItem() + "'");
          break;
        case 11:
          // Drinks (with Tins under it) moves between the other two groups
          // and the top; Office under Food and back (Food never goes under
          // either).
          if (pick(2) == 0)
            b.exec("UPDATE item_groups SET parent_id = " +
                   std::string(pick(3) == 0 ? "NULL"
                               : pick(2)    ? "'food'"
                                            : "'office'") +
                   " WHERE id = 'drinks'");
          else
            b.exec("UPDATE item_groups SET parent_id = " + std::string(pick(2) ? "NULL" : "'food'") +
                   " WHERE id = 'office'");
          break;
        case 12:
          b.exec("UPDATE items SET cost = " + std::to_string(100 * pick(300)) + " WHERE id = '" + anItem() + "'");
          break;
        case 13:
          // Made unstockable or stockable again, or inactive (which keeps its stock).
          b.exec(
              std::string(pick(3) == 0 ? "UPDATE items SET active = 0" : "UPDATE items SET stockable = 1 - stockable") +
              " WHERE id = '" + anItem() + "'");
          break;
        case 14:
          // An opening row added, changed or removed.
          switch (pick(3)) {
            case 0:
              b.exec("INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('" + anItem() + "', " +
                     std::to_string(pick(30)) + ", " + std::to_string(100 * pick(90)) + ", '" + day + "')");
              break;
            case 1:
              if (count("SELECT count(*) FROM opening_stock") > 0)
                b.exec("UPDATE opening_stock SET qty = " + std::to_string(pick(25)) + ".25, date = '" + day +
                       "' WHERE id = " + nth("id", "opening_stock"));
              break;
            default:
              if (count("SELECT count(*) FROM opening_stock") > 0)
                b.exec("DELETE FROM opening_stock WHERE id = " + nth("id", "opening_stock"));
              break;
          }
          break;
        default:
          // Some before the first mark and some after the last.
          bill(pick(3) == 0 ? AddDays("2025-03-01", pick(60)) : AddDays("2026-09-20", pick(200)));
          break;
      }
      if (step % 8 == 7) check("after step " + std::to_string(step));
    }
  }
}

// The day book's heads of income and expense are the statements' profit
// rows of the same period, but for sales and purchase, in the same order.
void expectStatementHeads(sqlite::Conn& q, const DayBook& d, const std::string& from, const std::string& to) {
  SCOPED_TRACE("heads " + from + " " + to);
  std::vector<std::pair<std::string, int64_t>> heads, profit;
  for (const FinRow& h : d.Heads) heads.emplace_back(h.ID, h.Amount);
  for (const FinRow& r : FinancialsOf(q, from, to).Profit)
    if (r.ID != "sales" && r.ID != "purchase") profit.emplace_back(r.ID, r.Amount);
  EXPECT_EQ(heads, profit);
}

// Each party's postings are kept summed as they are written, and the day
// book takes a party's balance on a day from that total less what came
// after, or from the postings up to the day, whichever end is nearer. Through
// bills moved back and forth in time, moved to another party or none,
// cancelled with money given back, their totals and payments changed or
// removed, bills deleted, money vouchers added, changed and deleted, and
// parties moved under income and expense groups and back with openings of
// their own: the kept totals equal a recount of every posting, the day
// book's receivable and payable equal the parties' ledgers, on days at either
// end of the books and beyond them, and its heads (a party under income or
// expense among them) equal the statements' profit rows.
// The day book's receivable and payable on a day are the parties' closing
// balances read row by row from their ledgers, summed by sign, and its heads
// the statement's.
void expectPartyBalances(sqlite::Conn& q, const std::string& day) {
  __int128 receivable = 0, payable = 0;
  for (const LedgerInfo& l : Ledgers(q, day)) {
    if (l.Kind != "party") continue;
    const int64_t closing = LedgerIn(q, l.ID, "", day, store::Page{}, false, "").Closing;
    if (closing > 0) receivable += closing;
    if (closing < 0) payable -= closing;
  }
  const DayBook d = DayBookOf(q, day, day);
  EXPECT_EQ(d.Receivable, static_cast<int64_t>(receivable));
  EXPECT_EQ(d.Payable, static_cast<int64_t>(payable));
  expectStatementHeads(q, d, day, day);
}

// One of the random edits both party tests make of the bills: one with a
// party moved to the day, any given to another party or none, one cancelled
// with money given back or its total changed, a payment removed or changed.
void editPartyBill(RowPicks& picks, int edit, const std::string& day) {
  RandomBooks& b = picks.b;
  const std::string partied = "sales WHERE party_id IS NOT NULL";
  switch (edit) {
    case 0:
      b.exec("UPDATE sales SET bill_date = '" + day + "' WHERE id = " + picks.nth("id", partied));
      break;
    case 1:
      b.exec("UPDATE sales SET party_id = " +
             (picks.pick(4) == 0 ? std::string("NULL") : picks.nth("id", "parties")) +
             " WHERE id = " + picks.nth("id", "sales"));
      break;
    case 2: {
      const std::string id = readOn(b.st, [&](sqlite::Conn& q) {
        return q.oneText("SELECT " + picks.nth("id", "sales WHERE cancelled = '' AND party_id IS NOT NULL"))
            .value_or("");
      });
      b.cancelIfAllowed(id, day, 100 * (1 + picks.pick(50)), "cash");
      break;
    }
    case 3:
      b.exec("UPDATE sales SET total = total + " + std::to_string(100 * picks.pick(90) - 3000) +
             " WHERE id = " + picks.nth("id", partied));
      break;
    default:
      if (picks.pick(2) == 0)
        b.exec("DELETE FROM sale_payments WHERE rowid = " + picks.nth("rowid", "sale_payments"));
      else
        b.exec("UPDATE sale_payments SET amount = amount + 700 WHERE rowid = " +
               picks.nth("rowid", "sale_payments"));
      break;
  }
}

// One of the random edits of a party's postings, edit below 10: a bill's
// (editPartyBill), a new bill or receipt or payment, a voucher line moved
// to another party and changed, a voucher deleted, a bill deleted. tag and
// step name the rows it adds.
void editPartyPostings(RowPicks& picks, int edit, const std::string& day, const std::string& tag, int step) {
  RandomBooks& b = picks.b;
  const char* mobiles[] = {"9876500011", "9876500012", "9876500021"};
  switch (edit) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
      editPartyBill(picks, edit, day);
      break;
    case 5:
      b.sale(core::Format("%s-bill-%05d", tag, step), picks.pick(3) == 0 ? "purchase" : "sale", day,
             1 + picks.pick(4), mobiles[picks.pick(3)], {{"cash", 1000 * (1 + picks.pick(5))}});
      break;
    case 6:
      b.entry(core::Format("%s-entry-%04d", tag, step), picks.pick(2) ? "receipt" : "payment", day,
              {{"cash", picks.pick(2) ? 2500 : -2500}, {"p:rp", picks.pick(2) ? -2500 : 2500, 300, picks.pick(2)}});
      break;
    case 7:
      b.exec("UPDATE entry_lines SET amount = amount - 1100, account = CASE WHEN account = 'p:rp' THEN " +
             picks.nth("'p:' || id", "parties") + " ELSE 'p:rp' END WHERE rowid = " +
             picks.nth("rowid", "entry_lines"));
      break;
    case 8:
      b.deleteEntry(picks.nth("id", "entries"));
      break;
    default:
      b.deleteBill(picks.nth("id", "sales WHERE party_id IS NOT NULL"));
      break;
  }
}

TEST(LedgerProperties, TheDayBooksPartyBalancesFollowAnEditedHistory) {
  for (unsigned seed : {13u, 21u}) {
    SCOPED_TRACE(seed);
    RandomBooks b(seed);
    RowPicks picks{b, std::mt19937(seed)};
    auto pick = [&](int n) { return picks.pick(n); };
    auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      readOn(b.st, [&](sqlite::Conn& q) {
        std::map<std::string, int64_t> kept, recount;
        sqlite::Stmt st = q.query("SELECT key, amount FROM party_sums WHERE amount <> 0");
        while (st.next()) kept[st.text(0)] = st.int64(1);
        for (const auto& [key, v] : Movements(q, "", "9999-12-31", SplitsGST(q)))
          if (key.starts_with("p:") && v != 0) recount[key] = v;
        EXPECT_EQ(kept, recount);
        for (const std::string day : {"2025-12-31", "2026-01-04", "2026-01-18", "2026-02-01", "2026-02-15",
                                      "2026-03-02", "2026-03-20", "2027-01-01"}) {
          SCOPED_TRACE(day);
          expectPartyBalances(q, day);
        }
        expectStatementHeads(q, DayBookOf(q, "2026-01-01", "2026-03-31"), "2026-01-01", "2026-03-31");
        return 0;
      });
    };
    check("as saved");
    // Moves of parties between groups come from their own picks, so the
    // edits of the bills stay as they were.
    RowPicks groupPicks{b, std::mt19937(seed + 1000)};
    auto regroup = [&] {
      const char* groups[] = {"indirect_expenses", "direct_incomes", "debtors", "creditors"};
      const std::string opening = std::to_string(100 * groupPicks.pick(400) - 20000);
      const std::string dated = groupPicks.pick(2) ? "''" : "'" + AddDays("2026-01-01", groupPicks.pick(75)) + "'";
      b.exec(std::string("UPDATE parties SET group_id = '") + groups[groupPicks.pick(4)] + "', opening = " + opening +
             ", opening_date = " + dated + " WHERE id = " + groupPicks.nth("id", "parties"));
    };
    for (int step = 0; step < 36; ++step) {
      const std::string day = AddDays("2026-01-01", pick(75) - 5);
      editPartyPostings(picks, pick(10), day, core::Format("edit-%02d", seed), step);
      if (step % 6 == 5) {
        regroup();
        check("after step " + std::to_string(step));
      }
    }
  }
}

// The party list reads a party's balance from what its bills and voucher
// lines come to, kept as they are written. Through the bills' edits of the
// tests above, and edits straight on the columns a bill's amount to its
// party depends on (its sign, whether it reaches the ledger, cancelled,
// converted, its total, what it took over from the cash customer, paid and
// given back, its id), bills deleted, and voucher lines added, moved to
// another party or ledger, changed and deleted: each party's balance and
// the list's totals over every party equal a recount of its bills through
// the view of their amounts and of its ledger's lines.
TEST(LedgerProperties, ThePartyListsBalancesFollowAnEditedHistory) {
  for (unsigned seed : {17u, 23u}) {
    SCOPED_TRACE(seed);
    RandomBooks b(seed);
    RowPicks picks{b, std::mt19937(seed)};
    auto pick = [&](int n) { return picks.pick(n); };
    auto nth = [&](const std::string& col, const std::string& from) { return picks.nth(col, from); };
    auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      readOn(b.st, [&](sqlite::Conn& q) {
        std::map<std::string, int64_t> recount;
        __int128 receive = 0, pay = 0;
        sqlite::Stmt st = q.query(
            "SELECT p.id, p.opening + COALESCE((SELECT SUM(m.amount) FROM party_bill_moves m WHERE m.party_id = p.id), "
            "0) + COALESCE((SELECT SUM(l.amount) FROM entry_lines l WHERE l.account = 'p:' || p.id), 0) FROM parties p");
        while (st.next()) {
          const int64_t v = st.int64(1);
          recount[st.text(0)] = v;
          (v > 0 ? receive : pay) += v > 0 ? v : -v;
        }
        EXPECT_GT(recount.size(), 3u);
        std::map<std::string, int64_t> kept;
        for (const auto& [id, v] : recount) kept[id] = GetParty(q, id).Balance;
        EXPECT_EQ(kept, recount);
        const PartyPage page = FirstPageOfParties(q, {.Limit = 500});
        EXPECT_EQ(page.Totals.Count, std::ssize(recount));
        EXPECT_EQ(page.Totals.Receive, static_cast<int64_t>(receive));
        EXPECT_EQ(page.Totals.Pay, static_cast<int64_t>(pay));
        std::size_t owing = 0;
        for (const auto& [id, v] : recount) owing += v != 0;
        EXPECT_EQ(ListParties(q, {.Kind = "balance", .All = true}).size(), owing);
        return 0;
      });
    };
    check("as saved");
    const std::string partied = "sales WHERE party_id IS NOT NULL";
    for (int step = 0; step < 60; ++step) {
      const std::string day = AddDays("2026-01-01", pick(75) - 5);
      switch (const int edit = pick(18)) {
        case 10:
        case 11:
        case 12:
        case 13: {
          const char* columns[] = {"sg = -sg",
                                   "ledger_effect = 1 - ledger_effect",
                                   "cancelled = CASE WHEN cancelled = '' THEN '2026-02-02' ELSE '' END",
                                   "converted_to = CASE WHEN converted_to = '' THEN 'elsewhere' ELSE '' END",
                                   "walkin_adjusted = walkin_adjusted + 300",
                                   "paid = paid + 1700",
                                   "refund = refund + 900",
                                   "id = id || '-moved'"};
          b.exec(std::string("UPDATE sales SET ") + columns[pick(8)] + " WHERE id = " + nth("id", partied));
          break;
        }
        case 14:
          b.exec("UPDATE entry_lines SET amount = amount - 1100, account = CASE WHEN account LIKE 'p:%' THEN " +
                 (pick(2) ? nth("'p:' || id", "parties") : std::string("'exp_rent'")) +
                 " ELSE 'p:rp' END WHERE rowid = " + nth("rowid", "entry_lines"));
          break;
        case 15:
          b.exec("UPDATE entry_lines SET amount = amount + 450 WHERE rowid = " +
                 nth("rowid", "entry_lines WHERE account LIKE 'p:%'"));
          break;
        case 16:
          b.exec("DELETE FROM entry_lines WHERE rowid = " + nth("rowid", "entry_lines"));
          break;
        case 17:
          b.exec("INSERT INTO parties (id, name, mobile, created_at, updated_at, group_id, opening) VALUES ('np" +
                 std::to_string(step) + "', 'New', '', 't', 't', 'creditors', " + std::to_string(pick(5000)) + ")");
          break;
        default:
          editPartyPostings(picks, edit, day, core::Format("list-%02d", seed), step);
          break;
      }
      if (step % 6 == 5) check("after step " + std::to_string(step));
    }
  }
}

// Each party's postings are kept at the first day of every quarter with a
// bill, and at each such mark the parties' balances summed by sign: the day
// book's receivable and payable start from the last mark up to the day and
// count again only the parties moved since. Over bills spread across several
// quarters, their marks made in any order: through bills moved across
// quarters, given to another party or none, cancelled with money given back,
// changed and deleted, payments changed and removed, vouchers added, moved,
// changed and deleted, parties moved between groups of assets and of income
// or expense with their openings changed and dated inside quarters, a group
// turned to income and back, and parties added and removed: the kept sums
// at every mark equal a recount of the postings before it, and the day
// book's receivable and payable on days at, beside and between the marks
// equal the parties' ledgers read row by row.
TEST(LedgerProperties, TheDayBooksPartyBalancesFromQuarterMarksFollowAnEditedHistory) {
  for (unsigned seed : {37u, 41u}) {
    SCOPED_TRACE(seed);
    RandomBooks b(seed);
    RowPicks picks{b, std::mt19937(seed)};
    auto pick = [&](int n) { return picks.pick(n); };
    auto nth = [&](const std::string& col, const std::string& from) { return picks.nth(col, from); };
    auto anyDay = [&] { return AddDays("2025-03-20", pick(660)); };
    // An opening dated on a quarter's first day, the day before, or any day.
    auto openedOn = [&] {
      const std::string quarter = core::Format("%d-%02d-01", 2025 + pick(2), 1 + 3 * pick(4));
      switch (pick(3)) {
        case 0: return quarter;
        case 1: return AddDays(quarter, -1);
        default: return anyDay();
      }
    };
    b.exec(
        "INSERT INTO account_groups (id, name, parent_id, nature, sort) VALUES ('agents', 'Agents', NULL, 'asset', 90);"
        "INSERT INTO parties (id, name, mobile, created_at, updated_at, group_id, opening, opening_date) VALUES "
        "('ag', 'Agent', '', 't', 't', 'agents', -45000, '2025-10-01')");
    const char* mobiles[] = {"9876500011", "9876500012", "9876500021", "9876500031"};
    const char* types[] = {"sale", "sale", "purchase", "sale_return"};
    int made = 0;
    auto bill = [&] {
      const int n = 1 + pick(5);
      std::vector<sales::Payment> pays;
      if (pick(2)) pays.push_back({pick(2) ? "cash" : "upi", n * 5000 / (1 + pick(3))});
      b.sale(core::Format("mark-%02d-bill-%05d", seed, made++), types[pick(4)], anyDay(), n, mobiles[pick(4)], pays);
    };
    // The agent's opening is dated on the first day of a quarter with a bill.
    b.sale(core::Format("mark-%02d-bill-%05d", seed, 90000), "sale", "2025-10-05", 2, mobiles[0]);
    for (int i = 0; i < 24; ++i) bill();

    auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      readOn(b.st, [&](sqlite::Conn& q) {
        const std::vector<std::string> marks = stockMarks(q);
        EXPECT_GE(marks.size(), 5u);
        std::vector<std::string> days = {"2025-03-19", "2025-05-17", "2026-02-14", "2026-11-20", "2027-01-01"};
        const bool split = SplitsGST(q);
        for (const std::string& m : marks) {
          SCOPED_TRACE("mark " + m);
          std::map<std::string, int64_t> kept, recount;
          sqlite::Stmt st = q.query("SELECT party_id, amount FROM party_mark_sums WHERE mark = ? AND amount <> 0", m);
          while (st.next()) kept["p:" + st.text(0)] = st.int64(1);
          for (const auto& [key, v] : Movements(q, "", AddDays(m, -1), split))
            if (key.starts_with("p:") && v != 0) recount[key] = v;
          EXPECT_EQ(kept, recount);
          days.insert(days.end(), {AddDays(m, -1), m, AddDays(m, 40)});
        }
        for (const std::string& day : days) {
          SCOPED_TRACE(day);
          expectPartyBalances(q, day);
        }
        return 0;
      });
    };
    check("as saved");
    const std::string partied = "sales WHERE party_id IS NOT NULL";
    for (int step = 0; step < 42; ++step) {
      const std::string day = anyDay();
      switch (const int edit = pick(14)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
          editPartyBill(picks, edit, day);
          break;
        case 5:
          bill();
          break;
        case 6:
          b.entry(core::Format("mark-%02d-entry-%04d", seed, step), pick(2) ? "receipt" : "payment", day,
                  {{"cash", pick(2) ? 2500 : -2500}, {"p:ag", pick(2) ? -2500 : 2500, 300, pick(2)}});
          break;
        case 7:
          b.exec("UPDATE entry_lines SET amount = amount - 1100, account = " + nth("'p:' || id", "parties") +
                 " WHERE rowid = " + nth("rowid", "entry_lines"));
          break;
        case 8:
          b.exec("UPDATE entries SET date = '" + day + "' WHERE id = " + nth("id", "entries"));
          break;
        case 9:
          b.deleteEntry(nth("id", "entries"));
          break;
        case 10:
          b.deleteBill(nth("id", partied));
          break;
        case 11: {
          const char* groups[] = {"indirect_expenses", "direct_incomes", "debtors", "creditors", "agents"};
          const std::string dated = pick(4) == 0 ? "''" : "'" + openedOn() + "'";
          b.exec(std::string("UPDATE parties SET group_id = '") + groups[pick(5)] +
                 "', opening = " + std::to_string(100 * pick(400) - 20000) + ", opening_date = " + dated +
                 " WHERE id = " + nth("id", "parties"));
          break;
        }
        case 12:
          b.exec(
              "UPDATE account_groups SET nature = CASE nature WHEN 'asset' THEN 'income' ELSE 'asset' END "
              "WHERE id = 'agents'");
          break;
        default:
          if (pick(2) == 0)
            b.exec(core::Format(
                "INSERT INTO parties (id, name, mobile, created_at, updated_at, group_id, opening, opening_date) "
                "VALUES ('new-%02d', 'New %02d', '', 't', 't', 'agents', %d, '%s')",
                step, step, 100 * pick(300) - 15000, openedOn().c_str()));
          else
            b.exec("DELETE FROM parties WHERE id = " +
                   nth("id", "parties WHERE id NOT IN (SELECT party_id FROM sales WHERE party_id IS NOT NULL)"));
          break;
      }
      if (step % 6 == 5) check("after step " + std::to_string(step));
    }
  }
}

// What the bill payments brought to each money ledger in each month is kept
// as they are written, and a money ledger's balance before a day is read as
// the kept months before that day's month and the payments of the month up
// to it. Through bills moved across months and years, taken out of the books
// and back, turned to the other side, cancelled with money given back or
// deleted, and payments moved to another ledger, changed or removed: the
// kept months equal a recount from the bills' own values, and every money
// ledger's closing and the day book's money on a day equal the ledger read
// row by row from the first posting.
TEST(LedgerProperties, MoneyLedgerBalancesFollowAnEditedHistory) {
  for (unsigned seed : {17u, 23u}) {
    SCOPED_TRACE(seed);
    RandomBooks b(seed);
    RowPicks picks{b, std::mt19937(seed)};
    auto pick = [&](int n) { return picks.pick(n); };
    auto nth = [&](const std::string& col, const std::string& from) { return picks.nth(col, from); };
    auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      readOn(b.st, [&](sqlite::Conn& q) {
        std::map<std::pair<std::string, std::string>, int64_t> kept, recount;
        sqlite::Stmt st = q.query("SELECT ledger, month, amount FROM money_month_sums WHERE amount <> 0");
        while (st.next()) kept[{st.text(0), st.text(1)}] = st.int64(2);
        // From the bills themselves, not the copies the payments carry.
        sqlite::Stmt raw = q.query(
            "SELECT p.ledger, p.mode, s.bill_date, s.sg, p.amount, s.ledger_effect <> 0 OR s.party_id IS NOT NULL "
            "FROM sale_payments p JOIN sales s ON s.id = p.sale_id");
        while (raw.next()) {
          if (raw.int64(5) == 0) continue;
          const std::string ledger = raw.text(0).empty() ? raw.text(1) : raw.text(0);
          recount[{ledger, raw.text(2).substr(0, 7)}] += raw.int64(3) * raw.int64(4);
        }
        std::erase_if(recount, [](const auto& kv) { return kv.second == 0; });
        EXPECT_EQ(kept, recount);
        for (const std::string day : {"2025-12-31", "2026-01-01", "2026-01-31", "2026-02-01", "2026-02-14",
                                      "2026-03-01", "2026-03-31", "2026-04-02", "2027-01-01"}) {
          SCOPED_TRACE(day);
          const DayBook d = DayBookOf(q, day, day);
          EXPECT_GE(d.Money.size(), 3u);
          for (const DayLedger& m : d.Money) {
            SCOPED_TRACE(m.ID);
            const Ledger whole = LedgerIn(q, m.ID, "", day, store::Page{}, false, "");
            const Ledger ofDay = LedgerIn(q, m.ID, day, day, store::Page{}, false, "");
            EXPECT_EQ(ofDay.Closing, whole.Closing);
            EXPECT_EQ(m.Opening, ofDay.Opening);
            EXPECT_EQ(m.Closing, whole.Closing);
          }
        }
        return 0;
      });
    };
    check("as saved");
    const char* ledgers[] = {"cash", "upi", "b1", "card"};
    const std::string bills = "sales", paid = "sales WHERE id IN (SELECT sale_id FROM sale_payments)";
    for (int step = 0; step < 36; ++step) {
      const std::string day = AddDays("2025-12-20", pick(110));
      switch (pick(9)) {
        case 0:
        case 1:
          b.exec("UPDATE sales SET bill_date = '" + day + "' WHERE id = " + nth("id", paid));
          break;
        case 2:
          b.exec("UPDATE sales SET party_id = NULL, ledger_effect = " + std::to_string(pick(2)) +
                 " WHERE id = " + nth("id", paid));
          break;
        case 3:
          b.exec("UPDATE sales SET sg = -sg WHERE id = " + nth("id", paid));
          break;
        case 4:
          b.exec(std::string("UPDATE sale_payments SET ledger = '") + ledgers[pick(4)] +
                 "' WHERE rowid = " + nth("rowid", "sale_payments"));
          break;
        case 5:
          if (pick(2) == 0)
            b.exec("DELETE FROM sale_payments WHERE rowid = " + nth("rowid", "sale_payments"));
          else
            b.exec("UPDATE sale_payments SET amount = amount + 700, mode = 'card', ledger = '' WHERE rowid = " +
                   nth("rowid", "sale_payments"));
          break;
        case 6: {
          const int n = 1 + pick(4);
          b.sale(core::Format("money-%02d-bill-%05d", seed, step), pick(3) == 0 ? "purchase" : "sale", day, n, "",
                 {{pick(2) ? "cash" : "upi", 5000 * n}});
          break;
        }
        case 7: {
          const std::string id = readOn(b.st, [&](sqlite::Conn& q) {
            return q.oneText("SELECT " + nth("id", "sales WHERE cancelled = '' AND paid > 0")).value_or("");
          });
          b.cancelIfAllowed(id, day, 100 * (1 + pick(50)), pick(2) ? "cash" : "upi");
          break;
        }
        default: {
          const std::string id = nth("id", bills);
          b.deleteBill(id);
          break;
        }
      }
      if (step % 6 == 5) check("after step " + std::to_string(step));
    }
  }
}

// The postings of each month are kept as bills, payments and voucher lines
// are written, and a long period reads the months it covers whole from them
// and the days at its ends from the rows. Through bills moved across months,
// turned to the other side, their amounts, tax split, reverse charge and
// advance tax changed, taken out of the books and back, converted, moved to
// another party, cancelled with money given back or deleted, payments changed
// or removed, and money vouchers added, redated, resplit, changed and
// deleted: the kept months equal a recount from the bills' and vouchers' own
// values, and every long period's postings equal its days' postings added up,
// with the company's GST split and without.
TEST(LedgerProperties, KeptMonthSumsFollowAnEditedHistory) {
  using Month = std::pair<std::string, std::string>;                     // key, month
  using BillClass = std::tuple<std::string, int64_t, int64_t, int64_t>;  // month, side, gsys, sg
  for (unsigned seed : {29u, 31u}) {
    SCOPED_TRACE(seed);
    RandomBooks b(seed);
    RowPicks picks{b, std::mt19937(seed)};
    auto pick = [&](int n) { return picks.pick(n); };
    auto nth = [&](const std::string& col, const std::string& from) { return picks.nth(col, from); };
    const std::string firstDay = "2025-11-01", lastDay = "2026-06-30";
    auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      readOn(b.st, [&](sqlite::Conn& q) {
        // Every bill's parts of its class, from its own row.
        std::map<BillClass, std::array<int64_t, 20>> keptBills, bills;
        sqlite::Stmt kb = q.query(
            "SELECT month, side, gsys, sg, n, tp, tn, xp, xn, hp, hn, rp, rn, ep, en, ne, cp, cn, nc, ap, an, bp, bn, "
            "na FROM bill_month_sums");
        while (kb.next()) {
          auto& v = keptBills[{kb.text(0), kb.int64(1), kb.int64(2), kb.int64(3)}];
          for (int i = 0; i < 20; ++i) v[static_cast<size_t>(i)] = kb.int64(4 + i);
        }
        std::map<Month, std::array<int64_t, 3>> keptKeys, keys;  // n, dr, cr
        sqlite::Stmt kk = q.query("SELECT key, month, n, dr, cr FROM ledger_month_sums");
        while (kk.next()) keptKeys[{kk.text(0), kk.text(1)}] = {kk.int64(2), kk.int64(3), kk.int64(4)};
        auto post = [&](const std::string& key, const std::string& day, int64_t a) {
          auto& v = keys[{key, day.substr(0, 7)}];
          v[0] += 1;
          v[1] += std::max<int64_t>(a, 0);
          v[2] += std::max<int64_t>(-a, 0);
        };
        sqlite::Stmt sb = q.query(
            "SELECT bill_date, vtype, tax_system, igst, sg, ledger_effect, converted_to, taxable, tax, round_off, "
            "extra, rcm, adv_tax, party_id, total, walkin_adjusted FROM sales");
        while (sb.next()) {
          if (sb.int64(5) == 0 || !sb.text(6).empty()) continue;
          const int64_t sg = sb.int64(4), tax = sb.int64(8), extra = sb.int64(10), adv = sb.int64(12);
          const bool rcm = sb.int64(11) == 1;
          const int64_t gsys = sb.text(2) != "gst" ? 0 : sb.int64(3) == 1 ? 2 : 1;
          auto& v = bills[{sb.text(0).substr(0, 7), sb.text(1).starts_with("purchase") ? -1 : 1, gsys, sg}];
          const int64_t parts[20] = {1,
                                     std::max<int64_t>(sb.int64(7), 0),
                                     std::min<int64_t>(sb.int64(7), 0),
                                     std::max<int64_t>(tax, 0),
                                     std::min<int64_t>(tax, 0),
                                     std::max<int64_t>(tax / 2, 0),
                                     std::min<int64_t>(tax / 2, 0),
                                     std::max<int64_t>(sb.int64(9), 0),
                                     std::min<int64_t>(sb.int64(9), 0),
                                     std::max<int64_t>(extra, 0),
                                     std::min<int64_t>(extra, 0),
                                     extra != 0,
                                     rcm ? std::max<int64_t>(tax, 0) : 0,
                                     rcm ? std::min<int64_t>(tax, 0) : 0,
                                     rcm,
                                     std::max<int64_t>(adv, 0),
                                     std::min<int64_t>(adv, 0),
                                     std::max<int64_t>(adv / 2, 0),
                                     std::min<int64_t>(adv / 2, 0),
                                     adv != 0};
          for (size_t i = 0; i < 20; ++i) v[i] += parts[i];
          if (!sb.isNull(13)) post("p:" + sb.text(13), sb.text(0), sg * sb.int64(14));
          // What the bill took over from the cash customer, onto its party.
          if (const int64_t w = sb.int64(15); w != 0) {
            post("cash_customer", sb.text(0), sg * w);
            if (!sb.isNull(13)) post("p:" + sb.text(13), sb.text(0), -sg * w);
          }
        }
        EXPECT_EQ(keptBills, bills);
        // Payments from their bills' values, not from the copies they carry.
        sqlite::Stmt sp = q.query(
            "SELECT p.ledger, p.mode, p.amount, s.bill_date, s.sg, s.party_id, "
            "s.ledger_effect <> 0 OR s.party_id IS NOT NULL, s.converted_to FROM sale_payments p "
            "JOIN sales s ON s.id = p.sale_id");
        while (sp.next()) {
          if (sp.int64(6) == 0) continue;
          const int64_t a = sp.int64(4) * sp.int64(2);
          post(sp.text(0).empty() ? sp.text(1) : sp.text(0), sp.text(3), a);
          if (!sp.isNull(5)) post("p:" + sp.text(5), sp.text(3), -a);
          // Money on a voucher without a party made into another waits on
          // the cash customer.
          if (sp.isNull(5) && !sp.text(7).empty()) post("cash_customer", sp.text(3), -a);
        }
        sqlite::Stmt sl = q.query(
            "SELECT l.account, l.amount, l.tax, l.itc, l.rcm, e.date, e.gst_split FROM entry_lines l "
            "JOIN entries e ON e.id = l.entry_id");
        while (sl.next()) {
          const int64_t tax = sl.int64(2), gs = sl.int64(6);
          const bool itc = sl.int64(3) == 1;
          const std::string day = sl.text(5);
          post(sl.text(0), day, sl.int64(1) + (tax > 0 && !itc ? tax : 0));
          if (tax < 0 || (tax > 0 && itc)) {
            post(std::string(gs == 2   ? "igst"
                             : gs == 1 ? "cgst"
                                       : "tax") +
                     (tax < 0 ? "_out" : "_in"),
                 day, gs == 1 ? tax / 2 : tax);
            if (gs == 1) post(tax < 0 ? "sgst_out" : "sgst_in", day, tax - tax / 2);
          }
          if (sl.int64(4) == 1 && tax > 0) post("rcm_payable", day, -tax);
        }
        EXPECT_EQ(keptKeys, keys);

        // Each day's postings, added up over the long periods.
        EXPECT_GE(q.oneText("SELECT min(d) FROM (SELECT min(bill_date) AS d FROM sales UNION ALL "
                            "SELECT min(date) FROM entries)")
                      .value_or(""),
                  firstDay);
        EXPECT_LE(q.oneText("SELECT max(d) FROM (SELECT max(bill_date) AS d FROM sales UNION ALL "
                            "SELECT max(cancelled) FROM sales UNION ALL SELECT max(date) FROM entries)")
                      .value_or(""),
                  lastDay);
        for (bool split : {true, false}) {
          SCOPED_TRACE(split);
          std::map<std::string, std::map<std::string, DrCr>> daily;  // day -> key -> sums
          for (std::string day = firstDay; day <= lastDay; day = AddDays(day, 1))
            daily[day] = Postings(q, day, day, split);
          for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{{"", "2026-03-31"},
                                                                                  {"", "2026-02-14"},
                                                                                  {"2026-01-15", "2026-03-20"},
                                                                                  {"2025-12-01", "2026-02-28"},
                                                                                  {"2026-01-01", lastDay},
                                                                                  {"2025-12-31", "2026-03-01"}}) {
            SCOPED_TRACE(from + " " + to);
            std::map<std::string, std::pair<int64_t, int64_t>> added, whole;
            for (const auto& [day, keyed] : daily)
              if (day >= from && day <= to)
                for (const auto& [key, v] : keyed) {
                  added[key].first += v.Dr;
                  added[key].second += v.Cr;
                }
            for (const auto& [key, v] : Postings(q, from, to, split)) whole[key] = {v.Dr, v.Cr};
            EXPECT_EQ(whole, added);
          }
        }
        return 0;
      });
    };
    check("as saved");
    const char* mobiles[] = {"9876500011", "9876500012", "9876500021"};
    const char* ledgers[] = {"cash", "upi", "b1", "card"};
    const std::string bills = "sales", partied = "sales WHERE party_id IS NOT NULL";
    for (int step = 0; step < 56; ++step) {
      const std::string day = AddDays("2025-12-20", pick(110));
      const std::string bill = nth("id", bills);
      switch (pick(14)) {
        case 0:
          b.exec("UPDATE sales SET bill_date = '" + day + "' WHERE id = " + bill);
          break;
        case 1:
          b.exec(
              "UPDATE sales SET vtype = CASE WHEN vtype = 'purchase' THEN 'sale' ELSE 'purchase' END, sg = -sg "
              "WHERE id = " +
              bill);
          break;
        case 2: {
          // One value at a time, so each column a kept sum reads is seen
          // changing alone.
          const std::string set[] = {
              "taxable = taxable + " + std::to_string(pick(5000) - 2500),
              "tax = " + std::to_string(pick(4001) - 1000),
              "round_off = " + std::to_string(pick(99) - 49),
              "extra = " + std::to_string(pick(3) == 0 ? 0 : pick(3001) - 1000),
              "rcm = 1 - rcm",
              "adv_tax = " + std::to_string(pick(3) == 0 ? 0 : pick(1001) - 300),
              "total = total + " + std::to_string(pick(3001) - 1000),
              "walkin_adjusted = " + std::to_string(pick(3) == 0 ? 0 : pick(3001)),
          };
          b.exec("UPDATE sales SET " + set[pick(8)] + " WHERE id = " + bill);
          break;
        }
        case 3:
          b.exec(std::string("UPDATE sales SET ") +
                 (pick(2) ? "igst = 1 - igst" : "tax_system = CASE WHEN tax_system = 'gst' THEN 'vat' ELSE 'gst' END") +
                 " WHERE id = " + bill);
          break;
        case 4:
          if (pick(2))
            b.exec("UPDATE sales SET ledger_effect = 1 - ledger_effect WHERE id = " + bill);
          else
            b.exec("UPDATE sales SET converted_to = CASE WHEN converted_to = '' THEN " + nth("id", bills) +
                   " ELSE '' END WHERE id = " + bill);
          break;
        case 5:
          b.exec("UPDATE sales SET party_id = " + (pick(4) == 0 ? std::string("NULL") : nth("id", "parties")) +
                 " WHERE id = " + bill);
          break;
        case 6: {
          const std::string id = readOn(b.st, [&](sqlite::Conn& q) {
            return q.oneText("SELECT " + nth("id", "sales WHERE cancelled = ''")).value_or("");
          });
          b.cancelIfAllowed(id, day, 100 * (1 + pick(50)), pick(2) ? "cash" : "upi");
          break;
        }
        case 7:
          if (pick(3) == 0)
            b.exec("DELETE FROM sale_payments WHERE rowid = " + nth("rowid", "sale_payments"));
          else
            b.exec(std::string("UPDATE sale_payments SET amount = amount + 700, ledger = '") + ledgers[pick(4)] +
                   "' WHERE rowid = " + nth("rowid", "sale_payments"));
          break;
        case 8: {
          const char* types[] = {"sale", "purchase", "sale_return"};
          // A bill without a party is settled in full.
          const int n = 1 + pick(4);
          const std::string mobile = pick(2) ? mobiles[pick(3)] : "";
          b.sale(core::Format("kept-%02d-bill-%05d", seed, step), types[pick(3)], day, n, mobile,
                 {{pick(2) ? "cash" : "upi", 5000 * n / (mobile.empty() ? 1 : 1 + pick(2))}});
          break;
        }
        case 9: {
          const std::string id = core::Format("kept-%02d-entry-%04d", seed, step);
          const int64_t a = 100 * (1 + pick(90)), tax = 18 * (1 + pick(20));
          b.entry(id, "payment", day, {{"cash", -a - tax}, {pick(2) ? "exp_rent" : "p:rp", a, tax, pick(2)}});
          b.exec(core::Format("UPDATE entries SET gst_split = %d WHERE id = '%s'", pick(3), id) +
                 (pick(2) ? "; UPDATE entry_lines SET rcm = 1 WHERE tax > 0 AND entry_id = '" + id + "'" : ""));
          break;
        }
        case 10:
          b.exec(core::Format("UPDATE entry_lines SET amount = amount - 1100, tax = %d, itc = %d, rcm = %d, "
                              "account = CASE WHEN account = 'p:rp' THEN 'exp_freight' ELSE 'p:rp' END WHERE rowid = ",
                              pick(3) == 0 ? 0 : pick(801) - 400, pick(2), pick(2)) +
                 nth("rowid", "entry_lines"));
          break;
        case 11:
          b.exec("UPDATE entries SET date = '" + day + "', gst_split = " + std::to_string(pick(3)) +
                 " WHERE id = " + nth("id", "entries"));
          break;
        case 12:
          b.deleteEntry(nth("id", "entries"));
          break;
        default: {
          const std::string id = nth("id", partied);
          b.deleteBill(id);
          break;
        }
      }
      if (step % 7 == 6) check("after step " + std::to_string(step));
    }
  }
}

// A money ledger's or an expense head's sum before a day takes the months
// before that day's month from the kept monthly postings and reads only that
// month's payments and voucher lines. Through vouchers added, moved across
// months, changed, moved to another head and deleted: each such key's sum up
// to a day equals its lines counted again by their vouchers' own dates and
// its payments and refunds from its ledger rows, and the day book's money
// ledgers open at it.
TEST(LedgerProperties, MoneyAndExpenseSumsFollowEditedVouchers) {
  for (unsigned seed : {31u, 37u}) {
    SCOPED_TRACE(seed);
    RandomBooks b(seed);
    RowPicks picks{b, std::mt19937(seed)};
    auto pick = [&](int n) { return picks.pick(n); };
    auto nth = [&](const std::string& col, const std::string& from) { return picks.nth(col, from); };
    const char* keys[] = {"cash", "b1", "upi", "exp_rent", "exp_freight", "fa_computers"};
    auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      readOn(b.st, [&](sqlite::Conn& q) {
        const bool split = SplitsGST(q);
        for (const std::string day : {"2025-12-31", "2026-01-01", "2026-01-31", "2026-02-01", "2026-02-14",
                                      "2026-03-01", "2026-03-31", "2026-04-02"}) {
          SCOPED_TRACE(day);
          for (const std::string key : keys) {
            SCOPED_TRACE(key);
            // The lines from their vouchers' own dates; the bills' money from
            // the ledger's rows.
            const int64_t lines = q.oneInt(
                                       "SELECT COALESCE(sum(l.amount + CASE WHEN l.tax > 0 AND l.itc = 0 THEN "
                                       "l.tax ELSE 0 END), 0) FROM entry_lines l JOIN entries e ON e.id = l.entry_id "
                                       "WHERE l.account = ?1 AND e.date <= ?2",
                                       key, day)
                                      .value_or(0);
            __int128 bills = 0;
            for (const LedgerRow& r : LedgerIn(q, key, "", day, store::Page{}, false, "").Rows)
              if (r.Src == "sale") bills += static_cast<__int128>(r.Dr) - r.Cr;
            EXPECT_EQ(PostedUpTo(q, key, day, split), static_cast<int64_t>(bills + lines));
          }
          const DayBook d = DayBookOf(q, day, day);
          for (const DayLedger& m : d.Money) {
            SCOPED_TRACE(m.ID);
            EXPECT_EQ(m.Closing, LedgerIn(q, m.ID, "", day, store::Page{}, false, "").Closing);
          }
        }
        return 0;
      });
    };
    check("as saved");
    const char* heads[] = {"cash", "b1", "exp_rent", "exp_freight", "fa_computers", "p:rp"};
    for (int step = 0; step < 30; ++step) {
      const std::string day = AddDays("2025-12-20", pick(110));
      switch (pick(5)) {
        case 0: {
          const int64_t a = 100 * (1 + pick(90)), tax = 18 * (1 + pick(20));
          b.entry(core::Format("sums-%02d-entry-%04d", seed, step), pick(2) ? "payment" : "receipt", day,
                  {{pick(2) ? "cash" : "b1", -a - tax}, {heads[2 + pick(4)], a, tax, pick(2)}});
          break;
        }
        case 1:
          b.exec("UPDATE entries SET date = '" + day + "' WHERE id = " + nth("id", "entries"));
          break;
        case 2:
          b.exec(core::Format("UPDATE entry_lines SET amount = amount - %d, tax = %d, itc = %d WHERE rowid = ",
                              100 * pick(30), pick(3) == 0 ? 0 : pick(801) - 400, pick(2)) +
                 nth("rowid", "entry_lines"));
          break;
        case 3:
          b.exec(std::string("UPDATE entry_lines SET account = '") + heads[pick(6)] +
                 "' WHERE rowid = " + nth("rowid", "entry_lines"));
          break;
        default:
          b.deleteEntry(nth("id", "entries"));
          break;
      }
      if (step % 6 == 5) check("after step " + std::to_string(step));
    }
  }
}

}  // namespace zlm::accounts::ledgertest
