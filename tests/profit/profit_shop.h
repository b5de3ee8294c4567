/*
 * Writes a shop's history straight into a temporary database for the profit tests. Every insert
 * goes through writeOn on the store that Shop holds, and the counter made numbers the bills across
 * calls. Quantities, stock movements and taxable amounts are stored exactly as given, so a test
 * must make them agree itself. The money columns of a bill's header stay 0, and only its lines
 * carry amounts.
 */
#pragma once
// A shop's stock history written straight into a company database: items,
// opening rows and vouchers with their lines, in the order given.
#include <string>
#include <vector>

#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::profit::testing {

struct Line {
  std::string item;
  double qty = 0;       // the quantity sold or bought (without free pieces)
  // Not derived from qty: a sale of 2 with 1 free is entered as -3, a purchase of 2 as 2, and a
  // sale made from a challan as 0.
  double stockQty = 0;  // signed stock movement
  int64_t taxable = 0;
  std::string batch, serials, src, barcode;
  double free = 0;
  std::string attrs = "{}";
};

struct Bill {
  std::string id, vtype, date;
  std::vector<Line> lines;
  std::string returnOf, cancelled, sector = "retail", party, attrs = "{}";
  bool amountOnly = false;
};

struct Shop {
  zlm::testing::TempStore ts;
  // Refers to the store held by ts, so ts must stay declared before it: members are initialised in
  // declaration order.
  store::Store& st = *ts.st;
  int made = 0;

  void item(const std::string& id, bool stockable, int64_t cost = 0, const std::string& grp = "") {
    zlm::testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items(id, sector, name, grp, price, stockable, cost, created_at, updated_at) "
          "VALUES (?, 'retail', ?, ?, 100, ?, ?, 'x', 'x')",
          id, "Item " + id, grp, stockable ? 1 : 0, cost);
    });
  }
  void opening(const std::string& item, double qty, int64_t rate, const std::string& date,
               const std::string& batch = "", const std::string& serials = "") {
    zlm::testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec("INSERT INTO opening_stock(item_id, qty, rate, batch, serials, date) VALUES (?, ?, ?, ?, ?, ?)", item,
              qty, rate, batch, serials, date);
    });
  }
  void bill(const Bill& b) { bills({b}); }
  // The bills in one transaction, each as bill() writes it.
  void bills(const std::vector<Bill>& all) {
    zlm::testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      for (const Bill& b : all) {
        ++made;
        char at[32];
        // The third bill made, dated 2024-04-02, gets "2024-04-02 000003". The zero padding makes
        // text order follow entry order within a day.
        std::snprintf(at, sizeof at, "%s %06d", b.date.c_str(), made);
        tx.exec(
            "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, "
            "taxable, tax, round_off, total, paid, due, created_at, vtype, return_of, cancelled, party_name, attrs, "
            "amount_only) VALUES (?, 'S', ?, ?, ?, 'exclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, ?, ?, ?, ?, ?, ?, ?)",
            b.id, made, b.date, b.sector, std::string(at), b.vtype, b.returnOf, b.cancelled, b.party, b.attrs,
            b.amountOnly ? 1 : 0);
        int ln = 0;
        for (const Line& l : b.lines)
          tx.exec(
              "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
              "tax, amount, stock_qty, batch, serials, src, barcode, free, attrs)"
              " VALUES (?, ?, ?, ?, 'PCS', ?, 0, 0, 0, 0, ?, 0, 0, ?, ?, ?, ?, ?, ?, ?)",
              b.id, ++ln, l.item, "Item " + l.item, l.qty, l.taxable, l.stockQty, l.batch, l.serials, l.src, l.barcode,
              l.free, l.attrs);
      }
    });
  }
};

}  // namespace zlm::profit::testing
