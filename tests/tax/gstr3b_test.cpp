// GSTR-3B case by case: a sale and its return net to nothing, reverse-charge
// tax is paid in cash on top of the set-off, an export's IGST is a liability,
// and an advance raises 3.1(a) until it is set off in a later month.
#include <gtest/gtest.h>

#include "tax/tax.h"
#include "tax_shop.h"

namespace zlm::tax {
namespace {

using testing::Bill;
using testing::TaxShop;

struct GSTR3BCases : ::testing::Test {
  TaxShop shop;
  void SetUp() override {
    shop.indianShop();
    shop.party("del", "Transport Agency", R"({"taxId":")" + testing::GSTINFor("07AABCG2222E1Z") + R"("})");
    shop.party("ae", "Gulf LLC", R"({"country":"AE"})");
    shop.party("p", "Asha", R"({"state":"Maharashtra"})");
  }
  GSTR3B of(const char* from, const char* to) {
    return shop.read([&](sqlite::Conn& q) { return GSTR3BOf(q, from, to); });
  }
};

TEST_F(GSTR3BCases, ASaleAndItsReturnNetToNothing) {
  shop.bill({.ID = "s", .No = 1, .Date = "2024-09-02", .POS = "27", .Lines = {{.Taxable = 10006, .Tax = 1801}}});
  const GSTR3B sale = of("2024-09-01", "2024-09-30");
  EXPECT_EQ(sale.Out31a, (TaxHeads{10006, 0, 900, 901}));
  shop.bill({.ID = "r",
             .VType = "sale_return",
             .Series = "R",
             .No = 1,
             .Date = "2024-09-03",
             .POS = "27",
             .ReturnOf = "s",
             .Lines = {{.Taxable = 10006, .Tax = 1801}}});
  const GSTR3B both = of("2024-09-01", "2024-09-30");
  EXPECT_EQ(both.Out31a, TaxHeads{});
  EXPECT_EQ(both.Payable, TaxHeads{});
}

TEST_F(GSTR3BCases, ReverseChargeIsPaidInCashAndExportIGSTIsALiability) {
  shop.bill({.ID = "p",
             .VType = "purchase",
             .Series = "P",
             .No = 1,
             .Date = "2024-09-02",
             .Party = "del",
             .POS = "27",
             .IGST = true,
             .RCM = true,
             .Lines = {{.Taxable = 10000, .Tax = 1800}}});
  shop.bill({.ID = "e",
             .Series = "E",
             .No = 1,
             .Date = "2024-09-03",
             .Party = "ae",
             .POS = "96",
             .IGST = true,
             .ZR = "export",
             .Lines = {{.Taxable = 5000, .Tax = 900}, {.BP = 0, .Taxable = 700}}});
  const GSTR3B g = of("2024-09-01", "2024-09-30");
  EXPECT_EQ(g.Out31d, (TaxHeads{10000, 1800, 0, 0}));
  EXPECT_EQ(g.ITCRCM, (TaxHeads{0, 1800, 0, 0}));
  EXPECT_EQ(g.Out31b, (TaxHeads{5700, 900, 0, 0}));
  EXPECT_EQ(g.Out31c, TaxHeads{});  // a zero-rated bill's 0 % line is an export, not a nil supply
  // The reverse-charge credit pays the export's 900; its own 1800 is paid in cash.
  EXPECT_EQ(g.Payable, (TaxHeads{0, 1800, 0, 0}));
  EXPECT_EQ(g.Carry, (TaxHeads{0, 900, 0, 0}));
  EXPECT_TRUE(g.Warnings.empty());
}

TEST_F(GSTR3BCases, AnAdvanceCountsUntilItIsSetOff) {
  shop.entry({.ID = "adv",
              .Kind = "receipt",
              .Series = "R",
              .No = 1,
              .Date = "2024-09-20",
              .Party = "p",
              .AdvBP = 1800,
              .AdvValue = 10000,
              .Lines = {{.Ln = 98, .Amount = 1800, .Tax = -1800}}});
  shop.bill({.ID = "oct",
             .No = 1,
             .Date = "2024-10-05",
             .Party = "p",
             .POS = "27",
             .Lines = {{.Taxable = 10000, .Tax = 1800}}});
  shop.setOffAdvance("oct", "adv", 1800, 10000, 1800);
  EXPECT_EQ(of("2024-09-01", "2024-09-30").Out31a, (TaxHeads{10000, 0, 900, 900}));
  // October: the bill's tax, less the advance's tax already paid in September.
  EXPECT_EQ(of("2024-10-01", "2024-10-31").Out31a, TaxHeads{});
}

}  // namespace
}  // namespace zlm::tax
