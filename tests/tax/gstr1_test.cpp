// GSTR-1 case by case: the large-sale limit, returns of large sales, notes
// to consumers, exports and SEZ notes, numbering gaps, HSN quantities and
// the JSON a period without sales answers.
#include <gtest/gtest.h>

#include "tax/tax.h"
#include "tax_shop.h"

namespace zlm::tax {
namespace {

using testing::Bill;
using testing::Line;
using testing::TaxShop;

struct GSTR1Cases : ::testing::Test {
  TaxShop shop;
  void SetUp() override {
    shop.indianShop();
    shop.party("ka", "Karnataka Consumer", R"({"state":"Karnataka"})");
    shop.party("sez", "SEZ Unit", R"({"taxId":")" + testing::GSTINFor("24AABCS9999C1Z") + R"("})");
    shop.party("ae", "Gulf LLC", R"({"country":"AE"})");
  }
  GSTR1 of(const char* from, const char* to) {
    return shop.read([&](sqlite::Conn& q) { return GSTR1Of(q, from, to); });
  }
  // An inter-state sale to the consumer in Karnataka.
  Bill interState(const std::string& id, int64_t no, const std::string& date, Money taxable, Money tax) {
    return {.ID = id,
            .No = no,
            .Date = date,
            .Party = "ka",
            .Name = "Karnataka Consumer",
            .POS = "29",
            .IGST = true,
            .Lines = {{.Taxable = taxable, .Tax = tax}}};
  }
};

TEST_F(GSTR1Cases, ALargeSaleIsLargeByTheLimitOfItsOwnDate) {
  shop.bill(interState("jul", 1, "2024-07-31", 16949153, 3050847));  // 2,00,000.00 in all
  shop.bill(interState("aug", 2, "2024-08-01", 16949153, 3050847));
  shop.bill(interState("par", 3, "2024-08-02", 8474577, 1525423));  // exactly 1,00,000.00
  const GSTR1 g = of("2024-07-01", "2024-08-31");
  ASSERT_EQ(g.B2CL.size(), 1u);
  EXPECT_EQ(g.B2CL[0].ID, "aug");
  EXPECT_EQ(g.B2CL[0].Value, 20000000);
  ASSERT_EQ(g.B2CS.size(), 1u);
  EXPECT_EQ(g.B2CS[0].Taxable, 16949153 + 8474577);
  EXPECT_EQ(g.B2CS[0].IGST, 3050847 + 1525423);
}

TEST_F(GSTR1Cases, AReturnIsALargeNoteOnlyOnALargeSale) {
  shop.bill(interState("big", 1, "2024-09-02", 10000000, 1800000));
  Bill whole = interState("r1", 1, "2024-09-03", 9000000, 1620000);
  whole.VType = "sale_return";
  whole.Series = "R";
  whole.ReturnOf = "big";
  shop.bill(whole);
  Bill part = interState("r2", 2, "2024-09-04", 100000, 18000);  // below the limit: nets into B2CS
  part.VType = "sale_return";
  part.Series = "R";
  part.ReturnOf = "big";
  shop.bill(part);
  Bill debit = interState("d1", 2, "2024-09-05", 50000, 9000);  // a debit note to a consumer adds
  debit.AmountOnly = true;
  shop.bill(debit);
  const GSTR1 g = of("2024-09-01", "2024-09-30");
  ASSERT_EQ(g.CDNUR.size(), 1u);
  EXPECT_EQ(g.CDNUR[0].Kind, "B2CL");
  EXPECT_EQ(g.CDNUR[0].Note, "C");
  EXPECT_EQ(g.CDNUR[0].Taxable, 9000000);
  ASSERT_EQ(g.B2CS.size(), 1u);
  EXPECT_EQ(g.B2CS[0].Taxable, -100000 + 50000);
  EXPECT_EQ(g.B2CS[0].IGST, -18000 + 9000);
}

TEST_F(GSTR1Cases, ExportAndSEZNotes) {
  Bill exp{.ID = "e1",
           .Series = "E",
           .No = 1,
           .Date = "2024-09-02",
           .Party = "ae",
           .Name = "Gulf LLC",
           .POS = "96",
           .IGST = true,
           .ZR = "export",
           .LUT = true,
           .Lines = {{.BP = 0, .Taxable = 30000}}};
  shop.bill(exp);
  Bill expBack = exp;
  expBack.ID = "e1r";
  expBack.VType = "sale_return";
  expBack.Series = "ER";
  expBack.ReturnOf = "e1";
  expBack.Lines = {{.BP = 0, .Taxable = 1000}};
  shop.bill(expBack);
  Bill sez{.ID = "z1",
           .No = 1,
           .Date = "2024-09-03",
           .Party = "sez",
           .Name = "SEZ Unit",
           .POS = "24",
           .IGST = true,
           .ZR = "sez",
           .Lines = {{.Taxable = 10000, .Tax = 1800}}};
  shop.bill(sez);
  sez.ID = "z1r";
  sez.VType = "sale_return";
  sez.Series = "ZR";
  sez.ReturnOf = "z1";
  sez.Lines = {{.Taxable = 1000, .Tax = 180}};
  shop.bill(sez);
  const GSTR1 g = of("2024-09-01", "2024-09-30");
  ASSERT_EQ(g.EXP.size(), 1u);
  EXPECT_EQ(g.EXP[0].Kind, "WOPAY");
  EXPECT_EQ(g.EXP[0].BP, 0);
  ASSERT_EQ(g.CDNUR.size(), 1u);
  EXPECT_EQ(g.CDNUR[0].Kind, "EXPWOP");
  EXPECT_EQ(g.CDNUR[0].Note, "C");
  ASSERT_EQ(g.B2B.size(), 1u);
  EXPECT_EQ(g.B2B[0].Kind, "SEZWP");
  ASSERT_EQ(g.CDNR.size(), 1u);
  EXPECT_EQ(g.CDNR[0].Kind, "C");
  EXPECT_EQ(g.CDNR[0].InvType, "SEZWP");
  // Only the export itself lacks its shipping bill; its return is not asked for one.
  const std::vector<Warning> want{{"no_ship", 1, "E-1 Gulf LLC"}};
  EXPECT_EQ(g.Warnings, want);
}

TEST_F(GSTR1Cases, NumberingGapsCountAsCancelledAndHSNQuantitiesAddExactly) {
  auto sale = [](const std::string& id, int64_t no, const std::string& date, const std::string& cancelled) {
    return Bill{.ID = id,
                .No = no,
                .Date = date,
                .POS = "27",
                .Cancelled = cancelled,
                .Lines = {{.Taxable = 1000, .Tax = 180, .Qty = 0.1}, {.Taxable = 500, .Tax = 90, .Qty = 0.2}}};
  };
  shop.bill(sale("s5", 5, "2024-09-02", ""));
  shop.bill(sale("s6", 6, "2024-09-02", "2024-09-03"));
  shop.bill(sale("s7", 7, "2024-10-01", ""));
  shop.bill(sale("s8", 8, "2024-09-04", ""));
  // A sale and its return of the same amounts cancel out in B2CS.
  Bill back = sale("r1", 1, "2024-09-05", "");
  back.VType = "sale_return";
  back.Series = "R";
  shop.bill(back);
  const GSTR1 g = of("2024-09-01", "2024-09-30");
  const std::vector<DocRow> docs{{"Invoices for outward supply", "A-5", "A-8", 4, 2},
                                 {"Credit Note", "R-1", "R-1", 1, 0}};
  EXPECT_EQ(g.Docs, docs);
  ASSERT_EQ(g.B2CS.size(), 1u);
  EXPECT_EQ(g.B2CS[0].Taxable, 1500);
  ASSERT_EQ(g.HSNB2C.size(), 1u);
  EXPECT_EQ(g.HSNB2C[0].Qty, 0.3);  // 0.1 + 0.2 + 0.1 + 0.2 - 0.1 - 0.2, rounded after each line
  EXPECT_EQ(g.HSNB2C[0].Value, 1770);
}

TEST_F(GSTR1Cases, APeriodWithoutSalesStillHasTheFourNilRows) {
  const GSTR1 g = of("2024-09-01", "2024-09-30");
  EXPECT_EQ(core::DumpJson(Gstr1Json(g)),
            R"({"from":"2024-09-01","to":"2024-09-30","gstin":"27AAPFU0939F1ZV","shopState":"27-Maharashtra",)"
            R"("b2b":[],"b2cl":[],"b2cs":[],"cdnr":[],"cdnur":[],"exp":[],"at":[],"atadj":[],"nil":[)"
            R"({"kind":"Inter-State supplies to registered persons","nil":0,"exempt":0,"nonGst":0},)"
            R"({"kind":"Intra-State supplies to registered persons","nil":0,"exempt":0,"nonGst":0},)"
            R"({"kind":"Inter-State supplies to unregistered persons","nil":0,"exempt":0,"nonGst":0},)"
            R"({"kind":"Intra-State supplies to unregistered persons","nil":0,"exempt":0,"nonGst":0}],)"
            R"("hsnB2b":[],"hsnB2c":[],"docs":[],"warnings":[],"blockers":[]})");
}

}  // namespace
}  // namespace zlm::tax
