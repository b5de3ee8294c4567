// Cancelling a voucher: its date, reason and refund checked, the refusals in
// their order, and what it undoes (money links, stock, the vouchers made into
// it, an exchange's other half); a refusal leaves every row as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/parties.h"
#include "sales/sale.h"
#include "sales_fixture.h"
#include "support/fake_time.h"
#include "support/invalid.h"

namespace zlm::sales {
namespace {

using testing::bill;
using testing::forParty;
using testing::contextFor;
using testing::line;

// 2026-12-10 at noon UTC: the same calendar day in every time zone in use.
constexpr auto kNoon = std::chrono::sys_days{std::chrono::year{2026} / 12 / 10} + std::chrono::hours{12};

struct CancelDb : testing::FakeTime, testing::SalesDb {
  CancelDb() : testing::FakeTime(core::Time(kNoon)) {}

  void exec(const std::string& sql) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
  }
  void cancel(const std::string& id, CancelInput in = {}) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) { CancelSale(tx, id, in); });
  }
  std::string refusal(const std::string& id, const CancelInput& in = {}) {
    return testing::invalidMessage([&] { cancel(id, in); });
  }
  // Every row of the tables a cancellation writes, in a fixed order.
  std::string dump() {
    return testing::readOn(st, [](sqlite::Conn& q) {
      std::string out;
      for (const char* table : {"sales", "sale_lines", "sale_payments", "entry_bills", "adv_adjust", "parties"}) {
        std::vector<std::string> cols;
        {
          sqlite::Stmt c = q.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", table);
          while (c.next()) cols.push_back("quote(" + c.text(0) + ")");
        }
        std::string sql = "SELECT ";
        for (std::size_t i = 0; i < cols.size(); ++i) sql += (i ? " || '|' || " : "") + cols[i];
        sql += std::string(" FROM ") + table + " ORDER BY rowid";
        sqlite::Stmt rows = q.query(sql);
        out += std::string(table) + ":\n";
        while (rows.next()) out += rows.text(0) + "\n";
      }
      return out;
    });
  }
  // A refusal with its sentence that changes no row.
  void expectRefused(const std::string& id, const CancelInput& in, const std::string& want) {
    std::string before = dump();
    EXPECT_EQ(refusal(id, in), want) << id;
    EXPECT_EQ(dump(), before) << id << ": a refused cancellation changed rows";
  }
  std::string text(const std::string& sql) {
    return testing::readOn(st, [&](sqlite::Conn& q) { return q.oneText(sql).value_or("(none)"); });
  }
  double stockOf(const std::string& id) {
    return testing::readOn(st, [&](sqlite::Conn& q) {
      sqlite::Stmt s = q.query("SELECT COALESCE(SUM(stock_qty), 0) FROM sale_lines WHERE sale_id = ?", id);
      return s.next() ? s.real(0) : -999.0;
    });
  }
};

CancelInput cancelWith(std::string date, int64_t refund = 0, std::string mode = "", std::string note = "") {
  CancelInput in;
  in.Date = std::move(date);
  in.Refund = refund;
  in.Mode = std::move(mode);
  in.Note = std::move(note);
  return in;
}

// Ten soaps at 50.00: 500.00, paid in full; with a mobile number it is kept
// in that party's account.
SaleInput paidBill(const std::string& id, const std::string& mobile = "") {
  SaleInput in = bill(id, {line("soap", 10, 5000)});
  in.Party.Mobile = mobile;
  in.Payments.push_back({"cash", 50000});
  return in;
}

TEST(CancelSale, DateAndReasonAreCheckedBeforeAnythingIsRead) {
  CancelDb db;
  db.save(contextFor("sale"), paidBill("date-bill-000001"));
  std::string e100;
  for (int i = 0; i < 100; ++i) e100 += "é";
  // 200 letters (300 bytes) once tidied, and one more.
  std::string spaced = "  " + e100 + " \t\n  " + std::string(99, 'b') + "  ";
  std::string over = "  " + e100 + " \t\n  " + std::string(100, 'b') + "  ";
  struct Case {
    const char* name;
    CancelInput in;
    const char* want;
  } cases[] = {
      {"month 13", cancelWith("2024-13-01", 50000, "cash"), "Cancel date is not valid"},
      {"not a date", cancelWith("10-12-2026", 50000, "cash"), "Cancel date is not valid"},
      {"before the bill", cancelWith("2026-11-30", 50000, "cash"),
       "Cancel date cannot be before the voucher date (2026-12-01)"},
      {"201 letters", cancelWith("", 50000, "cash", std::string(201, 'x')), "Reason is too long"},
      {"201 letters once tidied", cancelWith("", 50000, "cash", over), "Reason is too long"},
  };
  for (const auto& c : cases) db.expectRefused("date-bill-000001", c.in, c.want);
  // A date and a reason are judged before the voucher is looked for.
  EXPECT_EQ(db.refusal("no-such-voucher1", cancelWith("2024-13-01")), "Cancel date is not valid");
  EXPECT_THROW(db.cancel("no-such-voucher1"), core::NotFoundError);

  db.cancel("date-bill-000001", cancelWith("", 50000, "cash", spaced));
  Sale s = db.get("date-bill-000001");
  EXPECT_EQ(s.Cancelled, "2026-12-10");  // today
  EXPECT_EQ(s.CancelNote, e100 + " " + std::string(99, 'b'));
  EXPECT_EQ(s.EditedAt, core::Timestamp());
}

TEST(CancelSale, TheRefundAndHowItIsGivenBack) {
  CancelDb db;
  struct Case {
    const char* name;
    bool party;
    CancelInput in;
    const char* want;  // empty: cancelled
    const char* mode;  // refund_mode stored
    int64_t balance;   // the party's balance afterwards
  } cases[] = {
      {"no party, part refund", false, cancelWith("2026-12-05", 30000, "cash"),
       "SL-%d has no party, so the 500.00 paid on it must be given back in full", "", 0},
      {"no party, no refund", false, cancelWith("2026-12-05"),
       "SL-%d has no party, so the 500.00 paid on it must be given back in full", "", 0},
      {"no party, full refund", false, cancelWith("2026-12-05", 50000, "upi"), "", "upi", 0},
      {"party keeps the rest", true, cancelWith("2026-12-05", 30000, "card"), "", "card", -20000},
      {"refund 0 keeps no mode", true, cancelWith("2026-12-05", 0, "cash"), "", "", -50000},
      {"below 0", true, cancelWith("2026-12-05", -1, "cash"), "Refund cannot be more than the 500.00 paid on SL-%d", "",
       0},
      {"above paid", true, cancelWith("2026-12-05", 50001, "cash"),
       "Refund cannot be more than the 500.00 paid on SL-%d", "", 0},
      {"no mode", true, cancelWith("2026-12-05", 10000, ""), "Choose how the money is given back", "", 0},
      {"unknown mode", true, cancelWith("2026-12-05", 10000, "cheque"), "Choose how the money is given back", "", 0},
  };
  db.exec("INSERT INTO accounts(id, name, group_id, created_at) VALUES ('hdfc', 'HDFC Bank', 'bank_accounts', 't')");
  db.exec("UPDATE accounts SET pay_to = 'hdfc' WHERE id IN ('upi', 'card')");
  int no = 0;
  for (const auto& c : cases) {
    std::string id = "refund-bill-" + std::to_string(100000 + ++no);
    // Each case has its own party, so its balance is its own.
    db.save(contextFor("sale"), paidBill(id, c.party ? "98765" + std::to_string(10000 + no) : ""));
    std::string want = c.want;
    if (!want.empty()) {
      if (auto at = want.find("%d"); at != std::string::npos) want.replace(at, 2, std::to_string(no));
      db.expectRefused(id, c.in, want);
      continue;
    }
    db.cancel(id, c.in);
    Sale s = db.get(id);
    EXPECT_EQ(s.Cancelled, "2026-12-05") << c.name;
    EXPECT_EQ(s.Refund, c.in.Refund) << c.name;
    EXPECT_EQ(s.RefundMode, c.mode) << c.name;
    // The refund stays with the ledger its mode reaches on the day: UPI and
    // card money goes to the bank.
    const std::string ledger = testing::readOn(db.st, [&](sqlite::Conn& q) {
      return q.oneText("SELECT refund_ledger FROM sales WHERE id = ?", id).value_or("missing");
    });
    EXPECT_EQ(ledger, std::string(c.mode) == "cash" ? "cash" : *c.mode ? "hdfc" : "") << c.name;
    if (c.party) {
      accounts::Party p = testing::readOn(db.st, [&](sqlite::Conn& q) { return accounts::GetParty(q, s.PartyID); });
      EXPECT_EQ(p.Balance, c.balance) << c.name << ": what was paid less the refund stays with the party";
    }
  }
}

TEST(CancelSale, RefusalsComeInTheirOrder) {
  CancelDb db;
  db.exec(
      "INSERT INTO sales (id, vtype, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, "
      "taxable, tax, round_off, total, paid, due, created_at, cancelled) VALUES ('audit-adjust-001', 'stock_audit', "
      "'SA', 1, '2026-12-05', 'retail', 'inclusive', 0, 0, 0, 0, 0, 0, 0, 900, 0, 'x', '2026-12-06')");
  // Already cancelled too, dated after the cancellation and with a refund out
  // of range: the stock audit is named first.
  db.expectRefused("audit-adjust-001", cancelWith("2026-12-01", -5, "gold"),
                   "SA-1 is a stock audit. To take it back, open Stock audit and undo it there.");

  db.save(contextFor("sale_order"), forParty("order-order-00001", {line("soap", 2, 5000)}));
  SaleInput made = forParty("order-bill-000001", {line("soap", 2, 5000)});
  made.Sources = {"order-order-00001"};
  db.save(contextFor("sale"), made);
  SaleInput back = forParty("order-return-0001", {line("soap", 1, 5000)});
  back.ReturnOf = "order-bill-000001";
  db.save(contextFor("sale_return"), back);

  // The order is made into the bill; the bill's goods are partly returned.
  db.expectRefused("order-order-00001", cancelWith("2026-11-01", -5, "gold"),
                   "SO-1 is already made into SL-1. Cancel SL-1 first.");
  db.expectRefused("order-bill-000001", cancelWith("2026-11-01", -5, "gold"),
                   "Goods of SL-1 are returned on SR-1. Cancel SR-1 first.");
  db.expectRefused("order-return-0001", cancelWith("2026-11-01", -5, "gold"),
                   "Cancel date cannot be before the voucher date (2026-12-01)");
  db.expectRefused("order-return-0001", cancelWith("2026-12-01", -5, "gold"),
                   "Refund cannot be more than the 0.00 paid on SR-1");
  db.cancel("order-return-0001", cancelWith("2026-12-01"));
  db.expectRefused("order-return-0001", cancelWith("2026-11-01", -5, "gold"), "SR-1 is already cancelled");
  db.cancel("order-bill-000001");
  db.cancel("order-order-00001");
  EXPECT_EQ(db.get("order-order-00001").Cancelled, "2026-12-10");
}

TEST(CancelSale, TheEarliestStandingReturnIsNamedUntilNoneStands) {
  CancelDb db;
  db.save(contextFor("sale"), forParty("twice-bill-000001", {line("soap", 4, 5000)}));
  for (const char* id : {"twice-return-0001", "twice-return-0002"}) {
    SaleInput back = forParty(id, {line("soap", 1, 5000)});
    back.ReturnOf = "twice-bill-000001";
    db.save(contextFor("sale_return"), back);
  }
  db.expectRefused("twice-bill-000001", {}, "Goods of SL-1 are returned on SR-1. Cancel SR-1 first.");
  db.cancel("twice-return-0001");
  db.expectRefused("twice-bill-000001", {}, "Goods of SL-1 are returned on SR-2. Cancel SR-2 first.");
  db.cancel("twice-return-0002");
  db.cancel("twice-bill-000001");
  EXPECT_EQ(db.get("twice-bill-000001").Cancelled, "2026-12-10");
}

TEST(CancelSale, ChallansMadeIntoTheBillGetTheirStockBackAndAreOpenAgain) {
  CancelDb db;
  db.exec("UPDATE items SET stockable = 0 WHERE id = 'phone'");
  SaleInput one = forParty("two-challan-00001", {line("soap", 3, 5000), line("rice", 5, 1000)});
  one.Lines[1].Loose = true;  // 5 loose of 10 to the bag, and 1 free
  one.Lines[1].Free = 1;
  db.save(contextFor("sale_challan"), one);
  SaleInput two = forParty("two-challan-00002", {line("soap", 2, 5000), line("phone", 1, 1000000)});
  db.save(contextFor("sale_challan"), two);
  EXPECT_DOUBLE_EQ(db.stockOf("two-challan-00001"), -3.6);

  SaleInput made = forParty("two-bill-00000001", {line("soap", 5, 5000)});
  made.Sources = {"two-challan-00001", "two-challan-00002"};
  db.save(contextFor("sale"), made);
  ASSERT_DOUBLE_EQ(db.stockOf("two-challan-00001"), 0);
  ASSERT_DOUBLE_EQ(db.stockOf("two-bill-00000001"), -5);

  db.cancel("two-bill-00000001");
  EXPECT_DOUBLE_EQ(db.stockOf("two-bill-00000001"), 0);
  Sale c1 = db.get("two-challan-00001"), c2 = db.get("two-challan-00002");
  EXPECT_EQ(c1.ConvertedTo, "");
  EXPECT_EQ(c2.ConvertedTo, "");
  EXPECT_DOUBLE_EQ(c1.Lines[0].StockQty, -3);
  EXPECT_DOUBLE_EQ(c1.Lines[1].StockQty, -0.6);  // (5 + 1) loose at a tenth
  EXPECT_DOUBLE_EQ(c2.Lines[0].StockQty, -2);
  EXPECT_DOUBLE_EQ(c2.Lines[1].StockQty, 0);  // a phone that keeps no stock

  SaleInput again = forParty("two-bill-00000002", {line("soap", 5, 5000)});
  again.Sources = {"two-challan-00001", "two-challan-00002"};
  db.save(contextFor("sale"), again);
  EXPECT_EQ(db.get("two-challan-00001").ConvertedTo, "SL-2");
  EXPECT_DOUBLE_EQ(db.stockOf("two-challan-00001"), 0);
}

TEST(CancelSale, OnlyTheSourceGivenBackMovesStockDownTheChain) {
  CancelDb db;
  SaleInput order = forParty("chain-order-00001", {line("soap", 5, 5000)});
  company::SaleContext moving = contextFor("sale_order");
  moving.Voucher.Stock = -1;  // as optical shops keep their orders
  db.save(moving, order);
  ASSERT_DOUBLE_EQ(db.stockOf("chain-order-00001"), -5);
  SaleInput challan = forParty("chain-challan-001", {line("soap", 5, 5000)});
  challan.Sources = {"chain-order-00001"};
  db.save(contextFor("sale_challan"), challan);
  SaleInput sale = forParty("chain-sale-000001", {line("soap", 5, 5000)});
  sale.Sources = {"chain-challan-001"};
  db.save(contextFor("sale"), sale);

  db.cancel("chain-sale-000001");
  EXPECT_DOUBLE_EQ(db.stockOf("chain-sale-000001"), 0);
  EXPECT_DOUBLE_EQ(db.stockOf("chain-challan-001"), -5);
  EXPECT_DOUBLE_EQ(db.stockOf("chain-order-00001"), 0);
  EXPECT_EQ(db.get("chain-order-00001").ConvertedTo, "SC-1");  // still made into the challan
  EXPECT_EQ(db.count("SELECT SUM(stock_qty) FROM sale_lines WHERE item_id = 'soap'"), -5);
}

TEST(CancelSale, MoneyLinkedToTheBillBecomesThePartysAgain) {
  CancelDb db;
  db.save(contextFor("sale"), forParty("linked-bill-00001", {line("soap", 20, 5000)}));
  std::string party = db.get("linked-bill-00001").PartyID;
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO entries (id, kind, series, no, date, party_id, total, created_at) "
        "VALUES ('rc-linked', 'receipt', 'RC', 7, '2026-12-02', ?, 50000, 'x')",
        party);
    tx.exec("INSERT INTO entry_bills (entry_id, sale_id, amount) VALUES ('rc-linked', 'linked-bill-00001', 50000)");
    tx.exec("UPDATE sales SET due = due - 50000 WHERE id = 'linked-bill-00001'");
  });
  Sale before = db.get("linked-bill-00001");
  ASSERT_EQ(before.Settled.size(), 1u);
  ASSERT_EQ(before.Due, 50000);

  db.cancel("linked-bill-00001");
  Sale s = db.get("linked-bill-00001");
  EXPECT_EQ(s.Due, 100000);
  EXPECT_TRUE(s.Settled.empty());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM entry_bills"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM entries"), 1);  // the receipt itself stays
}

TEST(CancelSale, AnInvoiceGivesUpItsShareOfTheAdvances) {
  CancelDb db;
  db.save(contextFor("sale"), forParty("advance-bill-0001", {line("soap", 2, 5000)}));
  std::string party = db.get("advance-bill-0001").PartyID;
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO entries (id, kind, series, no, date, party_id, total, created_at, adv_bp, adv_value) "
        "VALUES ('adv-1', 'receipt', 'RC', 1, '2026-11-01', ?, 11800, 'x', 1800, 10000)",
        party);
    tx.exec(
        "INSERT INTO entry_lines (entry_id, ln, account, amount, tax_bp, tax) "
        "VALUES ('adv-1', 98, 'gst_advance', 1800, 1800, -1800)");
    RematchAdvances(tx, party);
  });
  ASSERT_GT(db.get("advance-bill-0001").AdvTax, 0);
  db.cancel("advance-bill-0001");
  EXPECT_EQ(db.get("advance-bill-0001").AdvTax, 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM adv_adjust"), 0);
}

struct ExchangeCancelDb : CancelDb {
  ExchangeCancelDb() {
    SaleInput first = bill("first-bill-000001", {line("soap", 50, 5000)});
    first.Party.Mobile = "9876543210";
    save(contextFor("sale"), first);
    // Ten soaps (500.00) back for rice at 800.00; the customer pays 200.00 now.
    ExchangeInput in;
    in.Sale = bill("exch-sale-0000001", {line("rice", 1, 80000)});
    in.Sale.Party.Mobile = "9876543210";
    in.Sale.Payments.push_back({"upi", 20000});
    in.Back.ID = "exch-back-0000001";
    in.Back.ReturnOf = "first-bill-000001";
    in.Back.Lines = {line("soap", 10, 5000)};
    SaleInput ret = in.ReturnInput();
    testing::writeOn(
        st, [&](sqlite::WriteTx& tx) { SaveExchange(tx, contextFor("sale"), contextFor("sale_return"), in.Sale, ret); });
  }
};

TEST(CancelSale, EitherHalfOfAnExchangeCancelsBothWithTheirOwnPaid) {
  for (const char* posted : {"exch-sale-0000001", "exch-back-0000001"}) {
    ExchangeCancelDb db;
    db.expectRefused(posted, cancelWith("2026-12-03", 0, ""), "Choose how the money is given back");
    db.cancel(posted, cancelWith("2026-12-03", 99999, "cash", " changed  mind "));
    Sale sale = db.get("exch-sale-0000001"), back = db.get("exch-back-0000001");
    EXPECT_EQ(sale.Cancelled, "2026-12-03") << posted;
    EXPECT_EQ(back.Cancelled, "2026-12-03") << posted;
    EXPECT_EQ(sale.Refund, 20000) << posted;  // what was paid on it, whatever was posted
    EXPECT_EQ(sale.RefundMode, "cash") << posted;
    EXPECT_EQ(back.Refund, 0) << posted;
    EXPECT_EQ(back.RefundMode, "") << posted;
    EXPECT_EQ(back.CancelNote, "changed mind") << posted;
    EXPECT_TRUE(db.get("first-bill-000001").Returned.empty()) << posted << ": the goods count as sold again";
    EXPECT_EQ(db.refusal(posted),
              std::string(posted == std::string("exch-sale-0000001") ? "SL-2" : "SR-1") + " is already cancelled");
  }
}

TEST(CancelSale, AnExchangeIsCancelledAsAPairOrNotAtAll) {
  ExchangeCancelDb db;
  // Part of the exchange's new goods came back later: the sale half stands on it.
  SaleInput back = forParty("later-return-0001", {line("rice", 1, 80000)});
  back.ReturnOf = "exch-sale-0000001";
  db.save(contextFor("sale_return"), back);
  // The return half is cancelled first, then its partner refuses: neither is.
  db.expectRefused("exch-back-0000001", cancelWith("2026-12-03", 0, "cash"),
                   "Goods of SL-2 are returned on SR-2. Cancel SR-2 first.");
  EXPECT_EQ(db.get("exch-back-0000001").Cancelled, "");
  db.cancel("later-return-0001");
  db.cancel("exch-back-0000001", cancelWith("2026-12-03", 0, "cash"));
  EXPECT_EQ(db.get("exch-sale-0000001").Cancelled, "2026-12-03");
}

}  // namespace
}  // namespace zlm::sales
