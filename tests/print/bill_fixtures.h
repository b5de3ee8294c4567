/*
 * Builds one invoice in memory for tests to render. The head is fixed, while the loop varies
 * quantity, discount, tax rate and details by line index and adds each line into the invoice
 * totals, so the same n gives the same bill.
 */
#pragma once
// A printable bill with n lines whose amounts add up the way stored vouchers
// do, names in English, Hindi and Arabic.
#include <string>

#include "print/generator.h"

namespace zlm::testing {

inline print::Invoice sampleBill(int n) {
  print::Invoice inv;
  inv.Shop = {"Asha Stores", "12 MG Road\nPune", "+91 98200 00000", "asha@example.in", "27AAAAA0000A1Z5", "",
              "IN",          "27-Maharashtra",   {"FSSAI: 1234"}};
  inv.VType = "sale";
  inv.Number = "A-12";
  inv.Date = "2026-03-05";
  inv.TaxSystem = "gst";
  inv.Currency = "INR";
  inv.Party.Name = "Ravi Kumar";
  inv.Party.Mobile = "9820000001";
  inv.Terms = "Goods once sold will not be taken back.\nSubject to Pune jurisdiction.";
  const char* names[] = {"Basmati rice 5 kg", "बासमती चावल प्रीमियम गुणवत्ता वाला लंबा दाना पांच किलो पैक",
                         "أرز بسمتي فاخر طويل الحبة عبوة خمسة كيلوغرامات"};
  for (int i = 0; i < n; ++i) {
    print::Line l;
    l.Name = names[i % 3];
    l.Unit = "pcs";
    l.Qty = 1 + i % 3;
    l.Price = 10000 + i;
    l.Disc = i % 4 == 0 ? 100 : 0;
    l.TaxBP = i % 2 ? 1800 : 500;
    l.HSN = "1006";
    l.MRP = 12000;
    l.Details = i % 5 == 0 ? "Batch B1 · Exp 03/2027" : "";
    // LineValue is given the whole line, so quantity, price and discount are set before this call.
    l.Taxable = print::LineValue(l);
    // TaxBP is in hundredths of a percent, and adding 5000 before dividing rounds halves up: 10001
    // at 1800 gives 18006800 / 10000 = 1800.
    l.Tax = (l.Taxable * l.TaxBP + 5000) / 10000;
    inv.Gross += static_cast<int64_t>(l.Price * l.Qty);
    inv.LineDisc += l.Disc;
    inv.Taxable += l.Taxable;
    inv.Tax += l.Tax;
    inv.Lines.push_back(l);
  }
  inv.Total = inv.Taxable + inv.Tax;
  inv.Paid = inv.Total;
  inv.Payments = {{"cash", inv.Total, ""}};
  return inv;
}

}  // namespace zlm::testing
