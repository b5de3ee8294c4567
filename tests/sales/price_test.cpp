// Pricing a voucher inside its save: tax rates, place of supply, zero-rating
// and the letter of undertaking, reverse charge, payments against the total,
// and the rates a purchase writes back to its items.
#include <gtest/gtest.h>

#include <functional>

#include "sales/sale.h"
#include "sales_fixture.h"
#include "support/invalid.h"

namespace zlm::sales {
namespace {

using testing::bill;
using testing::contextFor;
using testing::line;

void addParty(testing::SalesDb& db, const std::string& id, const std::string& attrs) {
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO parties (id, name, mobile, attrs, created_at, updated_at) VALUES (?, ?, '', ?, 'x', 'x')", id,
            "Party " + id, attrs);
  });
}

TEST(PriceSale, PlaceOfSupplyAndZeroRating) {
  testing::SalesDb db;
  addParty(db, "karnataka", R"({"state":"Karnataka"})");
  addParty(db, "karnataka-gst", R"({"state":"Karnataka","taxId":"29ABCDE1234F1Z5"})");
  addParty(db, "dubai", R"({"country":"AE"})");
  addParty(db, "sez", R"({"state":"Maharashtra","sez":"true"})");
  struct Case {
    const char* name;
    const char* vtype;
    const char* party;
    const char* pos;  // typed place of supply
    const char* wantPos;
    bool wantIGST;
    const char* wantZR;
  } cases[] = {
      {"other state without tax id", "sale", "karnataka", "", "27", false, ""},
      {"other state by tax id", "sale", "karnataka-gst", "", "29", true, ""},
      {"typed place wins", "sale", "karnataka", "07", "07", true, ""},
      {"typed place that is no state", "sale", "karnataka", "99", "27", false, ""},
      {"abroad", "sale", "dubai", "", "96", true, "export"},
      {"bought from abroad", "purchase", "dubai", "", "96", true, ""},
      {"bought from another state", "purchase", "karnataka", "", "29", true, ""},
      {"special economic zone", "sale", "sez", "", "27", true, "sez"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SaleInput in = bill("place-00000000000" + std::to_string(++n), {line("soap", 1, 5000)});
    in.Party.ID = c.party;
    in.POS = c.pos;
    // Codes typed by hand: a purchase gives Soap no code a later sale must choose among.
    company::SaleContext ctx = contextFor(c.vtype);
    ctx.Barcode.Mode = "manual";
    db.save(ctx, in);
    Sale s = db.get(in.ID);
    EXPECT_EQ(s.POS, c.wantPos) << c.name;
    EXPECT_EQ(s.IGST, c.wantIGST) << c.name;
    EXPECT_EQ(s.ZR, c.wantZR) << c.name;
  }

  // Outside Indian GST a foreign party makes an export, with no place.
  company::SaleContext vat = contextFor("sale");
  vat.TaxSystem = "vat";
  vat.Country = "AE";
  vat.Indian = false;
  SaleInput in = bill("place-vat-00000001", {line("soap", 1, 5000)});
  in.Party.Attrs = core::Json{{"country", "in"}};
  in.Party.Mobile = "501234567";
  db.save(vat, in);
  Sale s = db.get(in.ID);
  EXPECT_EQ(s.POS, "");
  EXPECT_FALSE(s.IGST);
  EXPECT_EQ(s.ZR, "export");
}

TEST(PriceSale, ExportUnderTheLetterOfUndertakingAndItsShippingDetails) {
  testing::SalesDb db;
  addParty(db, "dubai", R"({"country":"AE"})");
  addParty(db, "sez", R"({"sez":true})");
  auto exportBill = [](const std::string& id, const char* party) {
    SaleInput in = bill(id, {line("soap", 2, 5000)});
    in.Party.ID = party;
    in.LUT = true;
    in.ShipNo = "sb 123";
    in.ShipDate = "2026-11-30";
    in.Port = "inbom4";
    return in;
  };
  company::SaleContext ctx = contextFor("sale");
  EXPECT_EQ(testing::invalidMessage([&] { db.save(ctx, exportBill("export-0000000001", "dubai")); }),
            "Type the shop's LUT number to bill without IGST, or choose “Pay IGST”.");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 0);

  ctx.LUT = " AD2711260012345 ";
  db.save(ctx, exportBill("export-0000000001", "dubai"));
  Sale s = db.get("export-0000000001");
  EXPECT_TRUE(s.LUT);
  EXPECT_EQ(s.Tax, 0);
  EXPECT_EQ(s.Total, 10000);
  EXPECT_EQ(s.Lines[0].TaxBP, 1800);  // the stored line keeps the item's rate
  EXPECT_EQ(s.Lines[0].Tax, 0);
  EXPECT_EQ(s.ShipNo, "SB 123");
  EXPECT_EQ(s.ShipDate, "2026-11-30");
  EXPECT_EQ(s.Port, "INBOM4");

  // Zero-rated to a special economic zone: no shipping bill is kept.
  db.save(ctx, exportBill("export-0000000002", "sez"));
  s = db.get("export-0000000002");
  EXPECT_EQ(s.ZR, "sez");
  EXPECT_EQ(s.ShipNo, "");
  EXPECT_EQ(s.ShipDate, "");
  EXPECT_EQ(s.Port, "");

  // Asked on a bill that is not zero-rated, the letter does not apply.
  SaleInput home = exportBill("export-0000000003", "");
  home.Payments.push_back({"cash", 10000});
  db.save(ctx, home);
  s = db.get("export-0000000003");
  EXPECT_FALSE(s.LUT);
  EXPECT_EQ(s.Tax, 1525);
  EXPECT_EQ(s.ShipNo, "");
}

TEST(PriceSale, TaxRatesAndReverseCharge) {
  testing::SalesDb db;
  SaleInput in = bill("rates-00000000001", {line("soap", 1, 5000)});
  in.Payments.push_back({"cash", 5000});
  in.Lines[0].TaxBP = 10001;
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("sale"), in); }),
            "Soap: tax rate must be between 0% and 100%");
  in.Lines[0].TaxBP = 10000;
  db.save(contextFor("sale"), in);
  Sale s = db.get(in.ID);
  EXPECT_EQ(s.Lines[0].TaxBP, 10000);
  EXPECT_EQ(s.Tax, 2500);

  company::SaleContext comp = contextFor("sale");
  comp.TaxSystem = "gst_comp";
  SaleInput c = bill("rates-00000000002", {line("soap", 1, 5000)});
  c.Payments.push_back({"cash", 5000});
  c.Lines[0].TaxBP = 1800;
  c.Charges.push_back({"Courier", 1000, true});  // no agent charges for a composition dealer
  c.Payments[0].Amount = 6000;
  db.save(comp, c);
  s = db.get(c.ID);
  EXPECT_EQ(s.Lines[0].TaxBP, 0);
  EXPECT_EQ(s.Tax, 0);
  EXPECT_EQ(s.Extra, 0);
  EXPECT_EQ(s.ChargeSum, 1000);
  EXPECT_EQ(s.Total, 6000);

  // Reverse charge: the supplier's bill carries no tax; the tax is kept.
  SaleInput r = bill("rates-00000000003", {line("soap", 1, 100000)});
  r.Party.Mobile = "9876543210";
  r.RCM = true;
  db.save(contextFor("purchase"), r);
  s = db.get(r.ID);
  EXPECT_EQ(s.PriceMode, "exclusive");
  EXPECT_TRUE(s.RCM);
  EXPECT_EQ(s.Taxable, 100000);
  EXPECT_EQ(s.Tax, 18000);
  EXPECT_EQ(s.Total, 100000);
  EXPECT_EQ(s.Lines[0].Amount, 100000);
  EXPECT_EQ(s.Due, 100000);
}

TEST(PriceSale, PaymentsAgainstTheTotalAndWhoOwes) {
  testing::SalesDb db;
  struct Case {
    const char* name;
    const char* vtype;
    std::function<void(SaleInput&)> change;
    const char* want;
  } cases[] = {
      {"paid in full", "sale", [](SaleInput& in) { in.Payments.push_back({"upi", 5000}); }, "(no error)"},
      {"one paisa over", "sale", [](SaleInput& in) { in.Payments.push_back({"cash", 5001}); },
       "Payment (50.01) is more than the bill total (50.00)"},
      {"split and unpaid", "sale",
       [](SaleInput& in) {
         in.Payments.push_back({"cash", 2000});
         in.Payments.push_back({"card", 1000});
       },
       "20.00 is unpaid. Enter the party's mobile number to record it in their account."},
      {"unpaid with a mobile", "sale", [](SaleInput& in) { in.Party.Mobile = "9876543210"; }, "(no error)"},
      {"advance without a party", "sale_order", [](SaleInput& in) { in.Payments.push_back({"cash", 1000}); },
       "An advance of 10.00 is entered. Enter the party's mobile number so it is kept in their account."},
      {"advance with a mobile", "sale_order",
       [](SaleInput& in) {
         in.Payments.push_back({"cash", 1000});
         in.Party.Mobile = "9876543210";
       },
       "(no error)"},
      {"order without payment", "sale_order", [](SaleInput&) {}, "(no error)"},
      // A supplier typed by name (and GSTIN) without a mobile is kept as a
      // party, so the bill may stay on its account.
      {"credit to a kept party without a mobile", "purchase",
       [](SaleInput& in) {
         in.Party.Name = "Shiv Pharma Distributors";
         in.Party.Keep = true;
       },
       "(no error)"},
      {"a name not kept is no party", "purchase", [](SaleInput& in) { in.Party.Name = "Walk-in Supplier"; },
       "50.00 is unpaid. Enter the party's mobile number to record it in their account."},
      {"return owed back", "sale_return", [](SaleInput&) {},
       "50.00 is not settled. Pay it back in full, or enter the party's mobile number to keep it in their account."},
      {"challan return with money", "sale_challan_return",
       [](SaleInput& in) { in.Payments.push_back({"cash", 100}); },
       "This return has no money to give back. Remove the payment."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SaleInput in = bill("pay-0000000000000" + std::to_string(++n), {line("soap", 1, 5000)});
    c.change(in);
    EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor(c.vtype), in); }), c.want) << c.name;
  }
  // A refused save records no party; an accepted one with a mobile records one.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM parties"), 2);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 5);
}

TEST(PriceSale, ASupplierBillIsEnteredOnce) {
  testing::SalesDb db;
  SaleInput first = bill("supplier-00000001", {line("soap", 1, 4000)});
  first.Party.Mobile = "9876543210";
  first.RefNo = "inv/42";
  db.save(contextFor("purchase"), first);
  SaleInput again = bill("supplier-00000002", {line("soap", 2, 4000)});
  again.Party.Mobile = "98765 43210";
  again.RefNo = "INV/42";
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("purchase"), again); }),
            "Supplier bill INV/42 is already entered as PU-1");
  // Another supplier may use the same number.
  again.Party.Mobile = "9123456789";
  EXPECT_TRUE(db.save(contextFor("purchase"), again).Fresh);
}

TEST(WriteBack, APurchaseWritesItsRatesToTheItemOrItsCode) {
  testing::SalesDb db;
  testing::writeOn(db.st, [](sqlite::WriteTx& tx) {
    tx.exec("UPDATE items SET barcode = 'SOAP-A', cost = 111 WHERE id = 'soap'");
    tx.exec("INSERT INTO item_barcodes (item_id, code, added) VALUES ('soap', 'SOAP-B', 'x')");
  });
  auto cols = [&](const std::string& sql) {
    return testing::readOn(db.st, [&](sqlite::Conn& q) {
      sqlite::Stmt st = q.query(sql);
      std::vector<int64_t> out;
      if (st.next())
        for (int i = 0; i < 3; ++i) out.push_back(st.int64(i));
      return out;
    });
  };

  // A purchase order writes the new rates, but never the cost.
  SaleInput order = bill("writeback-0000001", {line("soap", 10, 1200)});
  order.Lines[0].SalePrice = 1500;
  db.save(contextFor("purchase_order"), order);
  EXPECT_EQ(cols("SELECT cost, price, mrp FROM items WHERE id = 'soap'"), (std::vector<int64_t>{111, 1500, 0}));

  // Ten bought and two free at 12.00: each piece cost 10.00.
  SaleInput in = bill("writeback-0000002", {line("soap", 10, 1200)});
  in.Party.Mobile = "9876543210";
  in.Lines[0].Free = 2;
  in.Lines[0].MRP = 1800;
  db.save(contextFor("purchase"), in);
  EXPECT_EQ(cols("SELECT cost, price, mrp FROM items WHERE id = 'soap'"), (std::vector<int64_t>{1000, 1500, 1800}));
  EXPECT_EQ(db.get(in.ID).Lines[0].StockQty, 12);

  // Goods under an extra code: the code's own row takes the rates.
  SaleInput coded = bill("writeback-0000003", {line("soap", 3, 1000)});
  coded.Party.Mobile = "9876543210";
  coded.Lines[0].Barcode = "SOAP-B";
  coded.Lines[0].SalePrice = 1400;
  coded.Lines[0].MRP = 1700;
  coded.Lines[0].Attrs = core::Json{{"size", "L"}};
  db.save(contextFor("purchase"), coded);
  EXPECT_EQ(cols("SELECT cost, price, mrp FROM item_barcodes WHERE code = 'SOAP-B'"),
            (std::vector<int64_t>{1000, 1400, 1700}));
  EXPECT_EQ(cols("SELECT cost, price, mrp FROM items WHERE id = 'soap'"), (std::vector<int64_t>{1000, 1500, 1800}));
  EXPECT_EQ(db.count("SELECT attrs = '{\"size\":\"L\"}' FROM item_barcodes WHERE code = 'SOAP-B'"), 1);

  // A loose purchase costs the whole unit: 5 kg at 1.00 is 10.00 a bag of 10.
  SaleInput loose = bill("writeback-0000004", {line("rice", 5, 100)});
  loose.Party.Mobile = "9876543210";
  loose.Lines[0].Loose = true;
  db.save(contextFor("purchase"), loose);
  EXPECT_EQ(db.count("SELECT cost FROM items WHERE id = 'rice'"), 1000);

  // A return to the supplier writes nothing back.
  SaleInput back = bill("writeback-0000005", {line("soap", 1, 9900)});
  back.Party.Mobile = "9876543210";
  back.Lines[0].SalePrice = 9999;
  back.Lines[0].Barcode = "SOAP-A";
  db.save(contextFor("purchase_return"), back);
  EXPECT_EQ(cols("SELECT cost, price, mrp FROM items WHERE id = 'soap'"), (std::vector<int64_t>{1000, 1500, 1800}));
}

}  // namespace
}  // namespace zlm::sales
