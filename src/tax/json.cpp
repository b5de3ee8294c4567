// The returns as the web application reads them.
#include <nlohmann/json.hpp>

#include "tax/tax.h"

namespace zlm::tax {

using core::Json;

namespace {

Json headsJson(const TaxHeads& h) {
  return Json{{"taxable", h.Taxable}, {"igst", h.IGST}, {"cgst", h.CGST}, {"sgst", h.SGST}};
}

// The keys marked optional are left out when empty or false.
Json rowJson(const GSTRow& r) {
  Json j = Json::object();
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  text("id", r.ID);
  text("gstin", r.GSTIN);
  text("name", r.Name);
  text("no", r.No);
  text("date", r.Date);
  j["value"] = r.Value;
  text("pos", r.POS);
  text("kind", r.Kind);
  j["bp"] = r.BP;
  j["taxable"] = r.Taxable;
  j["igst"] = r.IGST;
  j["cgst"] = r.CGST;
  j["sgst"] = r.SGST;
  text("note", r.Note);
  text("port", r.Port);
  text("shipNo", r.ShipNo);
  text("shipDate", r.ShipDate);
  if (r.Inter) j["inter"] = true;
  text("invType", r.InvType);
  return j;
}

template <class T, class F>
Json listJson(const std::vector<T>& rows, F one) {
  Json a = Json::array();
  for (const T& r : rows) a.push_back(one(r));
  return a;
}

}  // namespace

Json WarningsJson(const std::vector<Warning>& ws) {
  return listJson(ws, [](const Warning& w) {
    Json j{{"key", w.Key}, {"n", w.N}};
    if (!w.Example.empty()) j["example"] = w.Example;
    return j;
  });
}

Json Gstr1Json(const GSTR1& g) {
  auto rows = [](const std::vector<GSTRow>& v) { return listJson(v, rowJson); };
  auto hsn = [](const std::vector<HSNRow>& v) {
    return listJson(v, [](const HSNRow& h) {
      return Json{{"hsn", h.HSN}, {"desc", h.Desc},       {"uqc", h.UQC},   {"qty", h.Qty},   {"value", h.Value},
                  {"bp", h.BP},   {"taxable", h.Taxable}, {"igst", h.IGST}, {"cgst", h.CGST}, {"sgst", h.SGST}};
    });
  };
  return Json{
      {"from", g.From},
      {"to", g.To},
      {"gstin", g.GSTIN},
      {"shopState", g.ShopState},
      {"b2b", rows(g.B2B)},
      {"b2cl", rows(g.B2CL)},
      {"b2cs", rows(g.B2CS)},
      {"cdnr", rows(g.CDNR)},
      {"cdnur", rows(g.CDNUR)},
      {"exp", rows(g.EXP)},
      {"at", rows(g.AT)},
      {"atadj", rows(g.ATADJ)},
      {"nil", listJson(g.Nil,
                       [](const NilRow& n) {
                         return Json{{"kind", n.Kind}, {"nil", n.Nil}, {"exempt", n.Exempt}, {"nonGst", n.NonGST}};
                       })},
      {"hsnB2b", hsn(g.HSNB2B)},
      {"hsnB2c", hsn(g.HSNB2C)},
      {"docs", listJson(g.Docs,
                        [](const DocRow& d) {
                          return Json{{"nature", d.Nature},
                                      {"from", d.From},
                                      {"to", d.To},
                                      {"total", d.Total},
                                      {"cancelled", d.Cancelled}};
                        })},
      {"warnings", WarningsJson(g.Warnings)},
      {"blockers", WarningsJson(g.Blockers)}};
}

Json Gstr3bJson(const GSTR3B& g) {
  return Json{{"from", g.From},
              {"to", g.To},
              {"gstin", g.GSTIN},
              {"shopState", g.ShopState},
              {"out31a", headsJson(g.Out31a)},
              {"out31b", headsJson(g.Out31b)},
              {"out31c", headsJson(g.Out31c)},
              {"out31d", headsJson(g.Out31d)},
              {"out31e", headsJson(g.Out31e)},
              {"inter", listJson(g.Inter,
                                 [](const PlaceSum& s) {
                                   return Json{{"pos", s.POS}, {"taxable", s.Taxable}, {"igst", s.IGST}};
                                 })},
              {"itc", headsJson(g.ITC)},
              {"itcRcm", headsJson(g.ITCRCM)},
              {"ineligible", headsJson(g.Ineligible)},
              {"inwardInter", g.InwardInter},
              {"inwardIntra", g.InwardIntra},
              {"nonGstInter", g.NonGSTInter},
              {"nonGstIntra", g.NonGSTIntra},
              {"payable", headsJson(g.Payable)},
              {"carry", headsJson(g.Carry)},
              {"warnings", WarningsJson(g.Warnings)},
              {"blockers", WarningsJson(g.Blockers)},
              {"composition", g.Composition},
              {"turnover", g.Turnover},
              {"inward", g.Inward}};
}

Json TaxReportJson(const TaxReport& t) {
  auto rates = [](const std::vector<TaxRate>& v) {
    return listJson(v, [](const TaxRate& r) { return Json{{"bp", r.BP}, {"taxable", r.Taxable}, {"tax", r.Tax}}; });
  };
  return Json{{"from", t.From},
              {"to", t.To},
              {"output", rates(t.Output)},
              {"input", rates(t.Input)},
              {"noCredit", rates(t.NoCredit)},
              {"outTax", t.OutTax},
              {"inTax", t.InTax},
              {"ncTax", t.NCTax},
              {"net", t.Net},
              {"docs", listJson(t.Docs, [](const TaxDoc& d) {
                 return Json{{"id", d.ID},       {"kind", d.Kind},    {"no", d.No},     {"date", d.Date},
                             {"party", d.Party}, {"taxId", d.TaxID},  {"side", d.Side}, {"taxable", d.Taxable},
                             {"tax", d.Tax},     {"cancel", d.Cancel}};
               })}};
}

Json PurchaseRegisterJson(const PurchaseRegister& r) {
  return Json{{"from", r.From},
              {"to", r.To},
              {"rows", listJson(r.Rows,
                                [](const PurchaseRow& p) {
                                  return Json{{"id", p.ID},           {"gstin", p.GSTIN},       {"name", p.Name},
                                              {"refNo", p.RefNo},     {"refDate", p.RefDate},   {"no", p.No},
                                              {"date", p.Date},       {"state", p.State},       {"return", p.Return},
                                              {"rates", p.Rates},     {"taxable", p.Taxable},   {"igst", p.IGST},
                                              {"cgst", p.CGST},       {"sgst", p.SGST},         {"total", p.Total},
                                              {"eligible", p.Eligible}, {"rcm", p.RCM}};
                                })},
              {"warnings", WarningsJson(r.Warnings)}};
}

Json VatReturnJson(const VATReturn& v) {
  auto box = [](const VATBox& b) {
    Json j = Json::object();
    if (!b.Region.empty()) j["region"] = b.Region;
    j["amount"] = b.Amount;
    j["vat"] = b.VAT;
    return j;
  };
  return Json{{"from", v.From},
              {"to", v.To},
              {"trn", v.TRN},
              {"country", v.Country},
              {"standard", listJson(v.Standard, box)},
              {"reverseCharge", box(v.ReverseCharge)},
              {"zero", box(v.Zero)},
              {"exempt", box(v.Exempt)},
              {"expenses", box(v.Expenses)},
              {"due", v.Due},
              {"credit", v.Credit},
              {"net", v.Net},
              {"warnings", WarningsJson(v.Warnings)}};
}

}  // namespace zlm::tax
