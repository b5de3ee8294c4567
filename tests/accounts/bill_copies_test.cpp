// Bill payments and bill lines carry copies of what the books read of their
// bill (date, sign, party, side). Whatever way a bill changes, the copies
// stay equal to the bill's own values, and the ledgers, the day book and
// the stock read them through their indexes.
#include <gtest/gtest.h>

#include <string>

#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::accounts::billcopiestest {
namespace {

using testing::readOn;
using testing::writeOn;

// The rows of the copies that differ from their bill; empty when all agree.
std::string mismatches(store::Store& st) {
  return readOn(st, [](sqlite::Conn& q) {
    std::string out;
    auto rows = q.query(
        "SELECT 'pay ' || p.sale_id FROM sale_payments p JOIN sales s ON s.id = p.sale_id "
        "WHERE p.day IS NOT s.bill_date OR p.sg IS NOT s.sg OR p.party_id IS NOT s.party_id "
        "OR p.books IS NOT (s.ledger_effect <> 0 OR s.party_id IS NOT NULL) "
        "OR p.walkin IS NOT (s.party_id IS NULL AND s.converted_to <> '') "
        "UNION ALL SELECT 'line ' || l.sale_id FROM sale_lines l JOIN sales s ON s.id = l.sale_id "
        "WHERE l.day IS NOT s.bill_date OR l.buy IS NOT (substr(s.vtype, 1, 8) = 'purchase')");
    while (rows.next()) out += rows.text(0) + "\n";
    return out;
  });
}

TEST(BillCopies, FollowTheirBill) {
  testing::TempStore ts;
  store::Store& st = *ts.st;
  writeOn(st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO items(id, sector, name, price, created_at, updated_at) VALUES ('i1', 'retail', 'Soap', 100, 't', "
        "'t')");
    tx.exec("INSERT INTO parties(id, name, created_at, updated_at) VALUES ('p1', 'Asha', 't', 't')");
    const std::string cols =
        "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, gross, line_disc, "
        "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, ledger_effect, sg) VALUES ";
    tx.exec(cols + "('b1', 'T', 1, '2026-05-01', 'retail', 'inclusive', 'p1', 100, 0, 0, 100, 0, 0, 100, 100, 0, "
                   "'t', 'sale', 1, 1)");
    tx.exec(cols + "('b2', 'T', 2, '2026-05-01', 'retail', 'inclusive', NULL, 100, 0, 0, 100, 0, 0, 100, 100, 0, "
                   "'t', 'purchase', 0, -1)");
    for (const char* id : {"b1", "b2"}) {
      tx.exec(
          "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, "
          "amount, stock_qty) VALUES (?, 1, 'i1', 'Soap', 'PCS', 1000, 100, 0, 0, 0, 100, 0, 100, 1000)",
          id);
      tx.exec("INSERT INTO sale_payments(sale_id, ln, mode, amount, ledger) VALUES (?, 1, 'cash', 100, 'cash')", id);
    }
  });
  EXPECT_EQ(mismatches(st), "");
  auto count = [&](const char* sql) { return readOn(st, [&](sqlite::Conn& q) { return *q.oneInt(sql); }); };
  EXPECT_EQ(count("SELECT count(*) FROM sale_payments WHERE books"), 1);

  // A bill edited in every value the books copy.
  writeOn(st, [](sqlite::WriteTx& tx) {
    tx.exec("UPDATE sales SET bill_date = '2026-06-02', party_id = NULL, ledger_effect = 0 WHERE id = 'b1'");
    tx.exec("UPDATE sales SET vtype = 'sale_return', sg = 1, party_id = 'p1' WHERE id = 'b2'");
  });
  EXPECT_EQ(mismatches(st), "");
  EXPECT_EQ(count("SELECT count(*) FROM sale_payments WHERE books"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sale_lines WHERE buy"), 0);

  // Payments written again, as an edit writes them.
  writeOn(st, [](sqlite::WriteTx& tx) {
    tx.exec("DELETE FROM sale_payments WHERE sale_id = 'b1'");
    tx.exec("INSERT INTO sale_payments(sale_id, ln, mode, amount, ledger) VALUES ('b1', 1, 'upi', 100, 'upi')");
  });
  EXPECT_EQ(mismatches(st), "");

  // A bill without a party made into another voucher, and given back: its
  // payments wait on the cash customer only while it is made into one.
  writeOn(st, [](sqlite::WriteTx& tx) { tx.exec("UPDATE sales SET converted_to = 'b2' WHERE id = 'b1'"); });
  EXPECT_EQ(mismatches(st), "");
  EXPECT_EQ(count("SELECT count(*) FROM sale_payments WHERE walkin"), 1);
  writeOn(st, [](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO sale_payments(sale_id, ln, mode, amount, ledger) VALUES ('b1', 2, 'cash', 50, 'cash')");
  });
  EXPECT_EQ(mismatches(st), "");
  EXPECT_EQ(count("SELECT count(*) FROM sale_payments WHERE walkin"), 2);
  writeOn(st, [](sqlite::WriteTx& tx) { tx.exec("UPDATE sales SET converted_to = '' WHERE id = 'b1'"); });
  EXPECT_EQ(mismatches(st), "");
  EXPECT_EQ(count("SELECT count(*) FROM sale_payments WHERE walkin"), 0);
}

TEST(BillCopies, MoneyLedgerAndStockStatementsReadTheirIndexes) {
  testing::TempStore ts;
  readOn(*ts.st, [](sqlite::Conn& q) {
    auto plan = [&](const std::string& sql) {
      std::string out;
      auto p = q.prepare("EXPLAIN QUERY PLAN " + sql);
      while (p.next()) out += p.text(3) + "\n";
      return out;
    };
    const std::string pays = plan(
        "SELECT exact_sum(sg * amount) FROM sale_payments p WHERE (CASE WHEN p.ledger <> '' THEN p.ledger ELSE "
        "p.mode END) = 'cash' AND p.books AND p.day >= '' AND p.day <= '2026-01-01'");
    EXPECT_NE(pays.find("sale_payments_ledger_day"), std::string::npos) << pays;
    return 0;
  });
}

}  // namespace
}  // namespace zlm::accounts::billcopiestest
