#pragma once
// The steps a new voucher and an edited one share, for this library alone:
// pricing the posted voucher and writing its lines and payments, and how
// refusals write money and name vouchers.
#include <optional>
#include <string>
#include <vector>

#include "billing/billing.h"
#include "company/sale_context.h"
#include "sales/sale.h"
#include "sqlite/db.h"
#include "stock/lots.h"
#include "stock/voucher_rows.h"

namespace zlm::sales {

// Money as messages show it: rupees, a point and two digits of paise.
std::string MoneyText(Money m);
// A stored JSON object text as an object; {} when it is not one.
core::Json ObjectOf(std::string_view text);
// The series-number of a voucher as messages name it; empty when it is gone.
std::string LabelOf(sqlite::Conn& q, std::string_view id);

// The facts of an item that pricing reads, with its codes and MRP for the
// line writer (read again there once the voucher has changed the item).
struct ItemFacts {
  std::string Name, Unit, HSN, Track, LooseUnit, ZeroKind;
  int64_t TaxBP = 0, Loose = 0;
  bool Stockable = false;
  std::vector<std::string> Codes;  // main barcode first
  Money MRP = 0;
};

// The priced voucher, one entry per line in the posted order.
struct Priced {
  std::vector<billing::Line> calc;
  std::vector<ItemFacts> items;
  std::vector<double> per;
  std::vector<int64_t> rate;
  std::vector<std::string> zk;
  billing::Totals t;
  Money paid = 0, adjusted = 0, due = 0;
  // The part of adjusted taken over from the cash customer (WalkinTakenOver).
  Money walkin = 0;
  std::optional<std::string> partyID;
  std::string pos, zr;
  bool igst = false, lut = false;
  // The batches the stock check read. On a voucher that sends goods out they
  // still give each batch's MRP while the lines are written: outgoing lines
  // are no MRP candidates.
  stock::BatchLists batches;
};

// Prices the voucher under ctx inside tx: items, stock checks, the party
// (recorded), place of supply, totals and payments against the total less
// advance. Writes only the party record.
Priced PriceSale(sqlite::WriteTx& tx, const company::SaleContext& ctx, SaleInput& in, Money advance);

// How much of the sources' walk-in advance (Sources::Walkin) the priced
// voucher takes over from the cash customer: all of it when the voucher has a
// party, whose account keeps anything paid beyond the total; without one, no
// more than the voucher leaves unpaid, and the rest stays with the cash
// customer, so the voucher's own postings balance.
Money WalkinTakenOver(const Priced& pr, Money walkin);

// A return against a bill pays back no more per unit of an item than that
// bill took for it: its line and bill discounts come off, free pieces count
// at 0, and prices that exclude tax add the tax they charged. Throws the
// InvalidError that names the item, the bill and the highest rate.
void CapReturnRates(sqlite::Conn& tx, const SaleInput& in, const Priced& pr);

// Writes the priced voucher's lines and payments under in.ID, with each
// line's code, MRP and stock movement, and a purchase's rates written back
// to its items.
void WriteDetails(sqlite::WriteTx& tx, const Priced& pr, const company::SaleContext& ctx, const SaleInput& in);

// The voucher's row as a save or an edit writes it from the priced voucher;
// its series, number and creation time are the save's to set.
stock::VoucherRow voucherOf(const Priced& pr, const company::SaleContext& ctx, const SaleInput& in);

}  // namespace zlm::sales
