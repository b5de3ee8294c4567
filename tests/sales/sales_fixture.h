/*
 * Gives the sales tests a temporary store with four items and short builders for the input of a
 * save. A test makes a SalesDb, picks the voucher type with contextFor, builds lines and a bill,
 * and passes them to save, then reads back with get or count. Money is in hundredths, so 5000 is
 * 50.00.
 */
#pragma once
// A company database with a few items, and sale contexts built by hand.
#include <string>

#include "company/vouchers.h"
#include "sales/sale.h"
#include "sqlite/db.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::testing {

// Only the voucher defaults depend on type and sector; the rest is fixed, and a test changes the
// returned copy when it needs other settings.
inline company::SaleContext contextFor(std::string vtype, std::string sector = "retail") {
  company::SaleContext c;
  c.Sector = sector;
  c.PriceMode = "inclusive";
  c.VType = vtype;
  c.Voucher = company::VoucherDefault(vtype, sector);
  c.TaxSystem = "gst";
  c.Currency = "INR";
  c.RoundTo = 100;
  c.Barcode.Mode = "seq";
  c.Barcode.Prefix = "Z";
  c.Barcode.Digits = 5;
  c.Indian = true;
  c.Statuses = {"pending", "ready"};
  c.Country = "IN";
  c.ShopState = "27";
  return c;
}

// Members are initialised in the order declared, so ts must stay above st, which refers into it.
struct SalesDb {
  TempStore ts;
  store::Store& st = *ts.st;

  SalesDb() {
    addItem("soap", "Soap", 5000, 1800);
    addItem("phone", "Phone", 1000000, 1800, "serial");
    addItem("syrup", "Syrup", 6050, 1200, "batch");
    addItem("rice", "Rice", 10000, 500, "", 10, "KG");
  }

  void addItem(const std::string& id, const std::string& name, int64_t price, int64_t taxBP, const std::string& track = "",
               int64_t loose = 0, const std::string& looseUnit = "") {
    writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at, track, loose, loose_unit) "
          "VALUES (?, 'retail', ?, ?, ?, '2026-01-01', '2026-01-01', ?, ?, ?)",
          id, name, price, taxBP, track, loose, looseUnit);
    });
  }

  // The input is taken by value, so a test can alter its own copy and save it again.
  sales::Saved save(const company::SaleContext& ctx, sales::SaleInput in) {
    return writeOn(st, [&](sqlite::WriteTx& tx) { return sales::SaveSale(tx, ctx, in); });
  }
  sales::Sale get(const std::string& id) {
    return readOn(st, [&](sqlite::Conn& q) { return sales::GetSale(q, id); });
  }
  int64_t count(const std::string& sql) {
    // A query without a value gives -1, so a missing row can't pass for a count of 0.
    return readOn(st, [&](sqlite::Conn& q) { return q.oneInt(sql).value_or(-1); });
  }
};

inline sales::SaleLineInput line(std::string item, double qty, int64_t price) {
  sales::SaleLineInput l;
  l.ItemID = std::move(item);
  l.Qty = qty;
  l.Price = price;
  return l;
}

// Carries no party and no payment; a sale needs one or the other added before it can be saved.
inline sales::SaleInput bill(std::string id, std::vector<sales::SaleLineInput> lines) {
  sales::SaleInput in;
  in.ID = std::move(id);
  in.BillDate = "2026-12-01";
  in.Lines = std::move(lines);
  return in;
}

// A bill for the customer with the mobile.
inline sales::SaleInput forParty(std::string id, std::vector<sales::SaleLineInput> lines,
                                 std::string mobile = "9876543210") {
  sales::SaleInput in = bill(std::move(id), std::move(lines));
  in.Party.Mobile = std::move(mobile);
  return in;
}

}  // namespace zlm::testing
