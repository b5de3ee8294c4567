// The purchase register and the VAT return, each figure worked out by hand
// from the bills written here.
#include <gtest/gtest.h>

#include "tax/tax.h"
#include "tax_shop.h"

namespace zlm::tax {
namespace {

using testing::Bill;
using testing::GSTINFor;
using testing::TaxShop;

struct Purchases : ::testing::Test {
  TaxShop shop;
  std::string sup = GSTINFor("27AABCT1111D1Z");
  void SetUp() override {
    shop.indianShop();
    shop.party("sup", "Registered Supplier", R"({"taxId":")" + sup + R"("})");
    shop.party("supu", "Local Supplier", R"({"state":"Karnataka"})");
  }
  void purchase(Bill b, const std::string& ref = "") {
    if (b.Series == "A") b.Series = "P";
    shop.bill(b);
    if (!ref.empty())
      shop.exec("UPDATE sales SET ref_no = '" + ref + "', ref_date = '2024-04-02' WHERE id = '" + b.ID + "'");
  }
};

TEST_F(Purchases, RowsCarryTheSignedHeadsAndTheCreditTaken) {
  const Bill p1{.ID = "p1",
                .VType = "purchase",
                .No = 1,
                .Date = "2024-04-03",
                .Party = "sup",
                .Name = "Registered Supplier",
                .POS = "27",
                .Lines = {{.BP = 1800, .Taxable = 561, .Tax = 101}}};
  purchase(p1, "S-77");
  Bill p2 = p1;
  p2.ID = "p2";
  p2.VType = "purchase_return";
  p2.No = 2;
  p2.Date = "2024-04-04";
  purchase(p2);
  purchase({.ID = "p3",
            .VType = "purchase",
            .No = 3,
            .Date = "2024-04-05",
            .Party = "supu",
            .Name = "Local Supplier",
            .POS = "29",
            .IGST = true,
            .Lines = {{.BP = 1800, .Taxable = 1000, .Tax = 180}, {.BP = 500, .Taxable = 10000, .Tax = 500}}});
  purchase({.ID = "p4",
            .VType = "purchase",
            .No = 4,
            .Date = "2024-04-06",
            .Party = "supu",
            .Name = "Local Supplier",
            .POS = "27",
            .RCM = true,
            .Lines = {{.BP = 500, .Taxable = 2000, .Tax = 100}}});
  purchase({.ID = "p5",
            .VType = "purchase",
            .No = 5,
            .Date = "2024-04-07",
            .Party = "sup",
            .Name = "Registered Supplier",
            .POS = "27",
            .Lines = {{.BP = 0, .Taxable = 3000, .Tax = 0}}},
           "S-80");
  purchase({.ID = "p6",
            .VType = "purchase",
            .No = 6,
            .Date = "2024-04-08",
            .Party = "sup",
            .POS = "27",
            .Cancelled = "2024-04-09",
            .Lines = {{.Taxable = 100, .Tax = 18}}},
           "S-81");
  shop.bill({.ID = "s1", .No = 1, .Date = "2024-04-05", .POS = "27", .Lines = {{.Taxable = 100, .Tax = 18}}});

  const PurchaseRegister reg =
      shop.read([](sqlite::Conn& q) { return PurchaseRegisterOf(q, "2024-04-01", "2024-04-30"); });
  EXPECT_EQ(reg.From, "2024-04-01");
  const std::vector<PurchaseRow> want{{"p1", sup, "Registered Supplier", "S-77", "2024-04-02", "P-1", "2024-04-03",
                                       "27-Maharashtra", false, "18%", 561, 0, 50, 51, 662, true, false},
                                      {"p2", sup, "Registered Supplier", "", "", "P-2", "2024-04-04", "27-Maharashtra",
                                       true, "18%", -561, 0, -50, -51, -662, true, false},
                                      {"p3", "", "Local Supplier", "", "", "P-3", "2024-04-05", "29-Karnataka", false,
                                       "5%, 18%", 11000, 680, 0, 0, 11680, false, false},
                                      {"p4", "", "Local Supplier", "", "", "P-4", "2024-04-06", "27-Maharashtra", false,
                                       "5%", 2000, 0, 50, 50, 2100, true, true},
                                      {"p5", sup, "Registered Supplier", "S-80", "2024-04-02", "P-5", "2024-04-07",
                                       "27-Maharashtra", false, "0%", 3000, 0, 0, 0, 3000, false, false}};
  ASSERT_EQ(reg.Rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(reg.Rows[i], want[i]) << want[i].ID;
  const std::vector<Warning> warnings{{"supplier_gstin", 1, "Local Supplier P-3"}, {"no_ref", 2, "P-3"}};
  EXPECT_EQ(reg.Warnings, warnings);
}

TEST_F(Purchases, OutsideGSTTheWholeTaxIsOneHeadAndThePartysStateShows) {
  shop.setting("tax_system", "vat");
  purchase({.ID = "p1",
            .VType = "purchase",
            .No = 1,
            .Date = "2024-04-03",
            .Party = "supu",
            .Name = "Local Supplier",
            .TaxSystem = "vat",
            .Lines = {{.BP = 500, .Taxable = 1000, .Tax = 51}}},
           "S-1");
  const PurchaseRegister reg =
      shop.read([](sqlite::Conn& q) { return PurchaseRegisterOf(q, "2024-04-01", "2024-04-30"); });
  ASSERT_EQ(reg.Rows.size(), 1u);
  EXPECT_EQ(reg.Rows[0].IGST, 51);
  EXPECT_EQ(reg.Rows[0].CGST + reg.Rows[0].SGST, 0);
  EXPECT_EQ(reg.Rows[0].State, "Karnataka");
  EXPECT_TRUE(reg.Rows[0].Eligible);
  EXPECT_TRUE(reg.Warnings.empty());
}

// A VAT shop of the Emirates.
struct VAT : ::testing::Test {
  TaxShop shop;
  void SetUp() override {
    shop.setting("country", "AE");
    shop.setting("currency", "AED");
    shop.setting("tax_system", "vat");
    shop.setting("state", "Dubai");
    shop.setting("tax_id", "100200300400003");
    shop.exec(
        "INSERT INTO items (id, sector, name, price, created_at, updated_at) VALUES ('i1', 'general', 'Goods', 0, "
        "'t', 't')");
    auto vat = [](Bill b) {
      b.TaxSystem = "vat";
      return b;
    };
    shop.bill(vat({.ID = "s1",
                   .No = 1,
                   .Date = "2024-04-03",
                   .Lines = {{.BP = 500, .Taxable = 10000, .Tax = 500},
                             {.BP = 0, .Taxable = 2000, .Tax = 0, .ZK = "exempt"},
                             {.BP = 0, .Taxable = 700, .Tax = 0, .ZK = "zero"}}}));
    shop.bill(vat({.ID = "s2",
                   .No = 2,
                   .Date = "2024-04-04",
                   .ZR = "export",
                   .Lines = {{.BP = 0, .Taxable = 3000, .Tax = 0, .ZK = "exempt"}}}));
    shop.bill(vat({.ID = "r1",
                   .VType = "sale_return",
                   .Series = "R",
                   .No = 1,
                   .Date = "2024-04-05",
                   .ReturnOf = "s1",
                   .Lines = {{.BP = 500, .Taxable = 1000, .Tax = 50}}}));
    shop.bill(vat({.ID = "p1",
                   .VType = "purchase",
                   .Series = "P",
                   .No = 1,
                   .Date = "2024-04-06",
                   .Lines = {{.BP = 500, .Taxable = 4000, .Tax = 200}, {.BP = 0, .Taxable = 900, .Tax = 0}}}));
    shop.bill(vat({.ID = "p2",
                   .VType = "purchase",
                   .Series = "P",
                   .No = 2,
                   .Date = "2024-04-07",
                   .RCM = true,
                   .Lines = {{.BP = 500, .Taxable = 1000, .Tax = 50}}}));
    shop.bill(vat({.ID = "x1",
                   .No = 3,
                   .Date = "2024-04-08",
                   .Cancelled = "2024-04-08",
                   .Lines = {{.BP = 500, .Taxable = 80000, .Tax = 4000}}}));
    // Saved while the shop was on GST: not in the VAT return.
    shop.bill({.ID = "g1", .No = 4, .Date = "2024-04-09", .Lines = {{.BP = 500, .Taxable = 70000, .Tax = 3500}}});
  }
  VATReturn ret() {
    return shop.read([](sqlite::Conn& q) { return VATReturnOf(q, "2024-04-01", "2024-04-30"); });
  }
};

TEST_F(VAT, BoxesOfADubaiShop) {
  const VATReturn v = ret();
  EXPECT_EQ(v.TRN, "100200300400003");
  EXPECT_EQ(v.Country, "AE");
  const std::vector<VATBox> standard{{"Abu Dhabi", 0, 0}, {"Dubai", 9000, 450},    {"Sharjah", 0, 0},
                                     {"Ajman", 0, 0},     {"Umm Al Quwain", 0, 0}, {"Ras Al Khaimah", 0, 0},
                                     {"Fujairah", 0, 0}};
  EXPECT_EQ(v.Standard, standard);
  EXPECT_EQ(v.ReverseCharge, (VATBox{"", 1000, 50}));
  EXPECT_EQ(v.Zero, (VATBox{"", 700 + 3000, 0}));
  EXPECT_EQ(v.Exempt, (VATBox{"", 2000, 0}));
  EXPECT_EQ(v.Expenses, (VATBox{"", 4000, 200}));
  EXPECT_EQ(v.Due, 50 + 450);
  EXPECT_EQ(v.Credit, 50 + 200);
  EXPECT_EQ(v.Net, 450 - 200);
  EXPECT_TRUE(v.Warnings.empty());
}

TEST_F(VAT, AnUnknownEmirateGetsAnEighthBoxAndANetBelowZeroStays) {
  shop.setting("state", "");
  shop.setting("tax_id", "  ");
  shop.bill({.ID = "p3",
             .VType = "purchase",
             .Series = "P",
             .No = 3,
             .Date = "2024-04-10",
             .TaxSystem = "vat",
             .Lines = {{.BP = 500, .Taxable = 20000, .Tax = 1000}}});
  const VATReturn v = ret();
  ASSERT_EQ(v.Standard.size(), 8u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(v.Standard[i].Amount, 0) << i;
  EXPECT_EQ(v.Standard[7], (VATBox{"", 9000, 450}));
  EXPECT_EQ(v.Net, 450 - 1200);
  const std::vector<Warning> warnings{{"shop_state", 1, ""}, {"shop_trn", 1, ""}};
  EXPECT_EQ(v.Warnings, warnings);
}

TEST_F(VAT, AnotherCountryHasOneStandardBox) {
  shop.setting("country", "SA");
  shop.setting("state", "");
  const VATReturn v = ret();
  EXPECT_EQ(v.Standard, (std::vector<VATBox>{{"", 9000, 450}}));
  EXPECT_TRUE(v.Warnings.empty());
}

}  // namespace
}  // namespace zlm::tax
