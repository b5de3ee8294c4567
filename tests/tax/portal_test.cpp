// The GST portal's upload files: the forms of their figures, a small month
// written out and compared byte for byte with files made by hand, every file
// checked against JSON Schemas of the portal's records by a standard
// validator, and the blockers that stop a file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "company/company.h"
#include "core/errors.h"
#include "support/temp_dir.h"
#include "tax/internal.h"
#include "portal_schema.h"
#include "tax_shop.h"

namespace zlm::tax {
namespace {

using testing::Bill;
using testing::GSTINFor;
using testing::Line;
using testing::TaxShop;
using testing::schemaFaults;

const std::string kDir = ZLM_SOURCE_DIR "/tests/tax/portal/";

std::string fileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f) << path;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(PortalForms, MoneyRatesQuantitiesAndDates) {
  const std::pair<Money, const char*> money[] = {{0, "0.00"},
                                                 {1, "0.01"},
                                                 {-150, "-1.50"},
                                                 {123450, "1234.50"},
                                                 {-5, "-0.05"},
                                                 {100, "1.00"},
                                                 {INT64_MIN, "-92233720368547758.08"}};
  for (const auto& [m, text] : money) EXPECT_EQ(portalAmount(m), text) << m;
  const std::pair<int64_t, const char*> rates[] = {{1800, "18"}, {25, "0.25"}, {150, "1.5"}, {0, "0"}, {10, "0.1"}};
  for (const auto& [bp, text] : rates) EXPECT_EQ(portalRate(bp), text) << bp;
  const std::pair<double, const char*> qtys[] = {{2, "2"}, {1.005, "1"}, {2.5, "2.5"}, {0.126, "0.13"}, {-0.001, "0"}};
  for (const auto& [q, text] : qtys) EXPECT_EQ(portalQty(q), text) << q;
  EXPECT_EQ(pDate("2024-04-05"), "05-04-2024");
  for (const char* s : {"2024-02-30", "5/4/2024", ""}) EXPECT_EQ(pDate(s), s);
  for (int64_t bp : {0, 10, 25, 100, 150, 300, 500, 600, 750, 1200, 1800, 2800, 4000}) EXPECT_TRUE(portalRateOK(bp));
  for (int64_t bp : {1400, 200, 1, -1800}) EXPECT_FALSE(portalRateOK(bp));
}

TEST(PortalForms, ReturnPeriodIsOneMonthOrOneCalendarQuarter) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"2024-04-01", "2024-04-30", "042024"}, {"2024-04-01", "2024-06-30", "062024"},
      {"2024-10-01", "2024-12-31", "122024"}, {"2024-02-01", "2024-02-29", "022024"},
      {"2023-02-01", "2023-02-28", "022023"}, {"2024-05-01", "2024-07-31", ""},
      {"2024-04-02", "2024-04-30", ""},       {"2024-04-01", "2024-05-15", ""},
      {"2025-01-01", "2025-12-31", ""},       {"2024-02-01", "2024-02-28", ""},
      {"2024-04-01", "2024-05-31", ""},       {"2024-13-01", "2024-13-31", ""}};
  for (const auto& [from, to, fp] : cases) EXPECT_EQ(returnPeriod(from, to), fp) << from << " " << to;
}

TEST(PortalForms, NumbersAndPlaces) {
  for (const char* ok : {"INV/2024-25/001", "A-1", "7", "0A", "abcdefghij123456"}) EXPECT_TRUE(validInvNo(ok)) << ok;
  for (const char* bad : {"INV/2024-25/0001X", "00/0-", "A B", "", "0", "A_1", "फ-1"})
    EXPECT_FALSE(validInvNo(bad)) << bad;
  const std::pair<const char*, const char*> places[] = {
      {"27", "27"}, {"27-Maharashtra", "27"}, {"96-Other Countries", ""}, {"96", ""}, {"", ""}, {" 27", ""},
      {"99", ""},   {"Maharashtra", ""}};
  for (const auto& [place, code] : places) EXPECT_EQ(posCode(place), code) << place;
}

// A month of an Indian shop: a two-rate bill to a registered buyer, a local
// walk-in sale, a service to a consumer in another state, and a purchase.
struct AprilShop : ::testing::Test {
  TaxShop shop;
  void SetUp() override {
    shop.indianShop();
    shop.party("reg", "Reg Buyer", R"({"taxId":")" + GSTINFor("27AABCR1234A1Z") + R"(","state":"Maharashtra"})");
    shop.party("ka", "Karnataka Consumer", R"({"state":"Karnataka"})");
    shop.party("sup", "Registered Supplier", R"({"taxId":")" + GSTINFor("27AABCT1111D1Z") + R"("})");
    shop.bill({.ID = "s1",
               .No = 1,
               .Date = "2024-04-05",
               .Party = "reg",
               .Name = "Reg Buyer",
               .POS = "27",
               .Lines = {{.BP = 1800, .Taxable = 100000, .Tax = 18000, .HSN = "8471", .Qty = 2, .Name = "Laptop"},
                         {.BP = 500, .Taxable = 20000, .Tax = 1000, .HSN = "6109", .Qty = 1, .Name = "T-shirt"}}});
    shop.bill({.ID = "s2",
               .No = 2,
               .Date = "2024-04-10",
               .POS = "27",
               .Lines = {{.BP = 1800, .Taxable = 50000, .Tax = 9000, .HSN = "8471", .Qty = 1, .Name = "Laptop"}}});
    shop.bill(
        {.ID = "s3",
         .No = 3,
         .Date = "2024-04-12",
         .Party = "ka",
         .Name = "Karnataka Consumer",
         .POS = "29",
         .IGST = true,
         .Lines = {{.BP = 1200, .Taxable = 10000, .Tax = 1200, .HSN = "998314", .Qty = 3, .Name = "Repair service"}}});
    shop.bill({.ID = "p1",
               .VType = "purchase",
               .Series = "P",
               .No = 1,
               .Date = "2024-04-08",
               .Party = "sup",
               .Name = "Registered Supplier",
               .POS = "27",
               .Lines = {{.BP = 1800, .Taxable = 10000, .Tax = 1800, .HSN = "8471", .Qty = 1, .Name = "Laptop"}}});
  }
};

TEST_F(AprilShop, FilesMatchTheHandMadeOnesAndTheirSchemas) {
  const PortalFile g1 = shop.read([](sqlite::Conn& q) { return GSTR1File(q, "2024-04-01", "2024-04-30"); });
  EXPECT_EQ(g1.Name, "GSTR1_27AAPFU0939F1ZV_042024.json");
  EXPECT_EQ(g1.Data + "\n", fileText(kDir + "gstr1_april.json"));
  EXPECT_EQ(schemaFaults("gstr1.schema.json", g1.Data), "");

  const PortalFile g3 = shop.read([](sqlite::Conn& q) { return GSTR3BFile(q, "2024-04-01", "2024-04-30"); });
  EXPECT_EQ(g3.Name, "GSTR3B_27AAPFU0939F1ZV_042024.json");
  EXPECT_EQ(g3.Data + "\n", fileText(kDir + "gstr3b_april.json"));
  EXPECT_EQ(schemaFaults("gstr3b.schema.json", g3.Data), "");
}

TEST_F(AprilShop, AFileIsRefusedWhileItsReturnHasBlockers) {
  // Half a month is no return period.
  const GSTR1 g = shop.read([](sqlite::Conn& q) { return GSTR1Of(q, "2024-04-01", "2024-04-15"); });
  EXPECT_EQ(g.Blockers, (std::vector<Warning>{{"pj_period", 1, "2024-04-01 \u2013 2024-04-15"}}));
  for (auto* make : {&GSTR1File, &GSTR3BFile}) {
    try {
      shop.read([&](sqlite::Conn& q) { return make(q, "2024-04-01", "2024-04-15"); });
      ADD_FAILURE() << "a file was made";
    } catch (const core::InvalidError& e) {
      EXPECT_STREQ(e.what(), "Fix the points shown in red before making the portal file");
    }
  }
  // A VAT shop files no GST return.
  shop.setting("tax_system", "vat");
  const GSTR3B v = shop.read([](sqlite::Conn& q) { return GSTR3BOf(q, "2024-04-01", "2024-04-30"); });
  ASSERT_FALSE(v.Blockers.empty());
  EXPECT_EQ(v.Blockers[0], (Warning{"pj_not_gst", 1, ""}));
}

TEST(PortalSchemas, RefuseFilesOutsideThePortalsForms) {
  // The schemas are no blank cheques: each broken copy of the hand-made file fails.
  const nlohmann::json good = nlohmann::json::parse(fileText(kDir + "gstr1_april.json"));
  std::vector<std::pair<std::string, std::function<void(nlohmann::json&)>>> breaks{
      {"one-digit place", [](nlohmann::json& j) { j["b2cs"][0]["pos"] = "7"; }},
      {"rate off the list", [](nlohmann::json& j) { j["b2cs"][0]["rt"] = 14; }},
      {"long invoice number", [](nlohmann::json& j) { j["b2b"][0]["inv"][0]["inum"] = "INV/2024-25/0001X"; }},
      {"system date", [](nlohmann::json& j) { j["b2b"][0]["inv"][0]["idt"] = "2024-04-05"; }},
      {"money as text", [](nlohmann::json& j) { j["b2b"][0]["inv"][0]["val"] = "1390.00"; }},
      {"unknown key", [](nlohmann::json& j) { j["b2cs"][0]["cess"] = 0; }},
      {"missing taxable value", [](nlohmann::json& j) { j["hsn"]["hsn_b2b"][0].erase("txval"); }},
      {"empty list written", [](nlohmann::json& j) { j["b2cl"] = nlohmann::json::array(); }},
      {"null written", [](nlohmann::json& j) { j["b2b"][0]["inv"][0]["pos"] = nullptr; }},
      {"IGST beside CGST", [](nlohmann::json& j) { j["b2b"][0]["inv"][0]["itms"][0]["itm_det"]["iamt"] = 1; }},
      {"bad period", [](nlohmann::json& j) { j["fp"] = "132024"; }},
  };
  breaks.emplace_back("empty export group", [](nlohmann::json& j) {
    j["exp"] = nlohmann::json::array({{{"exp_typ", "WPAY"}, {"inv", nlohmann::json::array()}}});
  });
  // The program's own check, which stops a file before it is offered, passes
  // the good file and refuses every broken copy, as the standard validator does.
  EXPECT_EQ(portalSchemaFaults("gstr1", good.dump()), std::vector<std::string>{});
  for (auto& [what, change] : breaks) {
    nlohmann::json j = good;
    change(j);
    EXPECT_NE(schemaFaults("gstr1.schema.json", j.dump()), "") << what;
    EXPECT_FALSE(portalSchemaFaults("gstr1", j.dump()).empty()) << what;
  }
  nlohmann::json g3 = nlohmann::json::parse(fileText(kDir + "gstr3b_april.json"));
  EXPECT_EQ(portalSchemaFaults("gstr3b", g3.dump()), std::vector<std::string>{});
  g3["itc_elg"]["itc_avl"].erase(3);
  EXPECT_NE(schemaFaults("gstr3b.schema.json", g3.dump()), "");
  EXPECT_FALSE(portalSchemaFaults("gstr3b", g3.dump()).empty());
  // A schema keyword the check does not know fails the check, never passes it.
  EXPECT_THROW(zlm::tax::schemaFaults(core::Json::parse(R"({"uniqueItems": true})"), core::Json::array()), core::Error);
}

// A return built straight from its rows, for the blockers of each section.
struct Built : ::testing::Test {
  company::Company c;
  GSTR1 g;
  void SetUp() override {
    c.Country = "IN";
    c.TaxSystem = "gst";
    c.GSTScheme = "regular";
    c.State = "Maharashtra";
    c.TaxID = GSTINFor("27AAPFU0939F1Z");
    g.From = "2024-04-01";
    g.To = "2024-04-30";
  }
  static GSTRow row(std::string id, std::string no, int64_t bp, Money taxable, Money tax, bool inter) {
    GSTRow r;
    r.ID = std::move(id);
    r.No = std::move(no);
    r.Date = "2024-04-03";
    r.BP = bp;
    r.Taxable = taxable;
    r.Value = taxable + tax;
    r.POS = inter ? "29-Karnataka" : "27-Maharashtra";
    r.Inter = inter;
    if (inter) {
      r.IGST = tax;
    } else {
      r.CGST = CentralHalf(tax);
      r.SGST = tax - r.CGST;
    }
    return r;
  }
  nlohmann::json file(const PortalBuild& b) { return nlohmann::json::parse(b.Data); }
};

TEST_F(Built, RowChecksCountRowsOrDocumentsAsTheyShould) {
  // One bill, two rates, a buyer GSTIN that fails and a number the portal refuses.
  const std::string good = GSTINFor("27ABCDE1234F1Z");
  const std::string bad = good.substr(0, 14) + (good[14] == '0' ? '1' : '0');
  for (int64_t bp : {500, 1800}) {
    GSTRow r = row("b1", "INV/2024-25/0001X", bp, 10000, bp, false);
    r.GSTIN = bad;
    r.Name = "Bad Buyer";
    g.B2B.push_back(r);
  }
  GSTRow self = row("b2", "A-2", 1400, 10000, 1400, false);
  self.GSTIN = c.TaxID;
  g.B2B.push_back(self);
  GSTRow mixed = row("", "", 1800, 5000, 900, false);
  mixed.IGST = 900;  // IGST within the shop's own state
  g.B2CS.push_back(mixed);
  GSTRow noPlace = row("", "", 1800, -100, -18, true);
  noPlace.POS = "99-Nowhere";
  g.B2CS.push_back(noPlace);
  const PortalBuild b = buildGSTR1(c, g);
  const std::vector<Warning> want{{"bad_gstin", 2, "Bad Buyer " + bad},
                                  {"pj_inv_no", 1, "INV/2024-25/0001X"},
                                  {"pj_self", 1, "A-2"},
                                  {"pj_rate", 1, "A-2 14%"},
                                  {"pj_mixed", 1, "27-Maharashtra 18%"},
                                  {"pj_pos", 1, " 99-Nowhere"},
                                  {"pj_negative", 1, "B2CS 99-Nowhere 18%"}};
  EXPECT_EQ(b.Blockers, want);
  const nlohmann::json j = file(b);
  ASSERT_EQ(j["b2b"].size(), 2u);
  ASSERT_EQ(j["b2b"][0]["inv"].size(), 1u);
  EXPECT_EQ(j["b2b"][0]["inv"][0]["itms"].size(), 2u);
  // The mixed row is still written as the place says: intra-state, CGST and SGST.
  EXPECT_EQ(j["b2cs"][0]["sply_ty"], "INTRA");
  EXPECT_TRUE(j["b2cs"][0].contains("camt"));
  EXPECT_FALSE(j["b2cs"][0].contains("iamt"));
  EXPECT_EQ(j["b2cs"][1]["pos"], "");
}

TEST_F(Built, SEZExportsNilAndHSNRows) {
  GSTRow sez = row("z1", "A-9", 1800, 10000, 1800, false);
  sez.GSTIN = GSTINFor("24AABCS9999C1Z");
  sez.POS = "24-Gujarat";
  sez.IGST = 1800;
  sez.CGST = sez.SGST = 0;
  sez.InvType = "SEZWP";
  g.B2B.push_back(sez);
  GSTRow bare = row("e1", "E-1", 0, 50000, 0, true);
  bare.Kind = "WOPAY";
  GSTRow portOnly = row("e2", "E-2", 0, 20000, 0, true);
  portOnly.Kind = "WOPAY";
  portOnly.Port = "inbom4";
  g.EXP = {bare, portOnly};
  g.Nil = {{"Inter-State supplies to registered persons", 0, 0, 0},
           {"Intra-State supplies to unregistered persons", 500, 0, 0}};
  HSNRow longName{
      .HSN = " 8471 ", .Desc = "A laptop computer of forty letters long!", .UQC = "PCS", .Qty = 2.004, .BP = 1800};
  HSNRow devanagari{.HSN = "9983", .Desc = std::string(40, ' ') + "\u0915\u093f", .UQC = "PCS", .Qty = 5, .BP = 1800};
  HSNRow hindi{.HSN = "6109", .Desc = "", .UQC = "PCS", .Qty = 1, .BP = 1800};
  for (int i = 0; i < 29; ++i) hindi.Desc += "\u0915";
  hindi.Desc += "\u093f\u0915";  // the 30th character is a vowel sign, the 31st a letter
  g.HSNB2C = {longName, devanagari, hindi, {.HSN = "12", .Desc = "Nuts & <bolts>", .UQC = "PCS", .BP = 1800}};
  g.Warnings = {{"sez_gstin", 1, "Z-1 SEZ"}};
  const PortalBuild b = buildGSTR1(c, g);
  const nlohmann::json j = file(b);

  const nlohmann::json& inv = j["b2b"][0]["inv"][0];
  EXPECT_EQ(inv["inv_typ"], "SEWP");
  EXPECT_EQ(inv["pos"], "24");
  EXPECT_TRUE(inv["itms"][0]["itm_det"].contains("iamt"));
  EXPECT_FALSE(inv["itms"][0]["itm_det"].contains("camt"));

  ASSERT_EQ(j["exp"].size(), 1u);
  const nlohmann::json& e = j["exp"][0]["inv"];
  EXPECT_FALSE(e[0].contains("sbpcode") || e[0].contains("sbnum") || e[0].contains("sbdt"));
  EXPECT_EQ(e[1]["sbpcode"], "INBOM4");
  EXPECT_FALSE(e[1].contains("sbnum"));

  EXPECT_EQ(j["nil"]["inv"].size(), 1u);
  EXPECT_EQ(j["nil"]["inv"][0]["sply_ty"], "INTRAB2C");

  const nlohmann::json& h = j["hsn"]["hsn_b2c"];
  EXPECT_FALSE(j["hsn"].contains("hsn_b2b"));
  EXPECT_EQ(h[0]["hsn_sc"], "8471");
  EXPECT_EQ(h[0]["desc"], "A laptop computer of forty let");
  EXPECT_EQ(h[0]["qty"], 2);
  EXPECT_EQ(h[1]["uqc"], "NA");
  EXPECT_EQ(h[1]["qty"], 0);
  EXPECT_EQ(h[1]["desc"], "\u0915\u093f");
  std::string cut;
  for (int i = 0; i < 29; ++i) cut += "\u0915";
  EXPECT_EQ(h[2]["desc"], cut + "\u093f");
  EXPECT_EQ(h[3]["num"], 4);
  // Texts are escaped as every JSON answer of the program escapes them.
  EXPECT_EQ(h[3]["desc"], "Nuts & <bolts>");
  EXPECT_NE(b.Data.find(R"("desc":"Nuts \u0026 \u003cbolts\u003e")"), std::string::npos);

  const std::vector<Warning> want{
      {"pj_ship", 1, "E-2  inbom4"}, {"short_hsn", 1, "Nuts & <bolts> 12"}, {"sez_gstin", 1, "Z-1 SEZ"}};
  EXPECT_EQ(b.Blockers, want);
}

TEST_F(Built, AnEmptyMonthHasOnlyItsHead) {
  g.Nil = {{"Inter-State supplies to registered persons", 0, 0, 0}};
  const PortalBuild b = buildGSTR1(c, g);
  EXPECT_EQ(b.Data, R"({"gstin":"27AAPFU0939F1ZV","fp":"042024","version":"GST3.2.2","hash":"hash"})");
  EXPECT_TRUE(b.Blockers.empty());
  const PortalBuild b3 = buildGSTR3B(c, GSTR3B{.From = "2024-04-01", .To = "2024-04-30"});
  EXPECT_NE(b3.Data.find(R"("unreg_details":[],"comp_details":[],"uin_details":[])"), std::string::npos);
  EXPECT_EQ(schemaFaults("gstr3b.schema.json", b3.Data), "");
}

TEST_F(Built, ShopChecksComeFirstInTheirOrder) {
  c.Country = "AE";
  c.TaxSystem = "vat";
  c.State = "Nowhere";
  c.TaxID = "100200300";
  g.From = "2024-04-01";
  g.To = "2024-05-15";
  const std::vector<Warning> want{{"pj_not_gst", 1, ""},
                                  {"shop_gstin", 1, "100200300"},
                                  {"shop_state", 1, ""},
                                  {"pj_period", 1, "2024-04-01 \u2013 2024-05-15"}};
  EXPECT_EQ(buildGSTR1(c, g).Blockers, want);
  GSTR3B g3{.From = g.From, .To = g.To};
  g3.Out31a.Taxable = -1;
  g3.ITC.CGST = -1;
  g3.Inter = {{"96-Other Countries", 100, 18}};
  std::vector<Warning> want3 = want;
  want3.push_back({"pj_negative", 2, "3.1(a)"});
  want3.push_back({"pj_pos", 1, "96-Other Countries"});
  EXPECT_EQ(buildGSTR3B(c, g3).Blockers, want3);
}

}  // namespace
}  // namespace zlm::tax
