#pragma once
// The stored rows of a goods voucher, one row of `sales` and its lines in
// `sale_lines`, each described once as a field table that writes (Insert,
// Update) and reads the row by the names of its fields. The sales library
// writes every voucher through them, and the stock audit writes its
// adjustment voucher through the same ones: they live here, below sales,
// because the audit does.
//
// A record's defaults are the schema's, so a writer that leaves a field
// alone stores what the schema would have.
//
// Thread safety: the tables are built once and only read. Ownership: plain
// values. Errors: none of their own.
#include <cstdint>
#include <optional>
#include <string>

#include "core/fields.h"

namespace zlm::stock {

// A row of `sales` as stored.
struct VoucherRow {
  std::string ID, VType, Series;
  int64_t BillNo = 0;
  std::string BillDate, Sector, PriceMode;
  int64_t StockEffect = 0, LedgerEffect = 0;
  std::string TaxSystem, Currency;
  std::optional<std::string> PartyID;  // NULL for none
  std::string PartyName, PartyMobile;
  std::string Attrs = "{}";  // a JSON object
  int64_t Gross = 0, LineDisc = 0, BillDisc = 0, Taxable = 0, Tax = 0, RoundOff = 0, Total = 0, Paid = 0, Adjusted = 0,
          Due = 0, Tendered = 0;
  std::string Device, CreatedAt;
  int64_t Sg = 1;  // the sign of the voucher's effects: -1 on the purchase side, flipped on a return
  std::string ReturnOf, Status, UserName, POS;
  bool IGST = false;
  std::string RefNo, RefDate, Note;
  std::string Charges = "[]";  // a JSON list
  int64_t Charge = 0, Extra = 0;
  std::string ZR;
  bool LUT = false;
  std::string ShipNo, ShipDate, Port;
  bool RCM = false, AmountOnly = false;
  int64_t WalkinAdjusted = 0;
  std::string EditedAt;
  // Written by later steps (making into, cancelling, exchanging, advances),
  // never by a save or an edit.
  int64_t Edits = 0;
  std::string ConvertedTo, Cancelled;
  int64_t Refund = 0;
  std::string RefundMode, CancelNote, Exchange;
  int64_t AdvTax = 0;
  std::string RefundLedger;
  bool operator==(const VoucherRow&) const = default;
};

// A row of `sale_lines` as stored.
struct VoucherLineRow {
  std::string SaleID;
  int64_t Ln = 0;
  std::string ItemID, Name, Unit;
  double Qty = 0;
  int64_t Price = 0, Disc = 0, BillDisc = 0, TaxBP = 0, Taxable = 0, Tax = 0, Amount = 0;
  std::string Attrs = "{}";  // a JSON object
  double StockQty = 0;       // the signed movement in item units
  std::string Batch, Mfg, Expiry, Serials, HSN, Src, Barcode;
  int64_t MRP = 0;
  std::string Note;
  double Per = 1, Free = 0;
  int64_t Charge = 0;
  std::string ZeroKind;
  bool operator==(const VoucherLineRow&) const = default;
};

// The columns of `sales`: Insert writes them all; Update writes those a
// voucher's edit may change, leaving its identity, its maker and what
// later steps wrote. Columns() and ReadColumns() read the row back.
const core::FieldTable<VoucherRow>& VoucherFields();
// The columns of `sale_lines` but the day and purchase mark the schema's
// triggers keep.
const core::FieldTable<VoucherLineRow>& VoucherLineFields();

}  // namespace zlm::stock
