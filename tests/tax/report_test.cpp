// The tax report: tax charged, tax paid with and without credit by rate, and
// the documents behind them, with bills cancelled across periods signed.
#include <gtest/gtest.h>

#include "support/invalid.h"
#include "tax/tax.h"
#include "tax_shop.h"

namespace zlm::tax {
namespace {

using testing::TaxShop;

struct Report : ::testing::Test {
  TaxShop shop;
  void SetUp() override {
    shop.indianShop();
    shop.party("sup", "Supplier", R"({"taxId":"27AABCT1111D1ZX"})");
    const std::string oct = "2024-10-";
    shop.bill({.ID = "s1",
               .No = 10,
               .Date = oct + "03",
               .Party = "sup",
               .Name = "Supplier",
               .Lines = {{.Taxable = 1000, .Tax = 180}, {.BP = 500, .Taxable = 200, .Tax = 10}}});
    shop.bill(
        {.ID = "s3", .No = 9, .Date = oct + "03", .Cancelled = "2024-11-02", .Lines = {{.Taxable = 1000, .Tax = 180}}});
    shop.bill(
        {.ID = "s2", .No = 11, .Date = oct + "04", .Cancelled = oct + "06", .Lines = {{.Taxable = 700, .Tax = 126}}});
    shop.bill({.ID = "s4",
               .No = 1,
               .Date = "2024-09-20",
               .Name = "Walk-in",
               .Cancelled = oct + "05",
               .Lines = {{.Taxable = 3000, .Tax = 540}}});
    shop.bill({.ID = "s0", .No = 2, .Date = "2024-09-21", .Lines = {{.Taxable = 5000, .Tax = 900}}});
    shop.bill({.ID = "s5",
               .VType = "sale_return",
               .Series = "R",
               .No = 1,
               .Date = oct + "07",
               .Lines = {{.Taxable = 100, .Tax = 18}}});
    shop.bill({.ID = "p1",
               .VType = "purchase",
               .Series = "P",
               .No = 1,
               .Date = oct + "08",
               .Party = "sup",
               .Name = "Supplier",
               .Lines = {{.Taxable = 2000, .Tax = 360}}});
    shop.bill({.ID = "p2",
               .VType = "purchase_return",
               .Series = "Q",
               .No = 1,
               .Date = oct + "09",
               .Lines = {{.Taxable = 200, .Tax = 36}}});
    shop.bill({.ID = "p3",
               .VType = "purchase",
               .Series = "P",
               .No = 2,
               .Date = oct + "09",
               .RCM = true,
               .Lines = {{.Taxable = 1000, .Tax = 180}}});
    shop.bill({.ID = "c1",
               .Series = "C",
               .No = 1,
               .Date = oct + "10",
               .TaxSystem = "gst_comp",
               .Lines = {{.BP = 100, .Taxable = 5000, .Tax = 50}}});
    shop.bill({.ID = "n1",
               .Series = "N",
               .No = 1,
               .Date = oct + "10",
               .TaxSystem = "none",
               .Lines = {{.BP = 0, .Taxable = 800}}});
    shop.bill({.ID = "s9", .No = 12, .Date = "2024-11-01", .Lines = {{.Taxable = 9000, .Tax = 1620}}});
    shop.entry({.ID = "v1",
                .No = 1,
                .Date = oct + "11",
                .Party = "sup",
                .Name = "Supplier",
                .Lines = {{.Amount = 1000, .Tax = 180}}});
    shop.entry({.ID = "v2", .No = 2, .Date = oct + "11", .Lines = {{.Amount = 500, .Tax = 90, .Itc = 0}}});
    shop.entry({.ID = "v3",
                .Kind = "receipt",
                .Series = "R",
                .No = 1,
                .Date = oct + "12",
                .AdvBP = 1800,
                .AdvValue = 10000,
                .Lines = {{.Ln = 98, .Amount = 1800, .Tax = -1800}}});
    shop.entry({.ID = "v4", .No = 3, .Date = oct + "12", .Lines = {{.Amount = 2000, .Tax = 360, .Rcm = 1}}});
    shop.entry({.ID = "v5", .No = 4, .Date = "2024-11-01", .Lines = {{.Amount = 2000, .Tax = 360}}});
    shop.setOffAdvance("s1", "v3", 1800, 500, 90);
  }
};

TEST_F(Report, SumsEachSideByRateAndListsTheDocuments) {
  const TaxReport t = shop.read([](sqlite::Conn& q) { return TaxReportOf(q, "2024-10-01", "2024-10-31"); });
  EXPECT_EQ(t.From, "2024-10-01");
  // Out at 18 %: s1 and s3 (cancelled only after the period), less s4
  // (September's, cancelled now) and the return s5, the reverse-charge
  // purchase p3 once more, less the advance set off on s1, plus the
  // advance received on v3 and the reverse-charge voucher v4.
  const std::vector<TaxRate> out{
      {500, 200, 10},
      {1800, 1000 + 1000 - 3000 - 100 + 1000 - 500 + 10000 + 2000, 180 + 180 - 540 - 18 + 180 - 90 + 1800 + 360}};
  const std::vector<TaxRate> in{{1800, 2000 - 200 + 1000 + 1000 + 2000, 360 - 36 + 180 + 180 + 360}};
  const std::vector<TaxRate> nc{{1800, 500, 90}};
  EXPECT_EQ(t.Output, out);
  EXPECT_EQ(t.Input, in);
  EXPECT_EQ(t.NoCredit, nc);
  EXPECT_EQ(t.OutTax, 10 + 2052);
  EXPECT_EQ(t.InTax, 1044);
  EXPECT_EQ(t.NCTax, 90);
  EXPECT_EQ(t.Net, 2062 - 1044);

  const std::vector<TaxDoc> docs{
      {"s1", "sale", "A-10", "2024-10-03", "Supplier", "27AABCT1111D1ZX", "out", 1200, 190, false},
      {"s3", "sale", "A-9", "2024-10-03", "", "", "out", 1000, 180, false},
      {"s4", "sale", "A-1", "2024-10-05", "Walk-in", "", "out", -3000, -540, true},
      {"s5", "sale_return", "R-1", "2024-10-07", "", "", "out", -100, -18, false},
      {"p1", "purchase", "P-1", "2024-10-08", "Supplier", "27AABCT1111D1ZX", "in", 2000, 360, false},
      {"p3", "purchase", "P-2", "2024-10-09", "", "", "in", 1000, 180, false},
      {"p2", "purchase_return", "Q-1", "2024-10-09", "", "", "in", -200, -36, false},
      {"c1", "sale", "C-1", "2024-10-10", "", "", "out", 5000, 50, false},
      {"v1", "payment", "V-1", "2024-10-11", "Supplier", "27AABCT1111D1ZX", "in", 1000, 180, false},
      {"v2", "payment", "V-2", "2024-10-11", "", "", "nc", 500, 90, false},
      {"v3", "receipt", "R-1", "2024-10-12", "", "", "out", 10000, 1800, false},
      {"v4", "payment", "V-3", "2024-10-12", "", "", "in", 2000, 360, false},
  };
  EXPECT_EQ(t.Docs, docs);
}

TEST_F(Report, AnEmptyPeriodGivesEmptyListsAndBadDatesAreRefused) {
  const TaxReport t = shop.read([](sqlite::Conn& q) { return TaxReportOf(q, "2023-01-01", "2023-01-31"); });
  EXPECT_TRUE(t.Output.empty() && t.Input.empty() && t.NoCredit.empty() && t.Docs.empty());
  EXPECT_EQ(t.Net, 0);
  const core::Json j = TaxReportJson(t);
  EXPECT_EQ(core::DumpJson(j),
            R"({"from":"2023-01-01","to":"2023-01-31","output":[],"input":[],"noCredit":[],"outTax":0,"inTax":0,)"
            R"("ncTax":0,"net":0,"docs":[]})");
  EXPECT_EQ(zlm::testing::invalidMessage(
                [&] { shop.read([](sqlite::Conn& q) { return TaxReportOf(q, "2024-10-02", "2024-10-01"); }); }),
            "The start date is after the end date");
}

}  // namespace
}  // namespace zlm::tax
