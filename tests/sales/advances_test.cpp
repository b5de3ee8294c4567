// The set-off of GST paid on advance receipts against the party's later tax
// invoices, rebuilt for the whole party at every call.
#include <gtest/gtest.h>

#include <tuple>

#include "sales/internal.h"
#include "sales/sale.h"
#include "sales_fixture.h"

namespace zlm::sales {
namespace {

struct AdvanceDb : testing::SalesDb {
  AdvanceDb() {
    exec("INSERT INTO parties (id, name, created_at, updated_at) VALUES ('asha', 'Asha', 'x', 'x'), "
         "('ravi', 'Ravi', 'x', 'x')");
  }
  void exec(const std::string& sql) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
  }
  // An advance receipt; withLine false leaves out its tax line.
  void advance(const std::string& id, const std::string& date, int64_t value, int64_t tax, int64_t bp = 1800,
               bool withLine = true, const std::string& party = "asha") {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO entries (id, kind, series, no, date, party_id, total, created_at, adv_bp, adv_value) "
          "VALUES (?, 'receipt', 'RC', (SELECT COUNT(*) + 1 FROM entries), ?, ?, ?, ?, ?, ?)",
          id, date, party, value + tax, date + "T10:00:00+05:30", bp, value);
      if (withLine)
        tx.exec("INSERT INTO entry_lines (entry_id, ln, account, amount, tax_bp, tax) "
                "VALUES (?, 98, 'gst_advance', ?, ?, ?)",
                id, tax, bp, -tax);
    });
  }
  void invoice(const std::string& id, const std::string& date, int64_t taxable, const std::string& vtype = "sale",
               int ledger = 1, const std::string& extra = "") {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, ledger_effect) "
          "VALUES (?, 'T', (SELECT COUNT(*) + 1 FROM sales), ?, 'retail', 'inclusive', 'asha', ?, 0, 0, ?, 0, 0, ?, 0, "
          "?, ?, ?, ?)",
          id, date, taxable, taxable, taxable, taxable, date + "T10:00:00+05:30", vtype, ledger);
      if (!extra.empty()) tx.exec("UPDATE sales SET " + extra + " WHERE id = ?", id);
    });
  }
  void rematch(const std::string& party = "asha") {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) { RematchAdvances(tx, party); });
  }
  using Row = std::tuple<std::string, std::string, int64_t, int64_t>;
  std::vector<Row> rows() {
    return testing::readOn(st, [](sqlite::Conn& q) {
      std::vector<Row> out;
      sqlite::Stmt s = q.query("SELECT sale_id, entry_id, taxable, tax FROM adv_adjust ORDER BY rowid");
      while (s.next()) out.emplace_back(s.text(0), s.text(1), s.int64(2), s.int64(3));
      return out;
    });
  }
  int64_t advTax(const std::string& id) { return count("SELECT adv_tax FROM sales WHERE id = '" + id + "'"); }
};

TEST(RematchAdvances, OldestAdvanceFirstAndEveryShareAddsUp) {
  AdvanceDb db;
  db.advance("adv1", "2026-04-01", 10000, 1800);
  db.invoice("inv1", "2026-04-02", 6000);
  db.invoice("inv2", "2026-04-03", 10000);
  db.invoice("inv3", "2026-04-04", 5000);
  db.rematch("");  // a walk-in: nothing
  EXPECT_TRUE(db.rows().empty());
  db.rematch();
  EXPECT_EQ(db.rows(), (std::vector<AdvanceDb::Row>{{"inv1", "adv1", 6000, 1080}, {"inv2", "adv1", 4000, 720}}));
  EXPECT_EQ(db.advTax("inv1"), 1080);
  EXPECT_EQ(db.advTax("inv2"), 720);
  EXPECT_EQ(db.advTax("inv3"), 0);

  // Cancelling the first invoice hands its advance on at the next re-match.
  db.exec("UPDATE sales SET cancelled = '2026-04-05' WHERE id = 'inv1'");
  db.rematch();
  EXPECT_EQ(db.rows(), (std::vector<AdvanceDb::Row>{{"inv2", "adv1", 10000, 1800}}));
  EXPECT_EQ(db.advTax("inv1"), 0);
  EXPECT_EQ(db.advTax("inv2"), 1800);
}

TEST(RematchAdvances, AnAdvanceWaitsForInvoicesAfterIt) {
  AdvanceDb db;
  db.advance("old", "2026-04-01", 3000, 540);
  db.invoice("inv1", "2026-04-10", 5000);
  db.advance("new", "2026-04-11", 3000, 540);
  db.invoice("inv2", "2026-04-11", 5000);  // the same day counts
  db.rematch();
  EXPECT_EQ(db.rows(), (std::vector<AdvanceDb::Row>{{"inv1", "old", 3000, 540}, {"inv2", "new", 3000, 540}}));
}

TEST(RematchAdvances, SharesRoundHalfUpAndTheLastTakesTheRest) {
  AdvanceDb db;
  db.advance("adv1", "2026-04-01", 2, 1);
  db.invoice("inv1", "2026-04-02", 1);
  db.invoice("inv2", "2026-04-03", 1);
  db.rematch();
  EXPECT_EQ(db.rows(), (std::vector<AdvanceDb::Row>{{"inv1", "adv1", 1, 1}, {"inv2", "adv1", 1, 0}}));
  EXPECT_EQ(advanceShare(900'000'000'000'000, 3, 4), 675'000'000'000'000);  // no overflow on huge advances
}

TEST(RematchAdvances, OnlyStandingTaxInvoicesTakeSetOff) {
  AdvanceDb db;
  db.advance("adv1", "2026-04-01", 100000, 18000);
  db.advance("norate", "2026-04-01", 100000, 18000, 0);
  db.invoice("purchase", "2026-04-02", 1000, "purchase", -1);
  db.invoice("return", "2026-04-02", 1000, "sale_return", -1);
  db.invoice("order", "2026-04-02", 1000, "sale_order", 0);
  db.invoice("challan", "2026-04-02", 1000, "sale_challan", 0);
  db.invoice("noledger", "2026-04-02", 1000, "sale", 0);
  db.invoice("converted", "2026-04-02", 1000, "sale", 1, "converted_to = 'x'");
  db.invoice("amountonly", "2026-04-02", 1000, "sale", 1, "amount_only = 1");
  db.invoice("zero", "2026-04-02", 0);
  db.invoice("kept", "2026-04-03", 1000);
  db.rematch();
  EXPECT_EQ(db.rows(), (std::vector<AdvanceDb::Row>{{"kept", "adv1", 1000, 180}}));

  // A rate without its tax line matches with no tax.
  AdvanceDb bare;
  bare.advance("adv1", "2026-04-01", 1000, 180, 1800, false);
  bare.invoice("inv1", "2026-04-02", 500);
  bare.rematch();
  EXPECT_EQ(bare.rows(), (std::vector<AdvanceDb::Row>{{"inv1", "adv1", 500, 0}}));
  EXPECT_EQ(bare.advTax("inv1"), 0);
}

TEST(RematchAdvances, ASavedBillTakesItsPartysAdvance) {
  AdvanceDb db;
  db.advance("adv1", "2026-11-01", 10000, 1800);
  db.exec("UPDATE parties SET mobile = '9876543210' WHERE id = 'asha'");
  SaleInput in = testing::bill("advance-bill-0001", {testing::line("soap", 1, 5900)});
  in.Party.ID = "asha";
  db.save(testing::contextFor("sale"), in);
  Sale s = db.get("advance-bill-0001");
  EXPECT_EQ(s.Taxable, 5000);
  EXPECT_EQ(s.AdvTax, 900);
}

}  // namespace
}  // namespace zlm::sales
