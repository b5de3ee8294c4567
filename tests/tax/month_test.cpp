// A whole month of a shop filed through GSTR-1 and GSTR-3B, every figure
// worked out again here from the vouchers as written: registered and walk-in
// buyers, inter-state sales, SEZ and export bills, a cancelled bill, credit
// and debit notes, reverse-charge purchases, advances and a composition
// dealer's bills.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "billing/billing.h"
#include "tax/internal.h"
#include "tax/tax.h"
#include "tax_shop.h"

namespace zlm::tax {
namespace {

using testing::Bill;
using testing::Entry;
using testing::EntryLine;
using testing::GSTINFor;
using testing::Line;
using testing::TaxShop;

// What the test knows of each party, declared rather than derived.
struct PartyKnown {
  std::string Name, Attrs;
  bool Registered = false, Foreign = false;
};

const std::map<std::string, std::string> kLabels{{"27", "27-Maharashtra"},
                                                 {"29", "29-Karnataka"},
                                                 {"24", "24-Gujarat"},
                                                 {"07", "07-Delhi"},
                                                 {"96", "96-Other Countries"}};

struct Month : ::testing::Test {
  TaxShop shop;
  std::map<std::string, PartyKnown> parties;
  std::vector<Bill> bills;                      // in the returns' order: date, series, number
  std::map<std::string, std::string> sections;  // the GSTR-1 section each sale belongs to
  std::vector<Entry> entries;

  void party(const std::string& id, PartyKnown p) {
    shop.party(id, p.Name, p.Attrs);
    parties[id] = std::move(p);
  }
  void bill(Bill b, const std::string& section = "") {
    if (b.Name.empty() && !b.Party.empty()) b.Name = parties.at(b.Party).Name;
    if (!section.empty()) sections[b.ID] = section;
    shop.bill(b);
    bills.push_back(std::move(b));
  }
  void entry(Entry e) {
    if (!e.Party.empty()) e.Name = parties.at(e.Party).Name;
    shop.entry(e);
    entries.push_back(std::move(e));
  }
  bool registered(const Bill& b) const { return !b.Party.empty() && parties.at(b.Party).Registered; }
  bool foreign(const Bill& b) const { return b.POS == "96" || (!b.Party.empty() && parties.at(b.Party).Foreign); }
  std::string label(const Bill& b) const { return kLabels.at(foreign(b) ? "96" : b.POS.empty() ? "27" : b.POS); }

  void SetUp() override {
    shop.indianShop();
    const std::string badCheck = GSTINFor("27AABCB4321Q1Z");
    party("reg", {"Reg Buyer", R"({"taxId":")" + GSTINFor("27AABCR1234A1Z") + R"(","state":"Maharashtra"})", true});
    party("reg29", {"Karnataka Buyer", R"({"taxId":")" + GSTINFor("29AABCK5678B1Z") + R"("})", true});
    party("sez", {"SEZ Unit", R"({"taxId":")" + GSTINFor("24AABCS9999C1Z") + R"("})", true});
    party("seznogst", {"SEZ No GSTIN", R"({"state":"Gujarat"})"});
    party("abroad", {"Gulf LLC", R"({"country":"AE","taxId":"AE100200300"})", false, true});
    party("ka", {"Karnataka Consumer", R"({"state":"Karnataka"})"});
    party("adv", {"Advance Payer", R"({"state":"Maharashtra"})"});
    party("badchk",
          {"Bad Check", R"({"taxId":")" + badCheck.substr(0, 14) + (badCheck[14] == 'A' ? "B" : "A") + R"("})", true});
    party("sup", {"Registered Supplier", R"({"taxId":")" + GSTINFor("27AABCT1111D1Z") + R"("})", true});
    party("supu", {"Local Supplier", R"({"state":"Karnataka"})"});
    party("rcm", {"Transport Agency", R"({"taxId":")" + GSTINFor("07AABCG2222E1Z") + R"(","state":"Delhi"})", true});

    // A large inter-state sale of July, when the limit was higher: not large.
    shop.bill({.ID = "o1",
               .Series = "O",
               .No = 1,
               .Date = "2024-07-10",
               .Party = "ka",
               .POS = "29",
               .IGST = true,
               .Lines = {{.Taxable = 16949153, .Tax = 3050847}}});
    // An advance of August, set off against a bill of September.
    entry({.ID = "adv0",
           .Kind = "receipt",
           .Series = "R",
           .No = 2,
           .Date = "2024-08-20",
           .Party = "adv",
           .AdvBP = 1200,
           .AdvValue = 5000,
           .Lines = {{.Ln = 98, .Amount = 600, .Tax = -600, .BP = 1200}}});
    entries.clear();  // not of the month

    bill({.ID = "a1",
          .No = 1,
          .Date = "2024-09-02",
          .Party = "reg",
          .POS = "27",
          .Lines = {{.Taxable = 10000, .Tax = 1801, .Qty = 2},
                    {.BP = 500, .Taxable = 2000, .Tax = 100, .HSN = "0401", .Unit = "kg", .Qty = 1.5},
                    {.BP = 0, .Taxable = 500, .HSN = "0701", .Unit = "KGS", .ZK = "exempt", .Qty = 0.1}}},
         "b2b");
    bill({.ID = "a2",
          .No = 2,
          .Date = "2024-09-02",
          .POS = "27",
          .Lines = {{.BP = 1200, .Taxable = 5000, .Tax = 600, .HSN = "6109", .Qty = 3},
                    {.BP = 0, .Taxable = 300, .HSN = "0701", .Unit = "KGS", .Qty = 0.2},
                    {.Taxable = 800, .Tax = 144, .HSN = "", .Name = "Loose item"}}},
         "b2cs");
    bill({.ID = "a3",
          .No = 3,
          .Date = "2024-09-03",
          .Party = "ka",
          .POS = "29",
          .IGST = true,
          .Lines = {{.Taxable = 10000000, .Tax = 1800000}}},
         "b2cl");
    bill({.ID = "a4",
          .No = 4,
          .Date = "2024-09-03",
          .Party = "ka",
          .POS = "29",
          .IGST = true,
          .Lines = {{.Taxable = 20000, .Tax = 3600, .HSN = "12"}}},
         "b2cs");
    bill({.ID = "p1",
          .VType = "purchase",
          .Series = "P",
          .No = 1,
          .Date = "2024-09-04",
          .Party = "sup",
          .POS = "27",
          .Lines = {{.Taxable = 20000, .Tax = 3600}}});
    bill({.ID = "p2",
          .VType = "purchase",
          .Series = "P",
          .No = 2,
          .Date = "2024-09-04",
          .Party = "supu",
          .POS = "27",
          .Lines = {{.BP = 1200, .Taxable = 1000, .Tax = 120}}});
    bill({.ID = "p3",
          .VType = "purchase",
          .Series = "P",
          .No = 3,
          .Date = "2024-09-04",
          .Party = "rcm",
          .POS = "27",
          .IGST = true,
          .RCM = true,
          .Lines = {{.Taxable = 10000, .Tax = 1800, .HSN = "9965"}}});
    bill({.ID = "p4",
          .VType = "purchase",
          .Series = "P",
          .No = 4,
          .Date = "2024-09-04",
          .Party = "sup",
          .POS = "27",
          .IGST = true,
          .Lines = {{.BP = 0, .Taxable = 700, .ZK = "nongst"}}});
    bill({.ID = "p5",
          .VType = "purchase",
          .Series = "P",
          .No = 5,
          .Date = "2024-09-04",
          .Party = "sup",
          .POS = "27",
          .Lines = {{.BP = 0, .Taxable = 400}}});
    bill({.ID = "a5",
          .No = 5,
          .Date = "2024-09-05",
          .Party = "reg29",
          .POS = "29",
          .IGST = true,
          .Lines = {{.BP = 2800, .Taxable = 10000, .Tax = 2800, .HSN = "8703"}}},
         "b2b");
    bill({.ID = "a6",
          .No = 6,
          .Date = "2024-09-05",
          .POS = "27",
          .Cancelled = "2024-09-06",
          .Lines = {{.Taxable = 1000, .Tax = 180}}},
         "b2cs");
    bill({.ID = "a8",
          .No = 8,
          .Date = "2024-09-08",
          .Party = "sez",
          .POS = "24",
          .IGST = true,
          .ZR = "sez",
          .LUT = true,
          .Lines = {{.Taxable = 40000, .Tax = 0}}},
         "b2b");
    bill({.ID = "a9",
          .No = 9,
          .Date = "2024-09-08",
          .Party = "seznogst",
          .POS = "24",
          .IGST = true,
          .ZR = "sez",
          .Lines = {{.Taxable = 10000, .Tax = 1800}}},
         "b2cs");
    bill({.ID = "e1",
          .Series = "E",
          .No = 1,
          .Date = "2024-09-08",
          .Party = "abroad",
          .POS = "96",
          .IGST = true,
          .ZR = "export",
          .LUT = true,
          .ShipNo = "1234567",
          .ShipDate = "2024-09-07",
          .Port = "INBOM4",
          .Lines = {{.BP = 0, .Taxable = 30000, .HSN = "5208", .Unit = "MTR", .Qty = 100}}},
         "exp");
    bill({.ID = "e2",
          .Series = "E",
          .No = 2,
          .Date = "2024-09-08",
          .Party = "abroad",
          .POS = "96",
          .IGST = true,
          .ZR = "export",
          .Lines = {{.Taxable = 10000, .Tax = 1800, .HSN = "5208", .Unit = "MTR", .Qty = 40}}},
         "exp");
    bill({.ID = "a10",
          .No = 10,
          .Date = "2024-09-10",
          .Party = "reg",
          .POS = "27",
          .AmountOnly = true,
          .Lines = {{.Taxable = 500, .Tax = 90}}},
         "b2b");
    bill({.ID = "a11",
          .No = 11,
          .Date = "2024-09-10",
          .Party = "adv",
          .POS = "27",
          .Lines = {{.Taxable = 6000, .Tax = 1080}}},
         "b2cs");
    bill({.ID = "a12",
          .No = 12,
          .Date = "2024-09-10",
          .Party = "adv",
          .POS = "27",
          .Lines = {{.BP = 1200, .Taxable = 3000, .Tax = 360, .HSN = "6109"}}},
         "b2cs");
    bill({.ID = "r1",
          .VType = "sale_return",
          .Series = "R",
          .No = 1,
          .Date = "2024-09-15",
          .Party = "reg",
          .POS = "27",
          .ReturnOf = "a1",
          .Lines = {{.Taxable = 1000, .Tax = 180}}},
         "b2b");
    bill({.ID = "r2",
          .VType = "sale_return",
          .Series = "R",
          .No = 2,
          .Date = "2024-09-15",
          .POS = "27",
          .ReturnOf = "a2",
          .Lines = {{.BP = 1200, .Taxable = 1000, .Tax = 120, .HSN = "6109"}}},
         "b2cs");
    bill({.ID = "r3",
          .VType = "sale_return",
          .Series = "R",
          .No = 3,
          .Date = "2024-09-15",
          .Party = "ka",
          .POS = "29",
          .IGST = true,
          .ReturnOf = "a3",
          .Lines = {{.Taxable = 9000000, .Tax = 1620000}}},
         "b2cl");
    bill({.ID = "r4",
          .VType = "sale_return",
          .Series = "R",
          .No = 4,
          .Date = "2024-09-15",
          .Party = "ka",
          .POS = "29",
          .IGST = true,
          .ReturnOf = "o1",
          .Lines = {{.Taxable = 11000000, .Tax = 1980000}}},
         "b2cs");
    bill({.ID = "a13",
          .No = 13,
          .Date = "2024-09-16",
          .Party = "badchk",
          .POS = "27",
          .Lines = {{.Taxable = 1000, .Tax = 180}}},
         "b2b");
    // Saved before places were stored: charged CGST and SGST to another state.
    bill({.ID = "a14", .No = 14, .Date = "2024-09-16", .Party = "reg29", .Lines = {{.Taxable = 2000, .Tax = 360}}},
         "b2b");
    bill({.ID = "pr1",
          .VType = "purchase_return",
          .Series = "Q",
          .No = 1,
          .Date = "2024-09-20",
          .Party = "sup",
          .POS = "27",
          .ReturnOf = "p1",
          .Lines = {{.Taxable = 2000, .Tax = 360}}});
    bill({.ID = "pr2",
          .VType = "purchase_return",
          .Series = "Q",
          .No = 2,
          .Date = "2024-09-20",
          .Party = "supu",
          .POS = "27",
          .ReturnOf = "p2",
          .Lines = {{.BP = 1200, .Taxable = 100, .Tax = 12}}});
    // Bills of the shop's composition days.
    bill({.ID = "c1",
          .Series = "C",
          .No = 1,
          .Date = "2024-09-25",
          .TaxSystem = "gst_comp",
          .Lines = {{.BP = 0, .Taxable = 1000}}});
    bill({.ID = "c2",
          .VType = "purchase",
          .Series = "CP",
          .No = 1,
          .Date = "2024-09-25",
          .Party = "sup",
          .TaxSystem = "gst_comp",
          .Lines = {{.BP = 0, .Taxable = 400}}});

    entry({.ID = "v1",
           .No = 1,
           .Date = "2024-09-05",
           .Party = "sup",
           .Split = 1,
           .Lines = {{.Amount = 5000, .Tax = 900}}});
    entry({.ID = "v2",
           .No = 2,
           .Date = "2024-09-05",
           .Party = "sup",
           .Split = 1,
           .Lines = {{.Amount = 2000, .Tax = 360, .Itc = 0}}});
    entry({.ID = "v3",
           .Kind = "receipt",
           .No = 3,
           .Date = "2024-09-06",
           .Party = "reg",
           .Split = 2,
           .Lines = {{.Amount = 1000, .Tax = -180}}});
    entry({.ID = "v4",
           .No = 4,
           .Date = "2024-09-06",
           .Party = "rcm",
           .Split = 2,
           .Lines = {{.Amount = 3000, .Tax = 540, .Rcm = 1}}});
    entry({.ID = "v5", .No = 5, .Date = "2024-09-07", .Party = "supu", .Lines = {{.Amount = 1500, .Tax = 270}}});
    entry({.ID = "adv1",
           .Kind = "receipt",
           .Series = "R",
           .No = 1,
           .Date = "2024-09-09",
           .Party = "adv",
           .AdvBP = 1800,
           .AdvValue = 10000,
           .Lines = {{.Ln = 98, .Amount = 1800, .Tax = -1800}}});
    shop.setOffAdvance("a11", "adv1", 1800, 6000, 1080);
    shop.setOffAdvance("a12", "adv0", 1200, 3000, 360);
  }

  // The line sums of a bill per rate.
  static std::map<int64_t, std::pair<Money, Money>> rates(const Bill& b) {
    std::map<int64_t, std::pair<Money, Money>> out;
    for (const Line& l : b.Lines) {
      out[l.BP].first += l.Taxable;
      out[l.BP].second += l.Tax;
    }
    return out;
  }
  static void split(bool igst, Money tax, Money& i, Money& c, Money& s) {
    i = igst ? tax : 0;
    c = igst ? 0 : tax / 2;
    s = igst ? 0 : tax - tax / 2;
  }
};

TEST_F(Month, GSTR1HoldsEverySaleOnceInItsTable) {
  const GSTR1 got = shop.read([](sqlite::Conn& q) { return GSTR1Of(q, "2024-09-01", "2024-09-30"); });

  GSTR1 want;
  std::map<std::pair<std::string, int64_t>, GSTRow> b2cs;
  std::map<std::string, NilRow> nil;
  std::map<std::tuple<bool, std::string, std::string, int64_t>, HSNRow> hsn;
  for (const Bill& b : bills) {
    if (b.isPurchase() || b.TaxSystem != "gst" || !b.Cancelled.empty()) continue;
    const std::string sec = sections.at(b.ID);
    const bool reg = registered(b), zero = foreign(b) || !b.ZR.empty(), note = b.isReturn() || b.AmountOnly;
    for (auto [bp, sums] : rates(b)) {
      if (bp == 0 && !zero) {
        std::string kind = std::string(b.IGST ? "Inter" : "Intra") + "-State supplies to " +
                           (reg ? "registered persons" : "unregistered persons");
        for (const Line& l : b.Lines) {
          if (l.BP != 0) continue;
          NilRow& n = nil[kind];
          (l.ZK == "exempt" ? n.Exempt : l.ZK == "nongst" ? n.NonGST : n.Nil) += b.sign() * l.Taxable;
        }
        continue;
      }
      GSTRow r{.ID = b.ID,
               .GSTIN = "",
               .Name = b.Name,
               .No = b.Series + "-" + std::to_string(b.No),
               .Date = b.Date,
               .Value = b.total(),
               .POS = label(b),
               .BP = bp,
               .Taxable = sums.first,
               .Inter = b.IGST};
      if (!b.Party.empty()) r.GSTIN = nlohmann::json::parse(parties.at(b.Party).Attrs).value("taxId", "");
      split(b.IGST, sums.second, r.IGST, r.CGST, r.SGST);
      const bool noTax = b.LUT || sums.second == 0;
      if (b.ZR == "sez" && sec == "b2b") r.InvType = noTax ? "SEZWOP" : "SEZWP";
      if (sec == "b2cs") {
        GSTRow& s = b2cs[{r.POS, bp}];
        s.POS = r.POS;
        s.Kind = "OE";
        s.BP = bp;
        s.Taxable += b.sign() * r.Taxable;
        s.IGST += b.sign() * r.IGST;
        s.CGST += b.sign() * r.CGST;
        s.SGST += b.sign() * r.SGST;
      } else if (sec == "b2b" && !note) {
        r.Kind = r.InvType;
        want.B2B.push_back(r);
      } else if (sec == "b2b") {
        r.Kind = b.isReturn() ? "C" : "D";
        want.CDNR.push_back(r);
      } else if (sec == "b2cl" && !note) {
        want.B2CL.push_back(r);
      } else if (sec == "exp" && !note) {
        r.Kind = noTax ? "WOPAY" : "WPAY";
        r.Port = b.Port;
        r.ShipNo = b.ShipNo;
        r.ShipDate = b.ShipDate;
        want.EXP.push_back(r);
      } else {
        r.Kind = sec == "b2cl" ? "B2CL" : noTax ? "EXPWOP" : "EXPWP";
        r.Note = b.isReturn() ? "C" : "D";
        want.CDNUR.push_back(r);
      }
    }
    for (const Line& l : b.Lines) {
      static const std::map<std::string, std::string> uqc{
          {"PCS", "PCS"}, {"kg", "KGS"}, {"KGS", "KGS"}, {"MTR", "MTR"}};
      HSNRow& h = hsn[{!reg, l.HSN, uqc.at(l.Unit), l.BP}];
      if (h.Desc.empty()) h = {.HSN = l.HSN, .Desc = l.Name, .UQC = uqc.at(l.Unit), .BP = l.BP};
      h.Qty = billing::RoundQty(h.Qty + b.sign() * (b.AmountOnly ? 0 : l.Qty));
      h.Taxable += b.sign() * l.Taxable;
      h.Value += b.sign() * (l.Taxable + l.Tax);
      Money i, c, s;
      split(b.IGST, b.sign() * l.Tax, i, c, s);
      h.IGST += i;
      h.CGST += c;
      h.SGST += s;
    }
  }
  for (auto& [key, row] : b2cs)
    if (row.Taxable || row.IGST || row.CGST) want.B2CS.push_back(row);
  for (const char* k :
       {"Inter-State supplies to registered persons", "Intra-State supplies to registered persons",
        "Inter-State supplies to unregistered persons", "Intra-State supplies to unregistered persons"}) {
    NilRow n = nil[k];
    n.Kind = k;
    want.Nil.push_back(n);
  }
  for (auto& [key, row] : hsn) (std::get<0>(key) ? want.HSNB2C : want.HSNB2B).push_back(row);

  EXPECT_EQ(got.From, "2024-09-01");
  EXPECT_EQ(got.To, "2024-09-30");
  EXPECT_EQ(got.ShopState, "27-Maharashtra");
  EXPECT_EQ(got.B2B, want.B2B);
  EXPECT_EQ(got.B2CL, want.B2CL);
  EXPECT_EQ(got.B2CS, want.B2CS);
  EXPECT_EQ(got.CDNR, want.CDNR);
  EXPECT_EQ(got.CDNUR, want.CDNUR);
  EXPECT_EQ(got.EXP, want.EXP);
  EXPECT_EQ(got.Nil, want.Nil);
  EXPECT_EQ(got.HSNB2B, want.HSNB2B);
  EXPECT_EQ(got.HSNB2C, want.HSNB2C);

  // A few figures by hand, against a shared misreading of the rules.
  ASSERT_FALSE(got.B2B.empty());
  EXPECT_EQ(got.B2B[1].CGST, 900);  // 1801 paise of tax: CGST the truncated half
  EXPECT_EQ(got.B2B[1].SGST, 901);
  ASSERT_EQ(got.CDNUR.size(), 1u);  // the return of the large sale; the return of July's bill nets into B2CS
  EXPECT_EQ(got.CDNUR[0].No, "R-3");
  ASSERT_EQ(got.B2CS.size(), 4u);
  EXPECT_EQ(got.B2CS[0].POS, "24-Gujarat");
  EXPECT_EQ(got.B2CS[3].POS, "29-Karnataka");
  EXPECT_EQ(got.B2CS[3].IGST, 3600 - 1980000);

  // Advances received and still open, and those of August set off now.
  const std::vector<GSTRow> at{{.POS = "27-Maharashtra", .BP = 1800, .Taxable = 4000, .CGST = 360, .SGST = 360}};
  const std::vector<GSTRow> atadj{{.POS = "27-Maharashtra", .BP = 1200, .Taxable = 3000, .CGST = 180, .SGST = 180}};
  EXPECT_EQ(got.AT, at);
  EXPECT_EQ(got.ATADJ, atadj);

  // A-7 was never saved and A-6 was cancelled: two of fourteen numbers.
  const std::vector<DocRow> docs{{"Invoices for outward supply", "A-1", "A-14", 14, 2},
                                 {"Invoices for outward supply", "E-1", "E-2", 2, 0},
                                 {"Credit Note", "R-1", "R-4", 4, 0}};
  EXPECT_EQ(got.Docs, docs);

  const std::string bad = nlohmann::json::parse(parties.at("badchk").Attrs)["taxId"];
  const std::vector<Warning> warnings{
      {"no_hsn", 1, "Loose item"},          {"short_hsn", 1, "Goods 12"},
      {"sez_gstin", 1, "A-9 SEZ No GSTIN"}, {"no_ship", 1, "E-2 Gulf LLC"},
      {"bad_gstin", 1, "Bad Check " + bad}, {"old_interstate", 1, "A-14 Karnataka Buyer"}};
  EXPECT_EQ(got.Warnings, warnings);
  // What the portal would refuse: the buyer GSTIN that fails its check, the
  // Karnataka consumers' rate netted below zero by a return, the HSN faults
  // and the SEZ buyer without a GSTIN.
  const std::vector<Warning> blockers{{"bad_gstin", 1, "Bad Check " + bad},
                                      {"pj_negative", 1, "B2CS 29-Karnataka 18%"},
                                      {"no_hsn", 1, "Loose item"},
                                      {"short_hsn", 1, "Goods 12"},
                                      {"sez_gstin", 1, "A-9 SEZ No GSTIN"}};
  EXPECT_EQ(got.Blockers, blockers);
}

TEST_F(Month, GSTR3BSumsTheHeadsAndSetsTheCreditOff) {
  const GSTR3B got = shop.read([](sqlite::Conn& q) { return GSTR3BOf(q, "2024-09-01", "2024-09-30"); });

  GSTR3B want;
  std::map<std::string, PlaceSum> places;
  std::vector<std::string> supplierCases;
  auto add = [](TaxHeads& h, Money taxable, bool igst, Money tax) {
    Money i, c, s;
    split(igst, tax, i, c, s);
    h.add(taxable, i, c, s);
  };
  for (const Bill& b : bills) {
    if (!b.Cancelled.empty()) continue;
    const int sign = b.sign();
    const bool reg = registered(b), zero = foreign(b) || !b.ZR.empty();
    if (b.TaxSystem == "gst_comp") {
      (b.isPurchase() ? want.Inward : want.Turnover) += sign * b.taxable();
      continue;
    }
    for (auto [bp, sums] : rates(b)) {
      const Money taxable = sign * sums.first, tax = sign * sums.second;
      if (bp == 0 && b.isPurchase()) {
        for (const Line& l : b.Lines)
          if (l.BP == 0)
            (l.ZK == "nongst" ? (b.IGST ? want.NonGSTInter : want.NonGSTIntra)
                              : (b.IGST ? want.InwardInter : want.InwardIntra)) += sign * l.Taxable;
      } else if (bp == 0 && !zero) {
        for (const Line& l : b.Lines)
          if (l.BP == 0) (l.ZK == "nongst" ? want.Out31e : want.Out31c).Taxable += sign * l.Taxable;
      } else if (b.isPurchase() && b.RCM) {
        add(want.Out31d, taxable, b.IGST, tax);
        add(want.ITCRCM, 0, b.IGST, tax);
      } else if (b.isPurchase() && reg) {
        add(want.ITC, taxable, b.IGST, tax);
      } else if (b.isPurchase()) {
        add(want.Ineligible, taxable, b.IGST, tax);
        if (!b.isReturn()) supplierCases.push_back(b.Name + " " + b.Series + "-" + std::to_string(b.No));
      } else if (zero) {
        add(want.Out31b, taxable, b.IGST, tax);
      } else {
        add(want.Out31a, taxable, b.IGST, tax);
        if (b.IGST && !reg) {
          places[label(b)].POS = label(b);
          places[label(b)].Taxable += taxable;
          places[label(b)].IGST += tax;
        }
      }
    }
  }
  // The voucher tax lines, by hand: what each is and where it goes.
  add(want.ITC, 5000, false, 900);         // V-1: tax paid with credit to a registered supplier
  add(want.Ineligible, 2000, false, 360);  // V-2: no credit
  add(want.Out31a, 1000, true, 180);       // V-3: tax charged on a receipt
  add(want.Out31d, 3000, true, 540);       // V-4: reverse charge, credit taken
  add(want.ITCRCM, 0, true, 540);
  add(want.Ineligible, 1500, true, 270);  // V-5: a supplier of Karnataka without a GSTIN
  supplierCases.push_back("Local Supplier V-5");
  const std::vector<Warning> warnings{{"supplier_gstin", static_cast<int64_t>(supplierCases.size()), supplierCases[0]}};
  // The advance still open at the month's end, less August's set off now.
  add(want.Out31a, 4000, false, 720);
  add(want.Out31a, -3000, false, -360);
  for (auto& [k, p] : places)
    if (p.Taxable || p.IGST) want.Inter.push_back(p);

  EXPECT_EQ(got.Out31a, want.Out31a);
  EXPECT_EQ(got.Out31b, want.Out31b);
  EXPECT_EQ(got.Out31c, want.Out31c);
  EXPECT_EQ(got.Out31d, want.Out31d);
  EXPECT_EQ(got.Out31e, want.Out31e);
  EXPECT_EQ(got.Inter, want.Inter);
  EXPECT_EQ(got.ITC, want.ITC);
  EXPECT_EQ(got.ITCRCM, want.ITCRCM);
  EXPECT_EQ(got.Ineligible, want.Ineligible);
  EXPECT_EQ(got.InwardInter, want.InwardInter);
  EXPECT_EQ(got.InwardIntra, want.InwardIntra);
  EXPECT_EQ(got.NonGSTInter, want.NonGSTInter);
  EXPECT_EQ(got.NonGSTIntra, want.NonGSTIntra);
  EXPECT_EQ(got.Turnover, 1000);
  EXPECT_EQ(got.Inward, 400);
  EXPECT_FALSE(got.Composition);

  // The set-off takes equal amounts off liability and credit, so what is
  // left of one less what is left of the other is the difference of the
  // two (negative heads count as nothing); reverse-charge tax is paid on top.
  auto pos = [](Money v) { return std::max<Money>(0, v); };
  const TaxHeads liability{0, want.Out31a.IGST + want.Out31b.IGST, want.Out31a.CGST, want.Out31a.SGST};
  const TaxHeads credit{0, want.ITC.IGST + want.ITCRCM.IGST, want.ITC.CGST + want.ITCRCM.CGST,
                        want.ITC.SGST + want.ITCRCM.SGST};
  const Money rcm = pos(want.Out31d.IGST) + pos(want.Out31d.CGST) + pos(want.Out31d.SGST);
  EXPECT_EQ(
      got.Payable.IGST + got.Payable.CGST + got.Payable.SGST - rcm - got.Carry.IGST - got.Carry.CGST - got.Carry.SGST,
      pos(liability.IGST) + pos(liability.CGST) + pos(liability.SGST) - pos(credit.IGST) - pos(credit.CGST) -
          pos(credit.SGST));
  SetOffResult so = SetOff(liability, credit);
  so.Payable.IGST += pos(want.Out31d.IGST);
  so.Payable.CGST += pos(want.Out31d.CGST);
  so.Payable.SGST += pos(want.Out31d.SGST);
  EXPECT_EQ(got.Payable, so.Payable);
  EXPECT_EQ(got.Carry, so.Carry);
  EXPECT_EQ(got.Warnings, warnings);
}

TEST_F(Month, ACompositionDealerIsToldToFileOnTurnover) {
  shop.setting("gst_scheme", "composition");
  const GSTR3B g3 = shop.read([](sqlite::Conn& q) { return GSTR3BOf(q, "2024-09-01", "2024-09-30"); });
  EXPECT_TRUE(g3.Composition);
  EXPECT_EQ(g3.Turnover, 1000);
  EXPECT_EQ(g3.Inward, 400);
  ASSERT_FALSE(g3.Warnings.empty());
  EXPECT_EQ(g3.Warnings.back(), (Warning{"composition", 1, ""}));
  const GSTR1 g1 = shop.read([](sqlite::Conn& q) { return GSTR1Of(q, "2024-09-01", "2024-09-30"); });
  ASSERT_FALSE(g1.Warnings.empty());
  EXPECT_EQ(g1.Warnings.back(), (Warning{"composition", 1, ""}));
}

}  // namespace
}  // namespace zlm::tax
