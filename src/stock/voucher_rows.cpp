// The stored rows of a goods voucher as field tables.
#include "stock/voucher_rows.h"

namespace zlm::stock {

namespace {

// A field kept in column name, read back from it by that name.
template <class R, class T>
core::FieldOf<R, T> rowField(const std::string& name, T R::*member) {
  return core::Field(name, member).column(name).stored(name);
}

}  // namespace

const core::FieldTable<VoucherRow>& VoucherFields() {
  using V = VoucherRow;
  static const core::FieldTable<V> table{
      rowField("id", &V::ID).insertOnly(),
      rowField("vtype", &V::VType).insertOnly(),
      rowField("series", &V::Series).insertOnly(),
      rowField("bill_no", &V::BillNo).insertOnly(),
      rowField("bill_date", &V::BillDate),
      rowField("sector", &V::Sector).insertOnly(),
      rowField("price_mode", &V::PriceMode),
      rowField("stock_effect", &V::StockEffect),
      rowField("ledger_effect", &V::LedgerEffect),
      rowField("tax_system", &V::TaxSystem).insertOnly(),
      rowField("currency", &V::Currency).insertOnly(),
      rowField("party_id", &V::PartyID),
      rowField("party_name", &V::PartyName),
      rowField("party_mobile", &V::PartyMobile),
      rowField("attrs", &V::Attrs),
      rowField("gross", &V::Gross),
      rowField("line_disc", &V::LineDisc),
      rowField("bill_disc", &V::BillDisc),
      rowField("taxable", &V::Taxable),
      rowField("tax", &V::Tax),
      rowField("round_off", &V::RoundOff),
      rowField("total", &V::Total),
      rowField("paid", &V::Paid),
      rowField("adjusted", &V::Adjusted),
      rowField("due", &V::Due),
      rowField("tendered", &V::Tendered),
      rowField("device", &V::Device).insertOnly(),
      rowField("created_at", &V::CreatedAt).insertOnly(),
      rowField("sg", &V::Sg).insertOnly(),
      rowField("return_of", &V::ReturnOf).insertOnly(),
      rowField("status", &V::Status),
      rowField("user_name", &V::UserName).insertOnly(),
      rowField("pos", &V::POS),
      rowField("igst", &V::IGST),
      rowField("ref_no", &V::RefNo),
      rowField("ref_date", &V::RefDate),
      rowField("note", &V::Note),
      rowField("charges", &V::Charges),
      rowField("charge", &V::Charge),
      rowField("extra", &V::Extra),
      rowField("zr", &V::ZR),
      rowField("lut", &V::LUT),
      rowField("ship_no", &V::ShipNo),
      rowField("ship_date", &V::ShipDate),
      rowField("port", &V::Port),
      rowField("rcm", &V::RCM),
      rowField("amount_only", &V::AmountOnly),
      rowField("walkin_adjusted", &V::WalkinAdjusted),
      rowField("edited_at", &V::EditedAt),
      rowField("edits", &V::Edits).insertOnly(),
      rowField("converted_to", &V::ConvertedTo).insertOnly(),
      rowField("cancelled", &V::Cancelled).insertOnly(),
      rowField("refund", &V::Refund).insertOnly(),
      rowField("refund_mode", &V::RefundMode).insertOnly(),
      rowField("cancel_note", &V::CancelNote).insertOnly(),
      rowField("exchange", &V::Exchange).insertOnly(),
      rowField("adv_tax", &V::AdvTax).insertOnly(),
      rowField("refund_ledger", &V::RefundLedger).insertOnly(),
  };
  return table;
}

const core::FieldTable<VoucherLineRow>& VoucherLineFields() {
  using L = VoucherLineRow;
  static const core::FieldTable<L> table{
      rowField("sale_id", &L::SaleID),
      rowField("ln", &L::Ln),
      rowField("item_id", &L::ItemID),
      rowField("name", &L::Name),
      rowField("unit", &L::Unit),
      rowField("qty", &L::Qty),
      rowField("price", &L::Price),
      rowField("disc", &L::Disc),
      rowField("bill_disc", &L::BillDisc),
      rowField("tax_bp", &L::TaxBP),
      rowField("taxable", &L::Taxable),
      rowField("tax", &L::Tax),
      rowField("amount", &L::Amount),
      rowField("attrs", &L::Attrs),
      rowField("stock_qty", &L::StockQty),
      rowField("batch", &L::Batch),
      rowField("mfg", &L::Mfg),
      rowField("expiry", &L::Expiry),
      rowField("serials", &L::Serials),
      rowField("hsn", &L::HSN),
      rowField("src", &L::Src),
      rowField("barcode", &L::Barcode),
      rowField("mrp", &L::MRP),
      rowField("note", &L::Note),
      rowField("per", &L::Per),
      rowField("free", &L::Free),
      rowField("charge", &L::Charge),
      rowField("zero_kind", &L::ZeroKind),
  };
  return table;
}

}  // namespace zlm::stock
