// The rules every return shares: the period, the CGST half, the B2CL limit,
// the set-off of credit, and how a bill's party and place are read.
#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_time.h"
#include "support/invalid.h"
#include "tax/internal.h"
#include "tax_shop.h"

namespace zlm::tax {
namespace {

using testing::Bill;
using testing::Entry;
using testing::GSTINFor;
using testing::Line;
using testing::TaxShop;

TEST(CheckPeriod, DefaultsToTheMonthOfTheEndAndRefusesBadDates) {
  zlm::testing::FakeTime time(core::Time(std::chrono::seconds(1778500800)));  // 2026-05-11, noon UTC
  struct Case {
    const char *from, *to, *error, *wantFrom, *wantTo;
  };
  const Case cases[] = {
      {"", "", "", "2026-05-01", "2026-05-11"},
      {"", "2024-03-31", "", "2024-03-01", "2024-03-31"},
      {"2024-04-01", "2024-04-01", "", "2024-04-01", "2024-04-01"},
      {"2024-02-30", "2024-03-31", "Report date is not valid", "", ""},
      {"2024-2-01", "2024-03-31", "Report date is not valid", "", ""},
      {"", "2024-03", "Report date is not valid", "", ""},
      {"2024-04-02", "2024-04-01", "The start date is after the end date", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
    if (*c.error) {
      EXPECT_EQ(zlm::testing::invalidMessage([&] { CheckPeriod(c.from, c.to); }), c.error);
      continue;
    }
    const Period p = CheckPeriod(c.from, c.to);
    EXPECT_EQ(p.From, c.wantFrom);
    EXPECT_EQ(p.To, c.wantTo);
  }
}

TEST(CentralHalf, TruncatesTowardZeroAndLeavesTheRestToSGST) {
  const std::pair<Money, Money> cases[] = {{5, 2}, {-5, -2}, {7, 3}, {-7, -3}, {1801, 900}, {0, 0}, {1, 0}};
  for (auto [tax, cgst] : cases) {
    EXPECT_EQ(CentralHalf(tax), cgst) << tax;
    const TaxSplit s = splitTax(false, tax);
    EXPECT_EQ(s.CGST + s.SGST, tax);
    EXPECT_EQ(s.IGST, 0);
  }
  EXPECT_EQ(splitTax(false, 7).SGST, 4);
  EXPECT_EQ(splitTax(false, -7).SGST, -4);
  EXPECT_EQ(splitTax(true, 7).IGST, 7);
}

TEST(B2CLLimit, ChangedOnTheFirstOfAugust2024) {
  EXPECT_EQ(B2CLLimit("2024-07-31"), 25000000);
  EXPECT_EQ(B2CLLimit("2024-08-01"), 10000000);
  EXPECT_EQ(B2CLLimit("2025-01-01"), 10000000);
}

// The set-off against an independent reading: credit is used head by head
// in the fixed order, so the liability paid plus what is payable is the
// liability, and the credit used plus the carry is the credit.
TEST(SetOff, UsesIGSTCreditFirstAndNeverCGSTAgainstSGST) {
  struct Case {
    TaxHeads liability, credit, payable, carry;
  };
  const Case cases[] = {
      {{0, 1000, 500, 500}, {0, 1500, 100, 400}, {}, {}},
      {{0, 0, 300, 300}, {0, 400, 300, 0}, {}, {0, 0, 100, 0}},
      {{0, 100, 0, 0}, {0, 0, 50, 80}, {}, {0, 0, 0, 30}},
      {{0, 1000, 200, 200}, {0, 300, 0, 0}, {0, 700, 200, 200}, {}},
      // Negative heads count as nothing: returns above sales carry the credit whole.
      {{0, -500, 100, 100}, {0, 50, 20, -10}, {0, 0, 30, 100}, {0, 0, 0, 0}},
      // CGST credit never pays SGST.
      {{0, 0, 0, 400}, {0, 0, 400, 0}, {0, 0, 0, 400}, {0, 0, 400, 0}},
  };
  for (const Case& c : cases) {
    const SetOffResult r = SetOff(c.liability, c.credit);
    EXPECT_EQ(r.Payable, c.payable) << c.liability.IGST << " " << c.liability.CGST << " " << c.liability.SGST;
    EXPECT_EQ(r.Carry, c.carry) << c.credit.IGST << " " << c.credit.CGST << " " << c.credit.SGST;
  }
}

TEST(Warnings, CountEachKeyOnceWithItsFirstExample) {
  Warnings w;
  w.add("no_hsn", "Soap");
  w.add("bad_gstin", "X");
  w.add("no_hsn", "Oil");
  w.add("composition");
  const std::vector<Warning> want{{"no_hsn", 2, "Soap"}, {"bad_gstin", 1, "X"}, {"composition", 1, ""}};
  EXPECT_EQ(w.out(), want);
  EXPECT_TRUE(Warnings().out().empty());
}

TEST(GSTINShape, ThePatternAloneDecides) {
  EXPECT_TRUE(gstinShaped("27AAPFU0939F1ZV"));
  EXPECT_TRUE(gstinShaped("27AAPFU0939F1ZA"));  // wrong check character, right shape
  EXPECT_FALSE(gstinShaped("27AAPFU0939F1Z"));
  EXPECT_FALSE(gstinShaped("27AAPFU0939F0ZV"));  // the 13th may not be 0
  EXPECT_FALSE(gstinShaped("27AAPFU0939F1YV"));
  EXPECT_FALSE(gstinShaped("2AAAPFU0939F1ZV"));
}

struct Loaders : ::testing::Test {
  TaxShop shop;
  company::Company company;
  void SetUp() override { shop.indianShop(); }
  std::vector<GSTDoc> docs(const char* from, const char* to) {
    return shop.read([&](sqlite::Conn& q) {
      company = company::LoadCompany(q);
      return taxDocs(q, company, Period{from, to});
    });
  }
};

TEST_F(Loaders, ReadPartiesPlacesAndOldBills) {
  shop.party("ae", "Dubai Traders", R"({"country":"ae","taxId":")" + GSTINFor("27AAPFU0939F1Z") + R"("})");
  shop.party("low", "Lower", R"({"taxId":"  )" + std::string("27aapfu0939f1z") + "v" + R"(  ","state":" Goa "})");
  shop.party("short", "Short", R"({"taxId":"27AAPFU0939F1Z"})");
  shop.party("bad", "Bad", "not json");
  shop.bill({.ID = "b1", .No = 1, .Date = "2024-04-02", .Party = "ae", .POS = "27", .Lines = {{.Taxable = 100}}});
  shop.bill({.ID = "b2", .No = 2, .Date = "2024-04-02", .POS = "96", .Lines = {{.Taxable = 100}}});
  shop.bill({.ID = "b3", .No = 3, .Date = "2024-04-03", .Party = "ae", .Lines = {{.Taxable = 100}}});
  shop.bill({.ID = "b4", .No = 4, .Date = "2024-04-03", .Party = "low", .POS = "27", .Lines = {{.Taxable = 100}}});
  shop.bill({.ID = "b5", .No = 5, .Date = "2024-04-04", .Party = "short", .POS = "27", .Lines = {{.Taxable = 100}}});
  shop.bill({.ID = "b6",
             .No = 6,
             .Date = "2024-04-04",
             .Party = "bad",
             .POS = "27",
             .AmountOnly = true,
             .Lines = {{.Taxable = 100, .Qty = 2}, {.BP = 500, .Taxable = 50, .Qty = 3}}});
  shop.bill({.ID = "b0", .No = 7, .Date = "2024-03-31", .POS = "27", .Lines = {{.Taxable = 100}}});
  const std::vector<GSTDoc> d = docs("2024-04-01", "2024-04-30");
  ASSERT_EQ(d.size(), 6u);
  EXPECT_TRUE(d[0].Foreign);  // a party abroad, whatever its tax id
  EXPECT_FALSE(d[0].Registered);
  EXPECT_TRUE(d[1].Foreign);  // placed abroad
  // An old bill without a place: the shop's state, reported as charged.
  EXPECT_EQ(d[2].POS, "27");
  EXPECT_TRUE(d[2].OldPos);
  EXPECT_TRUE(d[2].OldForeign);
  EXPECT_FALSE(d[2].Foreign);
  EXPECT_TRUE(d[3].Registered);
  EXPECT_EQ(d[3].GSTIN, "27AAPFU0939F1ZV");
  EXPECT_EQ(d[3].PartyState, "Goa");
  EXPECT_FALSE(d[4].Registered);
  EXPECT_EQ(d[5].GSTIN, "");
  EXPECT_EQ(d[5].No, "A-6");
  ASSERT_EQ(d[5].Lines.size(), 2u);
  EXPECT_EQ(d[5].Lines[0].Qty, 0);  // an amount-only bill carries no quantities
  EXPECT_EQ(d[5].Lines[1].Qty, 0);
  const std::vector<RateSum> rates = d[5].byRate();
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates[0].BP, 500);
  EXPECT_EQ(rates[1].BP, 1800);
}

TEST_F(Loaders, VoucherTaxFollowsTheSupplierStateOnlyOnThePaidSide) {
  shop.party("goa", "Goa Supplier", R"({"state":"Goa"})");
  shop.entry(
      {.ID = "e1",
       .No = 1,
       .Date = "2024-04-05",
       .Party = "goa",
       .Name = "Goa Supplier",
       .Lines = {
           {.Amount = 1000, .Tax = 180}, {.Ln = 2, .Amount = 500, .Tax = -90}, {.Ln = 3, .Amount = 70, .BP = 0}}});
  shop.entry({.ID = "e2",
              .No = 2,
              .Date = "2024-04-06",
              .Party = "goa",
              .Split = 1,
              .Lines = {{.Amount = 1000, .Tax = 180, .Itc = 0}}});
  shop.entry({.ID = "e3",
              .Kind = "receipt",
              .No = 3,
              .Date = "2024-04-06",
              .AdvBP = 1800,
              .AdvValue = 1000,
              .Lines = {{.Ln = 98, .Amount = 180, .Tax = -180}}});
  const std::vector<TaxEntry> e = shop.read([&](sqlite::Conn& q) {
    company = company::LoadCompany(q);
    return taxEntries(q, company, Period{"2024-04-01", "2024-04-30"});
  });
  ASSERT_EQ(e.size(), 3u);  // the line without a rate and the advance line are not here
  EXPECT_EQ(e[0].Side, "in");
  EXPECT_TRUE(e[0].IGST);
  EXPECT_EQ(e[1].Side, "out");
  EXPECT_EQ(e[1].Amount, 500);
  EXPECT_EQ(e[1].Tax, 90);
  EXPECT_FALSE(e[1].IGST);
  EXPECT_EQ(e[2].Side, "nc");
  EXPECT_FALSE(e[2].IGST);  // the voucher's split decides
  EXPECT_EQ(e[2].No, "V-2");
}

TEST_F(Loaders, AnAdvanceShowsUntilItIsSetOff) {
  shop.party("p", "Asha", R"({"state":"Maharashtra"})");
  shop.entry({.ID = "adv",
              .Kind = "receipt",
              .Series = "R",
              .No = 1,
              .Date = "2024-04-10",
              .Party = "p",
              .AdvBP = 1800,
              .AdvValue = 10000,
              .Lines = {{.Ln = 98, .Amount = 1800, .Tax = -1800}}});
  shop.bill({.ID = "apr",
             .No = 1,
             .Date = "2024-04-20",
             .Party = "p",
             .POS = "27",
             .Lines = {{.Taxable = 4000, .Tax = 720}}});
  shop.bill({.ID = "may",
             .No = 2,
             .Date = "2024-05-03",
             .Party = "p",
             .POS = "27",
             .Lines = {{.Taxable = 6000, .Tax = 1080}}});
  shop.setOffAdvance("apr", "adv", 1800, 4000, 720);
  shop.setOffAdvance("may", "adv", 1800, 6000, 1080);
  auto adv = [&](const char* from, const char* to) {
    return shop.read([&](sqlite::Conn& q) {
      company = company::LoadCompany(q);
      return advancesOf(q, company, Period{from, to});
    });
  };
  const Advances april = adv("2024-04-01", "2024-04-30");
  ASSERT_EQ(april.Received.size(), 1u);
  EXPECT_EQ(april.Received[0].POS, "27");
  EXPECT_FALSE(april.Received[0].IGST);
  EXPECT_EQ(april.Received[0].Taxable, 6000);
  EXPECT_EQ(april.Received[0].Tax, 1080);
  EXPECT_TRUE(april.Adjusted.empty());
  const Advances may = adv("2024-05-01", "2024-05-31");
  EXPECT_TRUE(may.Received.empty());
  ASSERT_EQ(may.Adjusted.size(), 1u);
  EXPECT_EQ(may.Adjusted[0].Taxable, 6000);
  EXPECT_EQ(may.Adjusted[0].Tax, 1080);
  // Set off within the period it was received in: in neither list.
  const Advances both = adv("2024-04-01", "2024-05-31");
  EXPECT_TRUE(both.Received.empty());
  EXPECT_TRUE(both.Adjusted.empty());
}

TEST_F(Loaders, ShopChecksNameTheStateFirst) {
  shop.setting("state", "Atlantis");
  shop.setting("tax_id", "");
  Warnings w;
  shop.read([&](sqlite::Conn& q) {
    shopChecks(company::LoadCompany(q), w);
    return 0;
  });
  const std::vector<Warning> want{{"shop_state", 1, ""}, {"shop_gstin", 1, ""}};
  EXPECT_EQ(w.out(), want);
}

}  // namespace
}  // namespace zlm::tax
