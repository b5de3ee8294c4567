// The returns' answers member for member, on records written by hand: the
// order of the members, texts of a row left out when empty, flags only when
// set, a box's region only when there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"
#include "tax/tax.h"

namespace zlm::tax {
namespace {

const Warning kWarned{"no_hsn", 2, "S-4"};
const std::string kWarnedJson = R"({"key":"no_hsn","n":2,"example":"S-4"})";

TEST(TaxAnswers, Gstr1HoldsEveryMember) {
  const GSTRow full{"s1",   "27AAPFU0939F1ZV", "Kiran", "S-1",  "2024-09-02", 11800, "27-Maharashtra",
                    "Regular", 1800, 10000, 0, 900, 900, "C", "INBOM1", "SB-7", "2024-09-03", true, "SEZWP"};
  GSTRow bare;
  bare.Value = 5;
  GSTR1 g;
  g.From = "2024-09-01";
  g.To = "2024-09-30";
  g.GSTIN = "27AAPFU0939F1ZV";
  g.ShopState = "27-Maharashtra";
  g.B2B = {full, bare};
  g.EXP = {bare};
  g.Nil = {{"Intra-State supplies to registered persons", 1, 2, 3}};
  g.HSNB2C = {{"6109", "T-shirts", "PCS-PIECES", 2.5, 1180, 1800, 1000, 0, 90, 90}};
  g.Docs = {{"Invoices for outward supply", "A-5", "A-8", 4, 1}};
  g.Warnings = {kWarned};
  g.Blockers = {{"no_gstin", 1, ""}};
  const std::string fullJson =
      R"({"id":"s1","gstin":"27AAPFU0939F1ZV","name":"Kiran","no":"S-1","date":"2024-09-02","value":11800,)"
      R"("pos":"27-Maharashtra","kind":"Regular","bp":1800,"taxable":10000,"igst":0,"cgst":900,"sgst":900,)"
      R"("note":"C","port":"INBOM1","shipNo":"SB-7","shipDate":"2024-09-03","inter":true,"invType":"SEZWP"})";
  const std::string bareJson = R"({"value":5,"bp":0,"taxable":0,"igst":0,"cgst":0,"sgst":0})";
  EXPECT_EQ(core::DumpJson(Gstr1Json(g)),
            R"({"from":"2024-09-01","to":"2024-09-30","gstin":"27AAPFU0939F1ZV","shopState":"27-Maharashtra",)"
            R"("b2b":[)" + fullJson + "," + bareJson + R"(],"b2cl":[],"b2cs":[],"cdnr":[],"cdnur":[],"exp":[)" +
                bareJson +
                R"(],"at":[],"atadj":[],"nil":[{"kind":"Intra-State supplies to registered persons","nil":1,)"
                R"("exempt":2,"nonGst":3}],"hsnB2b":[],"hsnB2c":[{"hsn":"6109","desc":"T-shirts","uqc":"PCS-PIECES",)"
                R"("qty":2.5,"value":1180,"bp":1800,"taxable":1000,"igst":0,"cgst":90,"sgst":90}],"docs":[)"
                R"({"nature":"Invoices for outward supply","from":"A-5","to":"A-8","total":4,"cancelled":1}],)"
                R"("warnings":[)" + kWarnedJson + R"(],"blockers":[{"key":"no_gstin","n":1}]})");
}

TEST(TaxAnswers, Gstr3bHoldsEveryMember) {
  GSTR3B g;
  g.From = "2024-09-01";
  g.To = "2024-09-30";
  g.GSTIN = "27AAPFU0939F1ZV";
  g.ShopState = "27-Maharashtra";
  g.Out31a = {10000, 0, 900, 900};
  g.Out31b = {1, 2, 3, 4};
  g.Inter = {{"29-Karnataka", 5000, 900}};
  g.ITC = {2000, 0, 180, 180};
  g.Payable = {0, 0, 720, 720};
  g.InwardInter = 11;
  g.InwardIntra = 12;
  g.NonGSTInter = 13;
  g.NonGSTIntra = 14;
  g.Warnings = {kWarned};
  g.Composition = true;
  g.Turnover = 99;
  g.Inward = 98;
  const std::string zero = R"({"taxable":0,"igst":0,"cgst":0,"sgst":0})";
  EXPECT_EQ(core::DumpJson(Gstr3bJson(g)),
            R"({"from":"2024-09-01","to":"2024-09-30","gstin":"27AAPFU0939F1ZV","shopState":"27-Maharashtra",)"
            R"("out31a":{"taxable":10000,"igst":0,"cgst":900,"sgst":900},"out31b":{"taxable":1,"igst":2,"cgst":3,)"
            R"("sgst":4},"out31c":)" + zero + R"(,"out31d":)" + zero + R"(,"out31e":)" + zero +
                R"(,"inter":[{"pos":"29-Karnataka","taxable":5000,"igst":900}],"itc":{"taxable":2000,"igst":0,)"
                R"("cgst":180,"sgst":180},"itcRcm":)" + zero + R"(,"ineligible":)" + zero +
                R"(,"inwardInter":11,"inwardIntra":12,"nonGstInter":13,"nonGstIntra":14,"payable":{"taxable":0,)"
                R"("igst":0,"cgst":720,"sgst":720},"carry":)" + zero + R"(,"warnings":[)" + kWarnedJson +
                R"(],"blockers":[],"composition":true,"turnover":99,"inward":98})");
}

TEST(TaxAnswers, ReportRegisterAndVatReturnHoldEveryMember) {
  TaxReport t{"2024-10-01", "2024-10-31", {{1800, 10000, 1800}}, {{500, 2000, 100}}, {}, 1800, 100, 0, 1700, {}};
  t.Docs = {{"v4", "payment", "V-3", "2024-10-12", "Sun", "27AAA", "in", 2000, 360, true}};
  EXPECT_EQ(core::DumpJson(TaxReportJson(t)),
            R"({"from":"2024-10-01","to":"2024-10-31","output":[{"bp":1800,"taxable":10000,"tax":1800}],)"
            R"("input":[{"bp":500,"taxable":2000,"tax":100}],"noCredit":[],"outTax":1800,"inTax":100,"ncTax":0,)"
            R"("net":1700,"docs":[{"id":"v4","kind":"payment","no":"V-3","date":"2024-10-12","party":"Sun",)"
            R"("taxId":"27AAA","side":"in","taxable":2000,"tax":360,"cancel":true}]})");

  PurchaseRegister r{"2024-10-01", "2024-10-31", {}, {kWarned}};
  r.Rows = {{"p1", "27AAA", "Sun", "INV-9", "2024-10-02", "P-1", "2024-10-03", "27-Maharashtra", true, "5%, 18%",
             -1000, 0, -90, -90, -1180, true, false}};
  EXPECT_EQ(core::DumpJson(PurchaseRegisterJson(r)),
            R"({"from":"2024-10-01","to":"2024-10-31","rows":[{"id":"p1","gstin":"27AAA","name":"Sun",)"
            R"("refNo":"INV-9","refDate":"2024-10-02","no":"P-1","date":"2024-10-03","state":"27-Maharashtra",)"
            R"("return":true,"rates":"5%, 18%","taxable":-1000,"igst":0,"cgst":-90,"sgst":-90,"total":-1180,)"
            R"("eligible":true,"rcm":false}],"warnings":[)" + kWarnedJson + "]}");

  VATReturn v;
  v.From = "2024-10-01";
  v.To = "2024-10-31";
  v.TRN = "100";
  v.Country = "AE";
  v.Standard = {{"Dubai", 1000, 50}, {"", 20, 1}};
  v.ReverseCharge = {"", 3, 4};
  v.Due = 55;
  v.Credit = 5;
  v.Net = 50;
  EXPECT_EQ(core::DumpJson(VatReturnJson(v)),
            R"({"from":"2024-10-01","to":"2024-10-31","trn":"100","country":"AE","standard":[{"region":"Dubai",)"
            R"("amount":1000,"vat":50},{"amount":20,"vat":1}],"reverseCharge":{"amount":3,"vat":4},)"
            R"("zero":{"amount":0,"vat":0},"exempt":{"amount":0,"vat":0},"expenses":{"amount":0,"vat":0},)"
            R"("due":55,"credit":5,"net":50,"warnings":[]})");
}

}  // namespace
}  // namespace zlm::tax
