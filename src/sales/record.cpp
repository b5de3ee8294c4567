// The voucher record: type classes, the posted shapes read from JSON and the
// stored voucher written as JSON, described once in field tables.
#include <nlohmann/json.hpp>

#include "core/fields.h"
#include "sales/internal.h"
#include "sales/sale.h"

namespace zlm::sales {

using core::Field;
using core::FieldTable;
using core::Json;

bool PurchaseSide(std::string_view vtype) { return vtype.starts_with("purchase"); }
bool AtCost(std::string_view vtype) { return PurchaseSide(vtype) || vtype == "stock_audit"; }
bool isReturn(std::string_view vtype) { return vtype.ends_with("_return"); }

std::string_view voucherClass(std::string_view vtype) {
  if (isReturn(vtype)) vtype.remove_suffix(std::string_view("_return").size());
  if (vtype.ends_with("_order")) return "order";
  if (vtype.ends_with("_challan")) return "challan";
  return "invoice";
}

int signOf(std::string_view vtype) {
  int sg = PurchaseSide(vtype) ? -1 : 1;
  return isReturn(vtype) ? -sg : sg;
}

namespace {

// Field kinds the plain tables do not have.
template <class R>
core::TableField<R> realField(std::string name, double R::*m) {
  return core::FieldOf<R, double>(
             std::move(name), m, [](const Json& v, double& out) { core::JsonIn::readValue(v, out); },
             [](Json& obj, std::string_view key, const double& v) { core::detail::memberSlot(obj, key) = v; })
      .ts("number");
}

template <class R>
core::TableField<R> jsonField(std::string name, Json R::*m) {
  return core::FieldOf<R, Json>(
      std::move(name), m, [](const Json& v, Json& out) { out = v; },
      [](Json& obj, std::string_view key, const Json& v) { core::detail::memberSlot(obj, key) = v; });
}

// A JSON object kept as its text: written as the object it holds.
template <class R>
core::TableField<R> objectTextField(std::string name, std::string R::*m) {
  return core::FieldOf<R, std::string>(
             std::move(name), m, [](const Json& v, std::string& out) { out = core::DumpJson(v); },
             [](Json& obj, std::string_view key, const std::string& v) {
               Json j = Json::parse(v, nullptr, false);
               core::detail::memberSlot(obj, key) = j.is_object() ? j : Json::object();
             })
      .ts("Record<string, unknown>");
}

template <class R, class T>
core::TableField<R> optField(std::string name, std::optional<T> R::*m) {
  return core::FieldOf<R, std::optional<T>>(
             std::move(name), m,
             [](const Json& v, std::optional<T>& out) {
               T x{};
               core::JsonIn::readValue(v, x);
               out = x;
             },
             [](Json& obj, std::string_view key, const std::optional<T>& v) {
               if (v) core::detail::memberSlot(obj, key) = *v;
             })
      .ts(core::detail::tsTypeOf<T>(), true);
}

// item names the TypeScript type of the list's records.
template <class R, class T>
core::TableField<R> listField(std::string name, std::vector<T> R::*m, const FieldTable<T>& table,
                              const std::string& item = "unknown") {
  return core::FieldOf<R, std::vector<T>>(
             std::move(name), m,
             [&table](const Json& v, std::vector<T>& out) {
               if (!v.is_array()) core::JsonIn::fail();
               out.clear();
               for (const auto& e : v) {
                 T x{};
                 table.Read(e, x);
                 out.push_back(std::move(x));
               }
             },
             [&table](Json& obj, std::string_view key, const std::vector<T>& v) {
               Json& arr = core::detail::memberSlot(obj, key);
               arr = Json::array();
               for (const auto& x : v) {
                 Json e = Json::object();
                 table.Write(x, e);
                 arr.push_back(std::move(e));
               }
             })
      .ts(item + "[]");
}

const FieldTable<Charge>& chargeFields() {
  static const FieldTable<Charge> t{
      Field("name", &Charge::Name),
      Field("amount", &Charge::Amount),
      // Written only when true.
      core::FieldOf<Charge, bool>(
          "agent", &Charge::Agent, [](const Json& v, bool& out) { core::JsonIn::readValue(v, out); },
          [](Json& obj, std::string_view key, const bool& v) {
            if (v) core::detail::memberSlot(obj, key) = true;
          })
          .ts("boolean", true),
  };
  return t;
}

const FieldTable<Payment>& paymentFields() {
  static const FieldTable<Payment> t{Field("mode", &Payment::Mode), Field("amount", &Payment::Amount)};
  return t;
}

const FieldTable<PartyInput>& partyFields() {
  static const FieldTable<PartyInput> t{
      Field("id", &PartyInput::ID),     Field("name", &PartyInput::Name), Field("mobile", &PartyInput::Mobile),
      jsonField("attrs", &PartyInput::Attrs), Field("keep", &PartyInput::Keep),
  };
  return t;
}

const FieldTable<SaleLineInput>& lineInputFields() {
  using L = SaleLineInput;
  static const FieldTable<L> t{
      Field("itemId", &L::ItemID),   realField("qty", &L::Qty),         Field("price", &L::Price),
      Field("disc", &L::Disc),       jsonField("attrs", &L::Attrs),     Field("batch", &L::Batch),
      Field("mfg", &L::Mfg),         Field("expiry", &L::Expiry),       Field("serials", &L::Serials),
      Field("src", &L::Src),         Field("barcode", &L::Barcode),     Field("newBarcode", &L::NewBarcode),
      optField("salePrice", &L::SalePrice), optField("mrp", &L::MRP),  optField("taxBp", &L::TaxBP),
      Field("note", &L::Note),       Field("loose", &L::Loose),         realField("free", &L::Free),
  };
  return t;
}

const FieldTable<SaleInput>& inputFields() {
  using S = SaleInput;
  static const FieldTable<S> t{
      Field("id", &S::ID),
      Field("vtype", &S::VType),
      Field("billDate", &S::BillDate),
      Field("party", &S::Party, partyFields()),
      jsonField("attrs", &S::Attrs),
      Field("billDisc", &S::BillDisc),
      listField("charges", &S::Charges, chargeFields()),
      Field("tendered", &S::Tendered),
      Field("device", &S::Device),
      listField("lines", &S::Lines, lineInputFields()),
      listField("payments", &S::Payments, paymentFields()),
      Field("priceMode", &S::PriceMode),
      Field("sources", &S::Sources),
      Field("returnOf", &S::ReturnOf),
      Field("status", &S::Status),
      Field("pos", &S::POS),
      Field("refNo", &S::RefNo),
      Field("refDate", &S::RefDate),
      Field("dineOrder", &S::DineOrder),
      Field("note", &S::Note),
      Field("lut", &S::LUT),
      Field("shipNo", &S::ShipNo),
      Field("shipDate", &S::ShipDate),
      Field("port", &S::Port),
      Field("rcm", &S::RCM),
      Field("amountOnly", &S::AmountOnly),
  };
  return t;
}

const FieldTable<SaleRef>& refFields() {
  static const FieldTable<SaleRef> t{Field("id", &SaleRef::ID), Field("vtype", &SaleRef::VType),
                                     Field("no", &SaleRef::No), Field("total", &SaleRef::Total)};
  return t;
}

const FieldTable<SaleSource>& sourceFields() {
  static const FieldTable<SaleSource> t{Field("id", &SaleSource::ID), Field("vtype", &SaleSource::VType),
                                        Field("no", &SaleSource::No), Field("advance", &SaleSource::Advance)};
  return t;
}

const FieldTable<SaleLine>& lineFields() {
  using L = SaleLine;
  static const FieldTable<L> t{
      Field("ln", &L::Ln),
      Field("itemId", &L::ItemID),
      Field("barcode", &L::Barcode),
      Field("name", &L::Name),
      Field("unit", &L::Unit),
      realField("qty", &L::Qty),
      Field("price", &L::Price),
      Field("disc", &L::Disc),
      Field("billDisc", &L::BillDisc),
      Field("charge", &L::Charge),
      Field("taxBp", &L::TaxBP),
      Field("taxable", &L::Taxable),
      Field("tax", &L::Tax),
      Field("amount", &L::Amount),
      objectTextField("attrs", &L::Attrs),
      Field("batch", &L::Batch),
      Field("mfg", &L::Mfg),
      Field("expiry", &L::Expiry),
      Field("serials", &L::Serials),
      Field("hsn", &L::HSN),
      Field("note", &L::Note),
      Field("zeroKind", &L::ZeroKind),
      Field("mrp", &L::MRP),
      realField("free", &L::Free),
      core::FieldOf<L, double>(
          "loose", &L::Per, [](const Json&, double&) {},
          [](Json& obj, std::string_view key, const double& per) { core::detail::memberSlot(obj, key) = per < 1; })
          .ts("boolean"),
      realField("per", &L::Per),
      Field("itemUnit", &L::ItemUnit),
      Field("itemLoose", &L::ItemLoose),
      Field("itemLooseUnit", &L::ItemLooseUnit),
      Field("group", &L::Group),
      Field("itemPrice", &L::ItemPrice),
      Field("itemCost", &L::ItemCost),
      Field("track", &L::Track),
      Field("src", &L::Src),
      Field("codes", &L::Codes),
      Field("defCode", &L::DefCode),
      objectTextField("codePrices", &L::CodePrices),
      Field("itemMrp", &L::ItemMRP),
      objectTextField("codeMrps", &L::CodeMrps),
      objectTextField("codeAttrs", &L::CodeAttrs),
  };
  return t;
}

const FieldTable<Sale>& saleFields() {
  using S = Sale;
  static const FieldTable<S> t{
      Field("id", &S::ID),
      Field("vtype", &S::VType),
      Field("series", &S::Series),
      Field("billNo", &S::BillNo),
      Field("billDate", &S::BillDate),
      Field("sector", &S::Sector),
      Field("priceMode", &S::PriceMode),
      Field("stockEffect", &S::StockEffect),
      Field("ledgerEffect", &S::LedgerEffect),
      Field("taxSystem", &S::TaxSystem),
      Field("currency", &S::Currency),
      Field("partyId", &S::PartyID),
      Field("partyName", &S::PartyName),
      Field("partyMobile", &S::PartyMobile),
      objectTextField("attrs", &S::Attrs),
      Field("gross", &S::Gross),
      Field("lineDisc", &S::LineDisc),
      Field("billDisc", &S::BillDisc),
      listField("charges", &S::Charges, chargeFields(), "Charge"),
      Field("charge", &S::ChargeSum),
      Field("extra", &S::Extra),
      Field("taxable", &S::Taxable),
      Field("tax", &S::Tax),
      Field("roundOff", &S::RoundOff),
      Field("total", &S::Total),
      Field("paid", &S::Paid),
      Field("adjusted", &S::Adjusted),
      Field("due", &S::Due),
      Field("tendered", &S::Tendered),
      Field("createdAt", &S::CreatedAt),
      Field("editedAt", &S::EditedAt),
      listField("lines", &S::Lines, lineFields(), "SaleLine"),
      listField("payments", &S::Payments, paymentFields(), "Payment"),
      listField("sources", &S::Sources, sourceFields(), "SaleSource"),
      Field("convertedTo", &S::ConvertedTo),
      Field("convertedToId", &S::ConvertedToID),
      Field("returnOf", &S::ReturnOf),
      Field("returnOfId", &S::ReturnOfID),
      Field("returnOfDate", &S::ReturnOfDate),
      core::FieldOf<S, std::optional<SaleRef>>(
          "exchange", &S::Exchange, [](const Json&, std::optional<SaleRef>&) {},
          [](Json& obj, std::string_view key, const std::optional<SaleRef>& v) {
            if (!v) return;
            Json e = Json::object();
            refFields().Write(*v, e);
            core::detail::memberSlot(obj, key) = std::move(e);
          })
          .ts("SaleRef", true),
      listField("returns", &S::Returns, refFields(), "SaleRef"),
      core::FieldOf<S, std::map<std::string, double>>(
          "returned", &S::Returned, [](const Json&, std::map<std::string, double>&) {},
          [](Json& obj, std::string_view key, const std::map<std::string, double>& v) {
            Json o = Json::object();
            for (const auto& [k, q] : v) o[k] = q;
            core::detail::memberSlot(obj, key) = std::move(o);
          })
          .ts("Record<string, number>"),
      listField("settled", &S::Settled, refFields(), "SaleRef"),
      Field("cancelled", &S::Cancelled),
      Field("refund", &S::Refund),
      Field("refundMode", &S::RefundMode),
      Field("cancelNote", &S::CancelNote),
      Field("status", &S::Status),
      Field("userName", &S::UserName),
      Field("pos", &S::POS),
      Field("igst", &S::IGST),
      Field("refNo", &S::RefNo),
      Field("refDate", &S::RefDate),
      Field("note", &S::Note),
      Field("zr", &S::ZR),
      Field("lut", &S::LUT),
      Field("shipNo", &S::ShipNo),
      Field("shipDate", &S::ShipDate),
      Field("port", &S::Port),
      Field("rcm", &S::RCM),
      Field("amountOnly", &S::AmountOnly),
      Field("advTax", &S::AdvTax),
  };
  return t;
}

}  // namespace

void Charge::read(const core::JsonIn& in) { chargeFields().Read(in.json(), *this); }
namespace {

const FieldTable<ExchangeBack>& backFields() {
  using B = ExchangeBack;
  static const FieldTable<B> t{
      Field("id", &B::ID),
      Field("returnOf", &B::ReturnOf),
      listField("lines", &B::Lines, lineInputFields()),
      listField("payments", &B::Payments, paymentFields()),
      Field("priceMode", &B::PriceMode),
  };
  return t;
}

const FieldTable<ExchangeInput>& exchangeFields() {
  static const FieldTable<ExchangeInput> t{
      Field("sale", &ExchangeInput::Sale, inputFields()),
      Field("back", &ExchangeInput::Back, backFields()),
  };
  return t;
}

}  // namespace

void ExchangeInput::read(const core::JsonIn& in) { exchangeFields().Read(in.json(), *this); }

SaleInput ExchangeInput::ReturnInput() const {
  SaleInput r;
  r.ID = Back.ID;
  r.VType = "sale_return";
  r.BillDate = Sale.BillDate;
  r.Party = Sale.Party;
  r.Lines = Back.Lines;
  r.Payments = Back.Payments;
  r.PriceMode = Back.PriceMode;
  r.ReturnOf = Back.ReturnOf;
  r.Device = Sale.Device;
  r.UserName = Sale.UserName;
  return r;
}

core::Json ExchangeJson(const Exchange& e) {
  static const FieldTable<Exchange> fields{
      Field("return", &Exchange::Return, saleFields()),
      Field("sale", &Exchange::Sale, saleFields()),
  };
  Json o = Json::object();
  fields.Write(e, o);
  return o;
}

void Payment::read(const core::JsonIn& in) { paymentFields().Read(in.json(), *this); }
void PartyInput::read(const core::JsonIn& in) { partyFields().Read(in.json(), *this); }
void SaleLineInput::read(const core::JsonIn& in) { lineInputFields().Read(in.json(), *this); }
void SaleInput::read(const core::JsonIn& in) { inputFields().Read(in.json(), *this); }

core::Json chargeJson(const Charge& c) {
  Json o = Json::object();
  chargeFields().Write(c, o);
  return o;
}

std::string chargesJson(const std::vector<Charge>& charges) {
  Json arr = Json::array();
  for (const auto& c : charges) arr.push_back(chargeJson(c));
  return core::DumpJson(arr);
}

core::Json SaleJson(const Sale& s) {
  Json o = Json::object();
  saleFields().Write(s, o);
  return o;
}

std::string recordTypeScript() {
  return chargeFields().TypeScript("Charge") + "\n" + paymentFields().TypeScript("Payment") + "\n" +
         sourceFields().TypeScript("SaleSource") + "\n" + refFields().TypeScript("SaleRef") + "\n" +
         lineFields().TypeScript("SaleLine") + "\n" + saleFields().TypeScript("Sale");
}

}  // namespace zlm::sales
