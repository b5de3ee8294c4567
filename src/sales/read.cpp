// Reading one stored voucher whole, in a fixed number of statements whatever
// its size: the item codes and code rates of every line come from correlated
// sub-queries aggregated as JSON inside the one line query.
#include <nlohmann/json.hpp>

#include "billing/billing.h"
#include "core/errors.h"
#include "sales/line_rows.h"
#include "sales/sale.h"
#include "stock/lots.h"

namespace zlm::sales {

using core::Json;
using sqlite::Conn;

namespace {

void readHead(Conn& q, std::string_view id, Sale& s) {
  sqlite::Stmt st = q.query(
      "SELECT s.id, s.vtype, s.series, s.bill_no, s.bill_date, s.sector, s.price_mode, s.stock_effect, "
      "s.ledger_effect, s.tax_system, s.currency, COALESCE(s.party_id, ''), s.party_name, s.party_mobile, s.attrs, "
      "s.gross, s.line_disc, s.bill_disc, s.charges, s.charge, s.extra, s.taxable, s.tax, s.round_off, s.total, "
      "s.paid, s.adjusted, s.due, s.tendered, s.created_at, s.edited_at, s.converted_to, s.return_of, s.exchange, "
      "s.cancelled, s.refund, s.refund_mode, s.cancel_note, s.status, s.user_name, s.pos, s.igst, s.ref_no, "
      "s.ref_date, s.note, s.zr, s.lut, s.ship_no, s.ship_date, s.port, s.rcm, s.amount_only, s.adv_tax, s.edits, "
      "COALESCE((SELECT c.series || '-' || c.bill_no FROM sales c WHERE c.id = s.converted_to AND s.converted_to <> ''), ''), "
      "COALESCE((SELECT r.series || '-' || r.bill_no FROM sales r WHERE r.id = s.return_of AND s.return_of <> ''), ''), "
      "COALESCE((SELECT r.bill_date FROM sales r WHERE r.id = s.return_of AND s.return_of <> ''), '') "
      "FROM sales s WHERE s.id = ?",
      id);
  if (!st.next()) throw core::NotFoundError("sale " + std::string(id));
  int c = 0;
  auto txt = [&] { return st.text(c++); };
  auto num = [&] { return st.int64(c++); };
  s.ID = txt();
  s.VType = txt();
  s.Series = txt();
  s.BillNo = num();
  s.BillDate = txt();
  s.Sector = txt();
  s.PriceMode = txt();
  s.StockEffect = num();
  s.LedgerEffect = num();
  s.TaxSystem = txt();
  s.Currency = txt();
  s.PartyID = txt();
  s.PartyName = txt();
  s.PartyMobile = txt();
  s.Attrs = txt();
  s.Gross = num();
  s.LineDisc = num();
  s.BillDisc = num();
  // Charges that do not decode read as none, not as an error.
  Json charges = Json::parse(txt(), nullptr, false);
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
  s.ChargeSum = num();
  s.Extra = num();
  s.Taxable = num();
  s.Tax = num();
  s.RoundOff = num();
  s.Total = num();
  s.Paid = num();
  s.Adjusted = num();
  s.Due = num();
  s.Tendered = num();
  s.CreatedAt = txt();
  s.EditedAt = txt();
  s.ConvertedToID = txt();
  s.ReturnOfID = txt();
  std::string exchange = txt();
  if (!exchange.empty()) s.Exchange = SaleRef{exchange, "", "", 0};
  s.Cancelled = txt();
  s.Refund = num();
  s.RefundMode = txt();
  s.CancelNote = txt();
  s.Status = txt();
  s.UserName = txt();
  s.POS = txt();
  s.IGST = num() != 0;
  s.RefNo = txt();
  s.RefDate = txt();
  s.Note = txt();
  s.ZR = txt();
  s.LUT = num() != 0;
  s.ShipNo = txt();
  s.ShipDate = txt();
  s.Port = txt();
  s.RCM = num() != 0;
  s.AmountOnly = num() != 0;
  s.AdvTax = num();
  s.Edits = num();
  s.ConvertedTo = txt();
  s.ReturnOf = txt();
  s.ReturnOfDate = txt();
}

}  // namespace

const char* const kStoredLineColumns =
    "l.ln, l.item_id, l.barcode, l.name, l.unit, l.qty, l.price, l.disc, l.bill_disc, l.charge, l.tax_bp, "
    "l.taxable, l.tax, l.amount, l.attrs, l.batch, l.mfg, l.expiry, l.serials, l.hsn, l.note, l.zero_kind, l.mrp, "
    "l.free, l.per, l.stock_qty, l.src";

void ReadStoredLine(sqlite::Stmt& st, int& c, SaleLine& l) {
  auto txt = [&] { return st.text(c++); };
  auto num = [&] { return st.int64(c++); };
  auto real = [&] { return st.real(c++); };
  l.Ln = num();
  l.ItemID = txt();
  l.Barcode = txt();
  l.Name = txt();
  l.Unit = txt();
  l.Qty = real();
  l.Price = num();
  l.Disc = num();
  l.BillDisc = num();
  l.Charge = num();
  l.TaxBP = num();
  l.Taxable = num();
  l.Tax = num();
  l.Amount = num();
  l.Attrs = txt();
  l.Batch = txt();
  l.Mfg = txt();
  l.Expiry = txt();
  l.Serials = txt();
  l.HSN = txt();
  l.Note = txt();
  l.ZeroKind = txt();
  l.MRP = num();
  l.Free = real();
  l.Per = real();
  l.StockQty = real();
  l.Src = txt();
}

namespace {

void readLines(Conn& q, Sale& s) {
  sqlite::Stmt st = q.query(
      std::string("SELECT ") + kStoredLineColumns +
          ", COALESCE(i.barcode, ''), "
      "COALESCE((SELECT json_group_array(code) FROM (SELECT code FROM item_barcodes WHERE item_id = l.item_id ORDER BY id)), '[]'), "
      "COALESCE((SELECT json_group_object(code, price) FROM item_barcodes WHERE item_id = l.item_id AND price > 0), '{}'), "
      "COALESCE((SELECT json_group_object(code, mrp) FROM item_barcodes WHERE item_id = l.item_id AND mrp > 0), '{}'), "
      "COALESCE((SELECT json_group_object(code, json(attrs)) FROM item_barcodes WHERE item_id = l.item_id "
      "          AND json_valid(attrs) AND attrs <> '{}'), '{}'), "
      "COALESCE(g.name, ''), COALESCE(i.price, 0), COALESCE(i.cost, 0), COALESCE(i.mrp, 0), COALESCE(i.track, ''), "
      "COALESCE(i.unit, ''), COALESCE(i.loose, 0), COALESCE(i.loose_unit, '') "
      "FROM sale_lines l LEFT JOIN items i ON i.id = l.item_id LEFT JOIN item_groups g ON g.id = i.group_id "
      "WHERE l.sale_id = ? ORDER BY l.ln",
      s.ID);
  while (st.next()) {
    SaleLine l;
    int c = 0;
    auto txt = [&] { return st.text(c++); };
    auto num = [&] { return st.int64(c++); };
    ReadStoredLine(st, c, l);
    l.DefCode = txt();
    l.Codes = stock::JoinCodes(l.DefCode, txt());
    l.CodePrices = txt();
    l.CodeMrps = txt();
    l.CodeAttrs = txt();
    l.Group = txt();
    l.ItemPrice = num();
    l.ItemCost = num();
    l.ItemMRP = num();
    l.Track = txt();
    l.ItemUnit = txt();
    l.ItemLoose = num();
    l.ItemLooseUnit = txt();
    if (l.Barcode.empty()) l.Barcode = l.DefCode;
    if (l.ItemUnit.empty()) l.ItemUnit = l.Unit;
    s.Lines.push_back(std::move(l));
  }
}

}  // namespace

Sale GetSale(Conn& q, std::string_view id) {
  Sale s;
  readHead(q, id, s);
  if (s.Exchange) {
    sqlite::Stmt st = q.query("SELECT vtype, series || '-' || bill_no, total FROM sales WHERE id = ?", s.Exchange->ID);
    if (st.next()) {
      s.Exchange->VType = st.text(0);
      s.Exchange->No = st.text(1);
      s.Exchange->Total = st.int64(2);
    }
  }
  readLines(q, s);
  {
    sqlite::Stmt st = q.query("SELECT mode, amount FROM sale_payments WHERE sale_id = ? ORDER BY ln", s.ID);
    while (st.next()) s.Payments.push_back({st.text(0), st.int64(1)});
  }
  {
    sqlite::Stmt st = q.query(
        "SELECT id, vtype, series || '-' || bill_no, paid + adjusted FROM sales WHERE converted_to = ? "
        "ORDER BY bill_date, created_at",
        s.ID);
    while (st.next()) s.Sources.push_back({st.text(0), st.text(1), st.text(2), st.int64(3)});
  }
  {
    sqlite::Stmt st = q.query(
        "SELECT id, vtype, series || '-' || bill_no, total FROM standing_vouchers WHERE return_of = ? "
        "ORDER BY bill_date, created_at",
        s.ID);
    while (st.next()) s.Returns.push_back({st.text(0), st.text(1), st.text(2), st.int64(3)});
  }
  s.Returned = ReturnedQty(q, s.ID, "");
  {
    sqlite::Stmt st = q.query(
        "SELECT e.id, e.kind, e.series || '-' || e.no, b.amount FROM entry_bills b JOIN entries e ON e.id = b.entry_id "
        "WHERE b.sale_id = ? ORDER BY e.date, e.created_at",
        s.ID);
    while (st.next()) s.Settled.push_back({st.text(0), st.text(1), st.text(2), st.int64(3)});
  }
  return s;
}

void HideCost(Sale& s) {
  for (auto& l : s.Lines) l.ItemCost = 0;
}

}  // namespace zlm::sales
