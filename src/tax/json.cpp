// The returns as the web application reads them, through their field tables.
#include <nlohmann/json.hpp>

#include "core/fields.h"
#include "tax/tax.h"

namespace zlm::tax {

using core::Field;
using core::FieldTable;
using core::Json;

namespace {

const FieldTable<Warning>& warningFields() {
  static const FieldTable<Warning> table{
      Field("key", &Warning::Key),
      Field("n", &Warning::N),
      Field("example", &Warning::Example).omitEmpty(),
  };
  return table;
}

const FieldTable<TaxHeads>& headsFields() {
  using R = TaxHeads;
  static const FieldTable<R> table{
      Field("taxable", &R::Taxable),
      Field("igst", &R::IGST),
      Field("cgst", &R::CGST),
      Field("sgst", &R::SGST),
  };
  return table;
}

// The texts and the flag are left out when empty or false.
const FieldTable<GSTRow>& rowFields() {
  using R = GSTRow;
  static const FieldTable<R> table{
      Field("id", &R::ID).omitEmpty(),
      Field("gstin", &R::GSTIN).omitEmpty(),
      Field("name", &R::Name).omitEmpty(),
      Field("no", &R::No).omitEmpty(),
      Field("date", &R::Date).omitEmpty(),
      Field("value", &R::Value),
      Field("pos", &R::POS).omitEmpty(),
      Field("kind", &R::Kind).omitEmpty(),
      Field("bp", &R::BP),
      Field("taxable", &R::Taxable),
      Field("igst", &R::IGST),
      Field("cgst", &R::CGST),
      Field("sgst", &R::SGST),
      Field("note", &R::Note).omitEmpty(),
      Field("port", &R::Port).omitEmpty(),
      Field("shipNo", &R::ShipNo).omitEmpty(),
      Field("shipDate", &R::ShipDate).omitEmpty(),
      Field("inter", &R::Inter).omitEmpty(),
      Field("invType", &R::InvType).omitEmpty(),
  };
  return table;
}

const FieldTable<NilRow>& nilFields() {
  using R = NilRow;
  static const FieldTable<R> table{
      Field("kind", &R::Kind),
      Field("nil", &R::Nil),
      Field("exempt", &R::Exempt),
      Field("nonGst", &R::NonGST),
  };
  return table;
}

const FieldTable<HSNRow>& hsnFields() {
  using R = HSNRow;
  static const FieldTable<R> table{
      Field("hsn", &R::HSN),   Field("desc", &R::Desc),       Field("uqc", &R::UQC),   Field("qty", &R::Qty),
      Field("value", &R::Value), Field("bp", &R::BP),         Field("taxable", &R::Taxable), Field("igst", &R::IGST),
      Field("cgst", &R::CGST), Field("sgst", &R::SGST),
  };
  return table;
}

const FieldTable<DocRow>& docFields() {
  using R = DocRow;
  static const FieldTable<R> table{
      Field("nature", &R::Nature), Field("from", &R::From),           Field("to", &R::To),
      Field("total", &R::Total),   Field("cancelled", &R::Cancelled),
  };
  return table;
}

const FieldTable<GSTR1>& gstr1Fields() {
  using R = GSTR1;
  static const FieldTable<R> table{
      Field("from", &R::From),
      Field("to", &R::To),
      Field("gstin", &R::GSTIN),
      Field("shopState", &R::ShopState),
      Field("b2b", &R::B2B, rowFields()),
      Field("b2cl", &R::B2CL, rowFields()),
      Field("b2cs", &R::B2CS, rowFields()),
      Field("cdnr", &R::CDNR, rowFields()),
      Field("cdnur", &R::CDNUR, rowFields()),
      Field("exp", &R::EXP, rowFields()),
      Field("at", &R::AT, rowFields()),
      Field("atadj", &R::ATADJ, rowFields()),
      Field("nil", &R::Nil, nilFields()),
      Field("hsnB2b", &R::HSNB2B, hsnFields()),
      Field("hsnB2c", &R::HSNB2C, hsnFields()),
      Field("docs", &R::Docs, docFields()),
      Field("warnings", &R::Warnings, warningFields()),
      Field("blockers", &R::Blockers, warningFields()),
  };
  return table;
}

const FieldTable<PlaceSum>& placeFields() {
  static const FieldTable<PlaceSum> table{
      Field("pos", &PlaceSum::POS),
      Field("taxable", &PlaceSum::Taxable),
      Field("igst", &PlaceSum::IGST),
  };
  return table;
}

const FieldTable<GSTR3B>& gstr3bFields() {
  using R = GSTR3B;
  static const FieldTable<R> table{
      Field("from", &R::From),
      Field("to", &R::To),
      Field("gstin", &R::GSTIN),
      Field("shopState", &R::ShopState),
      Field("out31a", &R::Out31a, headsFields()),
      Field("out31b", &R::Out31b, headsFields()),
      Field("out31c", &R::Out31c, headsFields()),
      Field("out31d", &R::Out31d, headsFields()),
      Field("out31e", &R::Out31e, headsFields()),
      Field("inter", &R::Inter, placeFields()),
      Field("itc", &R::ITC, headsFields()),
      Field("itcRcm", &R::ITCRCM, headsFields()),
      Field("ineligible", &R::Ineligible, headsFields()),
      Field("inwardInter", &R::InwardInter),
      Field("inwardIntra", &R::InwardIntra),
      Field("nonGstInter", &R::NonGSTInter),
      Field("nonGstIntra", &R::NonGSTIntra),
      Field("payable", &R::Payable, headsFields()),
      Field("carry", &R::Carry, headsFields()),
      Field("warnings", &R::Warnings, warningFields()),
      Field("blockers", &R::Blockers, warningFields()),
      Field("composition", &R::Composition),
      Field("turnover", &R::Turnover),
      Field("inward", &R::Inward),
  };
  return table;
}

const FieldTable<TaxRate>& rateFields() {
  static const FieldTable<TaxRate> table{
      Field("bp", &TaxRate::BP),
      Field("taxable", &TaxRate::Taxable),
      Field("tax", &TaxRate::Tax),
  };
  return table;
}

const FieldTable<TaxDoc>& taxDocFields() {
  using R = TaxDoc;
  static const FieldTable<R> table{
      Field("id", &R::ID),       Field("kind", &R::Kind),   Field("no", &R::No),     Field("date", &R::Date),
      Field("party", &R::Party), Field("taxId", &R::TaxID), Field("side", &R::Side), Field("taxable", &R::Taxable),
      Field("tax", &R::Tax),     Field("cancel", &R::Cancel),
  };
  return table;
}

const FieldTable<TaxReport>& taxReportFields() {
  using R = TaxReport;
  static const FieldTable<R> table{
      Field("from", &R::From),
      Field("to", &R::To),
      Field("output", &R::Output, rateFields()),
      Field("input", &R::Input, rateFields()),
      Field("noCredit", &R::NoCredit, rateFields()),
      Field("outTax", &R::OutTax),
      Field("inTax", &R::InTax),
      Field("ncTax", &R::NCTax),
      Field("net", &R::Net),
      Field("docs", &R::Docs, taxDocFields()),
  };
  return table;
}

const FieldTable<PurchaseRow>& purchaseRowFields() {
  using R = PurchaseRow;
  static const FieldTable<R> table{
      Field("id", &R::ID),           Field("gstin", &R::GSTIN),     Field("name", &R::Name),
      Field("refNo", &R::RefNo),     Field("refDate", &R::RefDate), Field("no", &R::No),
      Field("date", &R::Date),       Field("state", &R::State),     Field("return", &R::Return),
      Field("rates", &R::Rates),     Field("taxable", &R::Taxable), Field("igst", &R::IGST),
      Field("cgst", &R::CGST),       Field("sgst", &R::SGST),       Field("total", &R::Total),
      Field("eligible", &R::Eligible), Field("rcm", &R::RCM),
  };
  return table;
}

const FieldTable<PurchaseRegister>& purchaseRegisterFields() {
  using R = PurchaseRegister;
  static const FieldTable<R> table{
      Field("from", &R::From),
      Field("to", &R::To),
      Field("rows", &R::Rows, purchaseRowFields()),
      Field("warnings", &R::Warnings, warningFields()),
  };
  return table;
}

const FieldTable<VATBox>& boxFields() {
  static const FieldTable<VATBox> table{
      Field("region", &VATBox::Region).omitEmpty(),
      Field("amount", &VATBox::Amount),
      Field("vat", &VATBox::VAT),
  };
  return table;
}

const FieldTable<VATReturn>& vatReturnFields() {
  using R = VATReturn;
  static const FieldTable<R> table{
      Field("from", &R::From),
      Field("to", &R::To),
      Field("trn", &R::TRN),
      Field("country", &R::Country),
      Field("standard", &R::Standard, boxFields()),
      Field("reverseCharge", &R::ReverseCharge, boxFields()),
      Field("zero", &R::Zero, boxFields()),
      Field("exempt", &R::Exempt, boxFields()),
      Field("expenses", &R::Expenses, boxFields()),
      Field("due", &R::Due),
      Field("credit", &R::Credit),
      Field("net", &R::Net),
      Field("warnings", &R::Warnings, warningFields()),
  };
  return table;
}

template <class R>
Json jsonOf(const FieldTable<R>& table, const R& r) {
  Json j;
  table.Write(r, j);
  return j;
}

}  // namespace

Json Gstr1Json(const GSTR1& g) { return jsonOf(gstr1Fields(), g); }

Json Gstr3bJson(const GSTR3B& g) { return jsonOf(gstr3bFields(), g); }

Json TaxReportJson(const TaxReport& t) { return jsonOf(taxReportFields(), t); }

Json PurchaseRegisterJson(const PurchaseRegister& r) { return jsonOf(purchaseRegisterFields(), r); }

Json VatReturnJson(const VATReturn& v) { return jsonOf(vatReturnFields(), v); }

}  // namespace zlm::tax
