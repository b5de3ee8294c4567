#pragma once
// The sales library's own steps, for its files and their tests only: voucher
// type classes, the charges column, tidying the input, and the loading and
// judging of the vouchers a new one is made from or returns.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "company/sale_context.h"
#include "core/json.h"
#include "sales/sale.h"
#include "sqlite/db.h"

namespace zlm::sales {

// ---- Voucher type classes ------------------------------------------------

// The name ends with "_return".
bool isReturn(std::string_view vtype);
// "order", "challan" or "invoice" (a trailing "_return" set aside).
std::string_view voucherClass(std::string_view vtype);
// 1 when the voucher makes the party owe the shop, -1 when the shop owes.
int signOf(std::string_view vtype);

// ---- Records -------------------------------------------------------------

core::Json chargeJson(const Charge& c);

// The `charges` column: "[]" for none, else the charges with "agent" only when true.
std::string chargesJson(const std::vector<Charge>& charges);
// The TypeScript interfaces of a voucher's JSON (SaleJson) and of the
// records in it, for the web application's copy (tests/tools/ts_records.cpp).
std::string recordTypeScript();

// ---- Checks and reading --------------------------------------------------

// Tidies every field of the input in place and refuses what cannot be stored
// (InvalidError with the first fault). Reads nothing from the database.
void normalizeSale(SaleInput& in, const company::SaleContext& ctx);

// Whether a voucher with the id is stored.
bool saleExists(sqlite::Conn& q, std::string_view id);

// ---- Conversions and returns -------------------------------------------------

// Whether a voucher of type from may be made into one of type to: the same
// side, no returns, a target above the order class and above the source.
bool canConvert(std::string_view from, std::string_view to);

// A voucher being made into the one saved.
struct Source {
  std::string VType, Label, PartyID;
  int StockEffect = 0, LedgerEffect = 0;
  Money Advance = 0;  // its paid plus adjusted
};
struct Sources {
  std::map<std::string, Source> ByID;
  Money Advance = 0;
  // The part of Advance paid on sources without a party: the books hold it
  // on the cash customer until the new voucher takes it over.
  Money Walkin = 0;
};

// Loads and judges the input's sources inside tx; the input takes the
// sources' party, and lines naming no loaded source lose their source.
Sources loadSources(sqlite::Conn& tx, SaleInput& in, const company::SaleContext& ctx);
// The new voucher takes the first non-zero stock and ledger effects of its
// sources, and the sources (and what was made into them) stop moving stock.
void takeOver(sqlite::WriteTx& tx, company::SaleContext& ctx, const std::vector<std::string>& ids,
              const Sources& sources);
// Judges a return against the voucher it returns: type, state, the GST
// credit-note deadline, the party and the quantities left to return.
void loadReturn(sqlite::Conn& tx, SaleInput& in, const company::SaleContext& ctx);
// Item id to the quantity already returned on a voucher, in item units, over
// its standing returns that move goods, leaving out one voucher.
std::map<std::string, double> returnedQty(sqlite::Conn& q, std::string_view returned, std::string_view leaveOut);
// A line's quantity plus free quantity in item units.
double lineUnits(sqlite::Conn& tx, const SaleLineInput& l);
// The vouchers made into one, by date and creation time.
std::vector<std::string> sourceIDs(sqlite::Conn& q, std::string_view id);
// The last day GST allows a credit note against a bill of the date: 30
// November after the end of the bill's April-to-March year; "9999-12-31"
// for a text that is no date.
std::string creditNoteLast(std::string_view billDate);
// A date as messages show it: DD-MM-YYYY; other text unchanged.
std::string showDay(std::string_view date);

// ---- GST on advances ---------------------------------------------------------

// The share of an advance's tax that a part of its value carries:
// tax × part ÷ value, rounded half up.
Money advanceShare(Money tax, Money part, Money value);

// ---- Learnt tag values -----------------------------------------------------

// The settings key of a learnt tag list.
std::string tagsKey(std::string_view sector, std::string_view field);

}  // namespace zlm::sales
