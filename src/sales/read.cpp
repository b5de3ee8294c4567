// Reading one stored voucher whole, in a fixed number of statements whatever
// its size: the item codes and code rates of every line come from correlated
// sub-queries aggregated as JSON inside the one line query.
#include <nlohmann/json.hpp>

#include "billing/billing.h"
#include "core/errors.h"
#include "sales/internal.h"
#include "sales/line_rows.h"
#include "sales/sale.h"
#include "stock/lots.h"

namespace zlm::sales {

using core::Json;
using sqlite::Conn;

namespace {

// The voucher's own stored fields over "sales s", with the numbers of the
// vouchers it was made into and returns.
const core::FieldTable<Sale>& headFields() {
  using core::Field;
  using S = Sale;
  static const core::FieldTable<S> table{
      Field("id", &S::ID).column("s.id"),
      Field("vtype", &S::VType).column("s.vtype"),
      Field("series", &S::Series).column("s.series"),
      Field("billNo", &S::BillNo).column("s.bill_no"),
      Field("billDate", &S::BillDate).column("s.bill_date"),
      Field("sector", &S::Sector).column("s.sector"),
      Field("priceMode", &S::PriceMode).column("s.price_mode"),
      Field("stockEffect", &S::StockEffect).column("s.stock_effect"),
      Field("ledgerEffect", &S::LedgerEffect).column("s.ledger_effect"),
      Field("taxSystem", &S::TaxSystem).column("s.tax_system"),
      Field("currency", &S::Currency).column("s.currency"),
      Field("partyId", &S::PartyID).column("COALESCE(s.party_id, '')"),
      Field("partyName", &S::PartyName).column("s.party_name"),
      Field("partyMobile", &S::PartyMobile).column("s.party_mobile"),
      Field("attrs", &S::Attrs).column("s.attrs"),
      Field("gross", &S::Gross).column("s.gross"),
      Field("lineDisc", &S::LineDisc).column("s.line_disc"),
      Field("billDisc", &S::BillDisc).column("s.bill_disc"),
      Field("charge", &S::ChargeSum).column("s.charge"),
      Field("extra", &S::Extra).column("s.extra"),
      Field("taxable", &S::Taxable).column("s.taxable"),
      Field("tax", &S::Tax).column("s.tax"),
      Field("roundOff", &S::RoundOff).column("s.round_off"),
      Field("total", &S::Total).column("s.total"),
      Field("paid", &S::Paid).column("s.paid"),
      Field("adjusted", &S::Adjusted).column("s.adjusted"),
      Field("due", &S::Due).column("s.due"),
      Field("tendered", &S::Tendered).column("s.tendered"),
      Field("createdAt", &S::CreatedAt).column("s.created_at"),
      Field("editedAt", &S::EditedAt).column("s.edited_at"),
      Field("convertedToId", &S::ConvertedToID).column("s.converted_to"),
      Field("returnOfId", &S::ReturnOfID).column("s.return_of"),
      Field("cancelled", &S::Cancelled).column("s.cancelled"),
      Field("refund", &S::Refund).column("s.refund"),
      Field("refundMode", &S::RefundMode).column("s.refund_mode"),
      Field("cancelNote", &S::CancelNote).column("s.cancel_note"),
      Field("status", &S::Status).column("s.status"),
      Field("userName", &S::UserName).column("s.user_name"),
      Field("pos", &S::POS).column("s.pos"),
      Field("igst", &S::IGST).column("s.igst"),
      Field("refNo", &S::RefNo).column("s.ref_no"),
      Field("refDate", &S::RefDate).column("s.ref_date"),
      Field("note", &S::Note).column("s.note"),
      Field("zr", &S::ZR).column("s.zr"),
      Field("lut", &S::LUT).column("s.lut"),
      Field("shipNo", &S::ShipNo).column("s.ship_no"),
      Field("shipDate", &S::ShipDate).column("s.ship_date"),
      Field("port", &S::Port).column("s.port"),
      Field("rcm", &S::RCM).column("s.rcm"),
      Field("amountOnly", &S::AmountOnly).column("s.amount_only"),
      Field("advTax", &S::AdvTax).column("s.adv_tax"),
      Field("edits", &S::Edits).column("s.edits"),
      Field("convertedTo", &S::ConvertedTo)
          .column("COALESCE((SELECT c.series || '-' || c.bill_no FROM sales c WHERE c.id = s.converted_to AND "
                  "s.converted_to <> ''), '')"),
      Field("returnOf", &S::ReturnOf)
          .column("COALESCE((SELECT r.series || '-' || r.bill_no FROM sales r WHERE r.id = s.return_of AND "
                  "s.return_of <> ''), '')"),
      Field("returnOfDate", &S::ReturnOfDate)
          .column("COALESCE((SELECT r.bill_date FROM sales r WHERE r.id = s.return_of AND s.return_of <> ''), '')"),
  };
  return table;
}

// The voucher's columns that are read into more than a field: the charges
// as JSON text and the id of the bill it was exchanged with.
struct HeadTexts {
  std::string Charges, Exchange;
};

const core::FieldTable<HeadTexts>& headTextFields() {
  static const core::FieldTable<HeadTexts> table{
      core::Field("charges", &HeadTexts::Charges).column("s.charges"),
      core::Field("exchange", &HeadTexts::Exchange).column("s.exchange"),
  };
  return table;
}

void readHead(Conn& q, std::string_view id, Sale& s) {
  static const std::string sql =
      "SELECT " + headFields().Columns() + ", " + headTextFields().Columns() + " FROM sales s WHERE s.id = ?";
  sqlite::Stmt st = q.query(sql, id);
  if (!st.next()) throw core::NotFoundError("sale " + std::string(id));
  const sqlite::StmtRow row(st);
  headFields().ReadColumns(row, s);
  HeadTexts texts;
  headTextFields().ReadColumns(row, texts, headFields().ColumnCount());
  // Charges that do not decode read as none, not as an error.
  Json charges = Json::parse(texts.Charges, nullptr, false);
  if (charges.is_array()) {
    for (const auto& j : charges) {
      if (!j.is_object()) continue;
      Charge ch;
      try {
        ch.read(core::JsonIn(j));
      } catch (const core::InvalidError&) {
        continue;
      }
      s.Charges.push_back(std::move(ch));
    }
  }
  if (!texts.Exchange.empty()) s.Exchange = SaleRef{texts.Exchange, "", "", 0};
}

}  // namespace

const core::FieldTable<SaleLine>& storedLineFields() {
  using core::Field;
  using L = SaleLine;
  static const core::FieldTable<L> table{
      Field("ln", &L::Ln).column("l.ln"),
      Field("itemId", &L::ItemID).column("l.item_id"),
      Field("barcode", &L::Barcode).column("l.barcode"),
      Field("name", &L::Name).column("l.name"),
      Field("unit", &L::Unit).column("l.unit"),
      Field("qty", &L::Qty).column("l.qty"),
      Field("price", &L::Price).column("l.price"),
      Field("disc", &L::Disc).column("l.disc"),
      Field("billDisc", &L::BillDisc).column("l.bill_disc"),
      Field("charge", &L::Charge).column("l.charge"),
      Field("taxBp", &L::TaxBP).column("l.tax_bp"),
      Field("taxable", &L::Taxable).column("l.taxable"),
      Field("tax", &L::Tax).column("l.tax"),
      Field("amount", &L::Amount).column("l.amount"),
      Field("attrs", &L::Attrs).column("l.attrs"),
      Field("batch", &L::Batch).column("l.batch"),
      Field("mfg", &L::Mfg).column("l.mfg"),
      Field("expiry", &L::Expiry).column("l.expiry"),
      Field("serials", &L::Serials).column("l.serials"),
      Field("hsn", &L::HSN).column("l.hsn"),
      Field("note", &L::Note).column("l.note"),
      Field("zeroKind", &L::ZeroKind).column("l.zero_kind"),
      Field("mrp", &L::MRP).column("l.mrp"),
      Field("free", &L::Free).column("l.free"),
      Field("per", &L::Per).column("l.per"),
      Field("stockQty", &L::StockQty).column("l.stock_qty"),
      Field("src", &L::Src).column("l.src"),
  };
  return table;
}

namespace {

// What a line of a bill read whole carries of its item beside its stored
// fields, over the items "i" and groups "g" joined to the line.
const core::FieldTable<SaleLine>& lineItemRowFields() {
  using core::Field;
  using L = SaleLine;
  static const core::FieldTable<L> table{
      Field("defCode", &L::DefCode).column("COALESCE(i.barcode, '')"),
      Field("codePrices", &L::CodePrices)
          .column("COALESCE((SELECT json_group_object(code, price) FROM item_barcodes WHERE item_id = l.item_id AND "
                  "price > 0), '{}')"),
      Field("codeMrps", &L::CodeMrps)
          .column("COALESCE((SELECT json_group_object(code, mrp) FROM item_barcodes WHERE item_id = l.item_id AND "
                  "mrp > 0), '{}')"),
      Field("codeAttrs", &L::CodeAttrs)
          .column("COALESCE((SELECT json_group_object(code, json(attrs)) FROM item_barcodes WHERE item_id = "
                  "l.item_id AND json_valid(attrs) AND attrs <> '{}'), '{}')"),
      Field("group", &L::Group).column("COALESCE(g.name, '')"),
      Field("itemPrice", &L::ItemPrice).column("COALESCE(i.price, 0)"),
      Field("itemCost", &L::ItemCost).column("COALESCE(i.cost, 0)"),
      Field("itemMrp", &L::ItemMRP).column("COALESCE(i.mrp, 0)"),
      Field("track", &L::Track).column("COALESCE(i.track, '')"),
      Field("itemUnit", &L::ItemUnit).column("COALESCE(i.unit, '')"),
      Field("itemLoose", &L::ItemLoose).column("COALESCE(i.loose, 0)"),
      Field("itemLooseUnit", &L::ItemLooseUnit).column("COALESCE(i.loose_unit, '')"),
  };
  return table;
}

// The item's extra codes as a JSON array, joined to its main code once read.
struct ExtraCodes {
  std::string List;
};

const core::FieldTable<ExtraCodes>& extraCodesFields() {
  static const core::FieldTable<ExtraCodes> table{
      core::Field("codes", &ExtraCodes::List)
          .column("COALESCE((SELECT json_group_array(code) FROM (SELECT code FROM item_barcodes WHERE item_id = "
                  "l.item_id ORDER BY id)), '[]')"),
  };
  return table;
}

void readLines(Conn& q, Sale& s) {
  static const std::string sql = "SELECT " + storedLineFields().Columns() + ", " + lineItemRowFields().Columns() +
                                 ", " + extraCodesFields().Columns() +
                                 " FROM sale_lines l LEFT JOIN items i ON i.id = l.item_id LEFT JOIN item_groups g "
                                 "ON g.id = i.group_id WHERE l.sale_id = ? ORDER BY l.ln";
  static const int itemAt = storedLineFields().ColumnCount();
  static const int codesAt = itemAt + lineItemRowFields().ColumnCount();
  sqlite::Stmt st = q.query(sql, s.ID);
  while (st.next()) {
    const sqlite::StmtRow row(st);
    SaleLine l;
    storedLineFields().ReadColumns(row, l);
    lineItemRowFields().ReadColumns(row, l, itemAt);
    ExtraCodes codes;
    extraCodesFields().ReadColumns(row, codes, codesAt);
    l.Codes = stock::JoinCodes(l.DefCode, codes.List);
    if (l.Barcode.empty()) l.Barcode = l.DefCode;
    if (l.ItemUnit.empty()) l.ItemUnit = l.Unit;
    s.Lines.push_back(std::move(l));
  }
}

// A voucher another refers to, selected by the given expressions (an empty
// one leaves its field unread).
core::FieldTable<SaleRef> refRowFields(const char* id, const char* vtype, const char* no, const char* total) {
  using core::Field;
  using R = SaleRef;
  return {
      Field("id", &R::ID).column(id),
      Field("vtype", &R::VType).column(vtype),
      Field("no", &R::No).column(no),
      Field("total", &R::Total).column(total),
  };
}

const core::FieldTable<SaleSource>& sourceRowFields() {
  using core::Field;
  using R = SaleSource;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("id"),
      Field("vtype", &R::VType).column("vtype"),
      Field("no", &R::No).column("series || '-' || bill_no"),
      Field("advance", &R::Advance).column("paid + adjusted"),
  };
  return table;
}

const core::FieldTable<Payment>& paymentRowFields() {
  static const core::FieldTable<Payment> table{
      core::Field("mode", &Payment::Mode).column("mode"),
      core::Field("amount", &Payment::Amount).column("amount"),
  };
  return table;
}

}  // namespace

Sale GetSale(Conn& q, std::string_view id) {
  Sale s;
  readHead(q, id, s);
  if (s.Exchange) {
    static const auto fields = refRowFields("", "vtype", "series || '-' || bill_no", "total");
    static const std::string sql = "SELECT " + fields.Columns() + " FROM sales WHERE id = ?";
    sqlite::Stmt st = q.query(sql, s.Exchange->ID);
    if (st.next()) fields.ReadColumns(sqlite::StmtRow(st), *s.Exchange);
  }
  readLines(q, s);
  {
    static const std::string sql =
        "SELECT " + paymentRowFields().Columns() + " FROM sale_payments WHERE sale_id = ? ORDER BY ln";
    sqlite::Stmt st = q.query(sql, s.ID);
    while (st.next()) paymentRowFields().ReadColumns(sqlite::StmtRow(st), s.Payments.emplace_back());
  }
  {
    static const std::string sql =
        "SELECT " + sourceRowFields().Columns() + " FROM sales WHERE converted_to = ? ORDER BY bill_date, created_at";
    sqlite::Stmt st = q.query(sql, s.ID);
    while (st.next()) sourceRowFields().ReadColumns(sqlite::StmtRow(st), s.Sources.emplace_back());
  }
  {
    static const auto fields = refRowFields("id", "vtype", "series || '-' || bill_no", "total");
    static const std::string sql =
        "SELECT " + fields.Columns() + " FROM standing_vouchers WHERE return_of = ? ORDER BY bill_date, created_at";
    sqlite::Stmt st = q.query(sql, s.ID);
    while (st.next()) fields.ReadColumns(sqlite::StmtRow(st), s.Returns.emplace_back());
  }
  s.Returned = returnedQty(q, s.ID, "");
  {
    static const auto fields = refRowFields("e.id", "e.kind", "e.series || '-' || e.no", "b.amount");
    static const std::string sql = "SELECT " + fields.Columns() +
                                   " FROM entry_bills b JOIN entries e ON e.id = b.entry_id "
                                   "WHERE b.sale_id = ? ORDER BY e.date, e.created_at";
    sqlite::Stmt st = q.query(sql, s.ID);
    while (st.next()) fields.ReadColumns(sqlite::StmtRow(st), s.Settled.emplace_back());
  }
  return s;
}

void HideCost(Sale& s) {
  for (auto& l : s.Lines) l.ItemCost = 0;
}

}  // namespace zlm::sales
