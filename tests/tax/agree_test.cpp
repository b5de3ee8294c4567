// Random months of sales, notes and purchases: GSTR-1, GSTR-3B and the tax
// report are three different computations of the same bills (two in C++
// over the documents, one summed by the database), so what each says the
// shop charged and paid in tax must agree to the paisa.
#include <gtest/gtest.h>

#include <random>

#include "tax/tax.h"
#include "tax_shop.h"

namespace zlm::tax {
namespace {

using testing::Bill;
using testing::Line;
using testing::TaxShop;

Money heads(const TaxHeads& h) { return h.IGST + h.CGST + h.SGST; }
Money rowTax(const GSTRow& r) { return r.IGST + r.CGST + r.SGST; }

TEST(ReturnsAgree, OnRandomMonths) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint64_t>(n)); };
    TaxShop shop;
    shop.indianShop();
    shop.party("reg", "Reg", R"({"taxId":")" + testing::GSTINFor("27AABCR1234A1Z") + R"("})");
    shop.party("reg29", "Reg 29", R"({"taxId":")" + testing::GSTINFor("29AABCK5678B1Z") + R"("})");
    shop.party("ka", "Consumer", R"({"state":"Karnataka"})");
    shop.party("ae", "Abroad", R"({"country":"AE"})");
    const char* partiesOf[] = {"reg", "reg29", "ka", "ae", ""};
    const int64_t rates[] = {0, 500, 1200, 1800, 2800};
    const char* kinds[] = {"", "exempt", "nongst", "nil"};
    Money saleTaxable = 0, purchaseTaxable = 0;
    for (int n = 1; n <= 40; ++n) {
      const int kind = pick(20);
      Bill b;
      b.ID = "b" + std::to_string(n);
      b.VType = kind < 12 ? "sale" : kind < 15 ? "sale_return" : kind < 19 ? "purchase" : "purchase_return";
      b.Series = b.VType == "sale" ? "A" : b.VType == "sale_return" ? "R" : b.VType == "purchase" ? "P" : "Q";
      b.No = n;
      b.Date = "2024-09-" + std::string(n % 28 < 9 ? "0" : "") + std::to_string(n % 28 + 1);
      b.Party = partiesOf[pick(5)];
      b.POS = b.Party == "reg29" || b.Party == "ka" ? "29" : b.Party == "ae" ? "96" : "27";
      b.IGST = b.POS != "27";
      if (b.Party == "ae") {
        b.ZR = "export";
        b.LUT = pick(2) == 0;
      } else if (b.Party == "reg29" && pick(4) == 0) {
        b.ZR = "sez";
      }
      b.AmountOnly = b.VType == "sale" && pick(10) == 0;
      for (int l = pick(3) + 1; l > 0; --l) {
        Line line;
        line.BP = rates[pick(5)];
        line.Taxable = static_cast<Money>(rnd() % 3000000) + 1;
        line.Tax = line.BP == 0 || b.LUT ? 0 : (line.Taxable * line.BP + 5000) / 10000;
        line.ZK = line.BP == 0 ? kinds[pick(4)] : "";
        line.HSN = pick(2) ? "8471" : "6109";
        b.Lines.push_back(line);
      }
      (b.isPurchase() ? purchaseTaxable : saleTaxable) += b.sign() * b.taxable();
      shop.bill(b);
    }
    const char *from = "2024-09-01", *to = "2024-09-30";
    const GSTR1 g1 = shop.read([&](sqlite::Conn& q) { return GSTR1Of(q, from, to); });
    const GSTR3B g3 = shop.read([&](sqlite::Conn& q) { return GSTR3BOf(q, from, to); });
    const TaxReport tr = shop.read([&](sqlite::Conn& q) { return TaxReportOf(q, from, to); });

    Money outTaxable = 0, inTaxable = 0;
    for (const TaxRate& r : tr.Output) outTaxable += r.Taxable;
    for (const TaxRate& r : tr.Input) inTaxable += r.Taxable;
    EXPECT_EQ(outTaxable, saleTaxable);
    EXPECT_EQ(inTaxable, purchaseTaxable);

    // GSTR-3B against the report.
    EXPECT_EQ(heads(g3.Out31a) + heads(g3.Out31b), tr.OutTax);
    EXPECT_EQ(g3.Out31a.Taxable + g3.Out31b.Taxable + g3.Out31c.Taxable + g3.Out31e.Taxable, outTaxable);
    EXPECT_EQ(heads(g3.ITC) + heads(g3.Ineligible), tr.InTax);
    EXPECT_EQ(
        g3.ITC.Taxable + g3.Ineligible.Taxable + g3.InwardInter + g3.InwardIntra + g3.NonGSTInter + g3.NonGSTIntra,
        inTaxable);

    // GSTR-1 against the report: invoices add, credit notes take off,
    // debit notes add; B2CS is signed already; table 8 holds the rest.
    Money tax1 = 0, taxable1 = 0;
    for (const auto* rows : {&g1.B2B, &g1.B2CL, &g1.EXP, &g1.B2CS})
      for (const GSTRow& r : *rows) {
        tax1 += rowTax(r);
        taxable1 += r.Taxable;
      }
    for (const GSTRow& r : g1.CDNR) {
      const int sign = r.Kind == "C" ? -1 : 1;
      tax1 += sign * rowTax(r);
      taxable1 += sign * r.Taxable;
    }
    for (const GSTRow& r : g1.CDNUR) {
      const int sign = r.Note == "C" ? -1 : 1;
      tax1 += sign * rowTax(r);
      taxable1 += sign * r.Taxable;
    }
    for (const NilRow& n : g1.Nil) taxable1 += n.Nil + n.Exempt + n.NonGST;
    EXPECT_EQ(tax1, tr.OutTax);
    EXPECT_EQ(taxable1, outTaxable);
    Money hsnTax = 0, hsnTaxable = 0;
    for (const auto* rows : {&g1.HSNB2B, &g1.HSNB2C})
      for (const HSNRow& h : *rows) {
        hsnTax += h.IGST + h.CGST + h.SGST;
        hsnTaxable += h.Taxable;
        EXPECT_EQ(h.Value, h.Taxable + h.IGST + h.CGST + h.SGST);
      }
    EXPECT_EQ(hsnTax, tr.OutTax);
    EXPECT_EQ(hsnTaxable, outTaxable);
  }
}

}  // namespace
}  // namespace zlm::tax
