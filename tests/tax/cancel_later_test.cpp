// A bill counts in the returns of its own date as issued; its cancellation in
// a later month is that month's matching reduction, as the ledgers post it.
// And an export or SEZ bill is with or without payment as a whole document.
#include <gtest/gtest.h>

#include "company/company.h"
#include "portal_schema.h"
#include "tax/internal.h"
#include "tax_shop.h"

namespace zlm::tax {
namespace {

using testing::Bill;
using testing::GSTINFor;
using testing::TaxShop;

struct LaterCancel : ::testing::Test {
  TaxShop shop;
  void SetUp() override {
    shop.indianShop();
    shop.party("reg", "Reg Buyer", R"({"taxId":")" + GSTINFor("27AABCR1234A1Z") + R"("})");
    shop.party("ka", "Karnataka Consumer", R"({"state":"Karnataka"})");
    // Registered buyer, 10 Sep, cancelled 5 Oct.
    shop.bill({.ID = "b2b",
               .No = 1,
               .Date = "2024-09-10",
               .Party = "reg",
               .Name = "Reg Buyer",
               .POS = "27",
               .Cancelled = "2024-10-05",
               .Lines = {{.Taxable = 100000, .Tax = 18000}}});
    // A local walk-in sale, 12 Sep, cancelled 2 Oct.
    shop.bill({.ID = "b2cs",
               .No = 2,
               .Date = "2024-09-12",
               .POS = "27",
               .Cancelled = "2024-10-02",
               .Lines = {{.BP = 500, .Taxable = 40000, .Tax = 2000}}});
    // A large inter-state sale to a consumer, 14 Sep, cancelled 9 Oct.
    shop.bill({.ID = "b2cl",
               .No = 3,
               .Date = "2024-09-14",
               .Party = "ka",
               .Name = "Karnataka Consumer",
               .POS = "29",
               .IGST = true,
               .Cancelled = "2024-10-09",
               .Lines = {{.BP = 1200, .Taxable = 20000000, .Tax = 2400000}}});
    // Dated and cancelled in September: void, counted cancelled.
    shop.bill({.ID = "void",
               .No = 4,
               .Date = "2024-09-20",
               .POS = "27",
               .Cancelled = "2024-09-21",
               .Lines = {{.Taxable = 7000, .Tax = 1260}}});
    // October's own sale, so its return carries tax to pay.
    shop.bill({.ID = "oct",
               .No = 5,
               .Date = "2024-10-15",
               .POS = "27",
               .Lines = {{.BP = 500, .Taxable = 90000, .Tax = 4500}}});
  }
  GSTR1 g1(const char* from, const char* to) {
    return shop.read([&](sqlite::Conn& q) { return GSTR1Of(q, from, to); });
  }
  GSTR3B g3(const char* from, const char* to) {
    return shop.read([&](sqlite::Conn& q) { return GSTR3BOf(q, from, to); });
  }
};

TEST_F(LaterCancel, TheBillCountsInItsOwnMonthAsIssued) {
  const GSTR3B sep = g3("2024-09-01", "2024-09-30");
  EXPECT_EQ(sep.Out31a, (TaxHeads{100000 + 40000 + 20000000, 2400000, 9000 + 1000, 9000 + 1000}));
  const GSTR1 g = g1("2024-09-01", "2024-09-30");
  ASSERT_EQ(g.B2B.size(), 1u);
  EXPECT_EQ(g.B2B[0].ID, "b2b");
  ASSERT_EQ(g.B2CL.size(), 1u);
  ASSERT_EQ(g.B2CS.size(), 1u);
  EXPECT_EQ(g.B2CS[0].Taxable, 40000);
  // Issued 1 to 4; only the one cancelled within September is cancelled.
  EXPECT_EQ(g.Docs, (std::vector<DocRow>{{"Invoices for outward supply", "A-1", "A-4", 4, 1}}));
}

TEST_F(LaterCancel, ItsCancellationIsTheLaterMonthsReduction) {
  const GSTR3B oct = g3("2024-10-01", "2024-10-31");
  EXPECT_EQ(oct.Out31a,
            (TaxHeads{90000 - 100000 - 40000 - 20000000, -2400000, 2250 - 9000 - 1000, 2250 - 9000 - 1000}));
  EXPECT_EQ(oct.Inter, (std::vector<PlaceSum>{{"29-Karnataka", -20000000, -2400000}}));

  const GSTR1 g = g1("2024-10-01", "2024-10-31");
  EXPECT_TRUE(g.B2B.empty());
  EXPECT_TRUE(g.B2CL.empty());
  // A credit note to the registered buyer, on the cancellation's date.
  ASSERT_EQ(g.CDNR.size(), 1u);
  EXPECT_EQ(g.CDNR[0].ID, "b2b");
  EXPECT_EQ(g.CDNR[0].No, "A-1");
  EXPECT_EQ(g.CDNR[0].Kind, "C");
  EXPECT_EQ(g.CDNR[0].Date, "2024-10-05");
  EXPECT_EQ(g.CDNR[0].Taxable, 100000);
  EXPECT_EQ(g.CDNR[0].CGST, 9000);
  EXPECT_EQ(g.CDNR[0].SGST, 9000);
  // A credit note on the large sale to a consumer.
  ASSERT_EQ(g.CDNUR.size(), 1u);
  EXPECT_EQ(g.CDNUR[0].ID, "b2cl");
  EXPECT_EQ(g.CDNUR[0].Kind, "B2CL");
  EXPECT_EQ(g.CDNUR[0].Note, "C");
  EXPECT_EQ(g.CDNUR[0].IGST, 2400000);
  // The small sale nets into October's consumer sales at its rate.
  ASSERT_EQ(g.B2CS.size(), 1u);
  EXPECT_EQ(g.B2CS[0].BP, 500);
  EXPECT_EQ(g.B2CS[0].Taxable, 90000 - 40000);
  EXPECT_EQ(g.B2CS[0].CGST + g.B2CS[0].SGST, 4500 - 2000);
  // October issued only its own bill.
  EXPECT_EQ(g.Docs, (std::vector<DocRow>{{"Invoices for outward supply", "A-5", "A-5", 1, 0}}));

  // The two months together: each cancelled bill counts nowhere.
  const GSTR3B both = g3("2024-09-01", "2024-10-31");
  EXPECT_EQ(both.Out31a, (TaxHeads{90000, 0, 2250, 2250}));
}

TEST_F(LaterCancel, TheLaterMonthsFileCarriesTheNotes) {
  const GSTR1 g = g1("2024-10-01", "2024-10-31");
  const company::Company c = shop.read([](sqlite::Conn& q) { return company::LoadCompany(q); });
  const PortalBuild file = buildGSTR1(c, g);
  EXPECT_EQ(file.Blockers, std::vector<Warning>{});
  EXPECT_EQ(testing::schemaFaults("gstr1.schema.json", file.Data), "");
  const core::Json j = core::Json::parse(file.Data);
  ASSERT_EQ(j["cdnr"].size(), 1u);
  EXPECT_EQ(j["cdnr"][0]["nt"][0]["nt_dt"], "05-10-2024");
  EXPECT_EQ(j["cdnr"][0]["nt"][0]["ntty"], "C");
  ASSERT_EQ(j["cdnur"].size(), 1u);
  EXPECT_EQ(j["cdnur"][0]["typ"], "B2CL");
}

// A cancelled return is a debit note in the month of its cancellation.
TEST_F(LaterCancel, ACancelledReturnIsADebitNoteLater) {
  shop.bill({.ID = "ret",
             .VType = "sale_return",
             .Series = "R",
             .No = 1,
             .Date = "2024-10-20",
             .Party = "reg",
             .Name = "Reg Buyer",
             .POS = "27",
             .Cancelled = "2024-11-03",
             .ReturnOf = "b2b",
             .Lines = {{.Taxable = 10000, .Tax = 1800}}});
  const GSTR1 nov = g1("2024-11-01", "2024-11-30");
  ASSERT_EQ(nov.CDNR.size(), 1u);
  EXPECT_EQ(nov.CDNR[0].Kind, "D");
  EXPECT_EQ(g3("2024-11-01", "2024-11-30").Out31a, (TaxHeads{10000, 0, 900, 900}));
  EXPECT_EQ(g3("2024-10-01", "2024-10-31").Out31a.CGST, 2250 - 9000 - 1000 - 900);
}

// Whether tax is paid is one decision per document: an export or SEZ bill
// with IGST on one line and a 0 % line is with payment on every row, so its
// file has one group and no empty one.
TEST(MixedZeroRated, IsWithPaymentAsAWholeDocument) {
  TaxShop shop;
  shop.indianShop();
  shop.party("ae", "Gulf LLC", R"({"country":"AE"})");
  shop.party("sez", "SEZ Unit", R"({"taxId":")" + GSTINFor("24AABCS9999C1Z") + R"(","sez":"true"})");
  shop.bill({.ID = "exp",
             .No = 1,
             .Date = "2024-09-10",
             .Party = "ae",
             .Name = "Gulf LLC",
             .POS = "96",
             .IGST = true,
             .ZR = "export",
             .ShipNo = "1234567",
             .ShipDate = "2024-09-11",
             .Port = "INBOM4",
             .Lines = {{.BP = 0, .Taxable = 5000, .Tax = 0}, {.BP = 1800, .Taxable = 10000, .Tax = 1800}}});
  shop.bill({.ID = "sezb",
             .No = 2,
             .Date = "2024-09-12",
             .Party = "sez",
             .Name = "SEZ Unit",
             .POS = "24",
             .IGST = true,
             .ZR = "sez",
             .Lines = {{.BP = 0, .Taxable = 3000, .Tax = 0}, {.BP = 1800, .Taxable = 10000, .Tax = 1800}}});
  const GSTR1 g = shop.read([](sqlite::Conn& q) { return GSTR1Of(q, "2024-09-01", "2024-09-30"); });
  ASSERT_EQ(g.EXP.size(), 2u);
  for (const GSTRow& r : g.EXP) EXPECT_EQ(r.Kind, "WPAY") << r.BP;
  ASSERT_EQ(g.B2B.size(), 2u);
  for (const GSTRow& r : g.B2B) EXPECT_EQ(r.InvType, "SEZWP") << r.BP;
  EXPECT_EQ(g.Blockers, std::vector<Warning>{});
  const PortalFile file = shop.read([](sqlite::Conn& q) { return GSTR1File(q, "2024-09-01", "2024-09-30"); });
  EXPECT_EQ(testing::schemaFaults("gstr1.schema.json", file.Data), "");
  const core::Json j = core::Json::parse(file.Data);
  ASSERT_EQ(j["exp"].size(), 1u);
  EXPECT_EQ(j["exp"][0]["exp_typ"], "WPAY");
  EXPECT_EQ(j["exp"][0]["inv"][0]["itms"].size(), 2u);
  EXPECT_EQ(j["b2b"][0]["inv"][0]["inv_typ"], "SEWP");

  // Under the letter of undertaking the whole bill is without payment.
  shop.exec("UPDATE sales SET lut = 1 WHERE id = 'exp'");
  const GSTR1 lut = shop.read([](sqlite::Conn& q) { return GSTR1Of(q, "2024-09-01", "2024-09-30"); });
  for (const GSTRow& r : lut.EXP) EXPECT_EQ(r.Kind, "WOPAY") << r.BP;
}

}  // namespace
}  // namespace zlm::tax
