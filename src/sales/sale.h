#pragma once
// The voucher record: every goods voucher (sale bills, orders, challans,
// purchases and the returns of both sides) as it is posted, priced, saved
// and read back. A voucher is one row of `sales`, its lines in `sale_lines`
// and its payments in `sale_payments`, written in one transaction.
//
// Money is int64_t hundredths everywhere; quantities are doubles with at most
// three decimals; tax rates are basis points.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "company/sale_context.h"
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::sales {

using Money = int64_t;

// The largest total of one voucher: 10,000,000,000.00, room for a car or a
// lorry in currencies of small units (rupiah, dong). Browsers add money
// exactly below 2^53 hundredths, so even 9,000 vouchers at this bound still
// add up exactly there; a shop's real years stay far below.
inline constexpr Money kMaxBillTotal = 1'000'000'000'000;

// ---- Voucher type classes ------------------------------------------------

// Purchase side: the name begins with "purchase".
bool PurchaseSide(std::string_view vtype);
// Lines priced at the shop's cost: the purchase side and the stock-audit
// adjustment, which values what was found or lost at cost.
bool AtCost(std::string_view vtype);

// ---- What the client posts -----------------------------------------------

struct Charge {
  std::string Name;
  Money Amount = 0;
  bool Agent = false;  // collected for someone else: added untaxed, not spread
  void read(const core::JsonIn& in);
  bool operator==(const Charge&) const = default;
};

struct Payment {
  std::string Mode;  // "cash", "upi" or "card"
  Money Amount = 0;
  void read(const core::JsonIn& in);
  bool operator==(const Payment&) const = default;
};

struct PartyInput {
  std::string ID;
  std::string Name;
  std::string Mobile;
  core::Json Attrs;  // null until read; an object text after the checks
  bool Keep = false;
  void read(const core::JsonIn& in);
  bool operator==(const PartyInput&) const = default;
};

struct SaleLineInput {
  std::string ItemID;
  double Qty = 0;
  Money Price = 0;
  Money Disc = 0;
  core::Json Attrs;
  std::string Batch, Mfg, Expiry, Serials, Src, Barcode;
  bool NewBarcode = false;
  std::optional<Money> SalePrice;
  std::optional<Money> MRP;
  std::optional<int64_t> TaxBP;
  std::string Note;
  bool Loose = false;
  double Free = 0;
  void read(const core::JsonIn& in);
  bool operator==(const SaleLineInput&) const = default;
};

struct SaleInput {
  std::string ID;
  std::string VType;
  std::string BillDate;
  PartyInput Party;
  core::Json Attrs;
  Money BillDisc = 0;
  std::vector<Charge> Charges;
  Money Tendered = 0;
  std::string Device;
  std::vector<SaleLineInput> Lines;
  std::vector<Payment> Payments;
  std::string PriceMode;
  std::vector<std::string> Sources;
  std::string ReturnOf;
  std::string Status;
  std::string POS;
  std::string RefNo, RefDate;
  std::string DineOrder;
  std::string Note;
  bool LUT = false;
  std::string ShipNo, ShipDate, Port;
  bool RCM = false;
  bool AmountOnly = false;
  // The signed-in user who saves; set by the permission check, never read from JSON.
  std::string UserName;
  // On a return, the party name and mobile of the bill it is made against;
  // stored when none was typed. Set by the return's checks, never read from JSON.
  std::string ReturnedName, ReturnedMobile;
  // The party name and mobile stored on the voucher.
  const std::string& storedName() const { return Party.Name.empty() ? ReturnedName : Party.Name; }
  const std::string& storedMobile() const { return Party.Mobile.empty() ? ReturnedMobile : Party.Mobile; }
  void read(const core::JsonIn& in);
};

// ---- What every read answers -----------------------------------------------

struct SaleRef {
  std::string ID, VType, No;
  Money Total = 0;
  bool operator==(const SaleRef&) const = default;
};

struct SaleSource {
  std::string ID, VType, No;
  Money Advance = 0;
  bool operator==(const SaleSource&) const = default;
};

struct SaleLine {
  int64_t Ln = 0;
  std::string ItemID, Barcode, Name, Unit;
  double Qty = 0;
  Money Price = 0, Disc = 0, BillDisc = 0, Charge = 0;
  int64_t TaxBP = 0;
  Money Taxable = 0, Tax = 0, Amount = 0;
  std::string Attrs = "{}";
  std::string Batch, Mfg, Expiry, Serials, HSN, Note, ZeroKind;
  Money MRP = 0;
  double Free = 0;
  double Per = 1;
  double StockQty = 0;  // not answered: the signed movement in item units
  // The item's present facts.
  std::string ItemUnit;
  int64_t ItemLoose = 0;
  std::string ItemLooseUnit, Group;
  Money ItemPrice = 0, ItemCost = 0;
  std::string Track, Src;
  std::vector<std::string> Codes;
  std::string DefCode;
  std::string CodePrices = "{}", CodeMrps = "{}", CodeAttrs = "{}";  // JSON objects
  Money ItemMRP = 0;
  bool operator==(const SaleLine&) const = default;
};

struct Sale {
  std::string ID, VType, Series;
  int64_t BillNo = 0;
  std::string BillDate, Sector, PriceMode;
  int64_t StockEffect = 0, LedgerEffect = 0;
  std::string TaxSystem, Currency, PartyID, PartyName, PartyMobile;
  std::string Attrs = "{}";
  Money Gross = 0, LineDisc = 0, BillDisc = 0;
  std::vector<Charge> Charges;
  Money ChargeSum = 0, Extra = 0, Taxable = 0, Tax = 0, RoundOff = 0, Total = 0, Paid = 0, Adjusted = 0,
        Due = 0, Tendered = 0;
  std::string CreatedAt, EditedAt;
  std::vector<SaleLine> Lines;
  std::vector<Payment> Payments;
  std::vector<SaleSource> Sources;
  std::string ConvertedTo, ConvertedToID, ReturnOf, ReturnOfID, ReturnOfDate;
  std::optional<SaleRef> Exchange;
  std::vector<SaleRef> Returns;
  std::map<std::string, double> Returned;
  std::vector<SaleRef> Settled;
  std::string Cancelled;
  Money Refund = 0;
  std::string RefundMode, CancelNote, Status, UserName, POS;
  bool IGST = false;
  std::string RefNo, RefDate, Note, ZR;
  bool LUT = false;
  std::string ShipNo, ShipDate, Port;
  bool RCM = false, AmountOnly = false;
  Money AdvTax = 0;
  int64_t Edits = 0;
};

core::Json SaleJson(const Sale& s);

// ---- Checks, pricing, saving, reading --------------------------------------

// What a save did: the voucher's id, and whether this call wrote it (false
// when the id was already stored).
struct Saved {
  std::string ID;
  bool Fresh = false;
};

// Checks and saves a new voucher inside tx, the caller's write transaction
// (the caller commits; any throw must roll it back, leaving no voucher, no
// number taken and no stock or code change). A voucher whose id is already
// stored is not written again: its id is answered when it is of the same
// type, else ConflictError "id_used".
Saved SaveSale(sqlite::WriteTx& tx, const company::SaleContext& ctx, SaleInput& in);

// Reads a stored voucher whole; NotFoundError when no voucher has the id.
Sale GetSale(sqlite::Conn& q, std::string_view id);

// Hides what a user without the see-cost right may not see: every line's
// item cost. (A purchase-side voucher is refused before this.)
void HideCost(Sale& s);

// ---- Editing ---------------------------------------------------------------------

// Saves the voucher in.ID again from its posted form inside tx, the caller's
// write transaction (the caller commits; a throw must roll it back, leaving
// the voucher, its stock, codes and links as they were). ctx is the sale
// context of the posted type as the company stands now; the stored series,
// stock and ledger effects and tax system replace its own, the stored return
// and the vouchers made into it replace the posted ones, and a table's order
// is not used. Keeps the voucher's id, type, number, maker and creation time
// and counts the edit. InvalidError for every refusal, NotFoundError when
// no voucher has the id.
void UpdateSale(sqlite::WriteTx& tx, const company::SaleContext& ctx, SaleInput& in);

// ---- Status --------------------------------------------------------------------

// Sets the voucher's status (trimmed; empty clears it) in one statement on tx,
// whatever the voucher's type or state. A status outside allowed is refused
// with InvalidError "This status was removed. Please choose another one.";
// NotFoundError when no voucher has the id.
void SetSaleStatus(sqlite::WriteTx& tx, std::string_view id, std::string_view status,
                   const std::set<std::string>& allowed);

// ---- Cancellation ----------------------------------------------------------------

// What a cancellation posts.
struct CancelInput {
  std::string Date;  // "date": the cancellation date; empty means today
  Money Refund = 0;  // "refund": the money given back
  std::string Mode;  // "mode": "cash", "upi" or "card"; needed with a refund
  std::string Note;  // "note": the reason, at most 200 letters once tidied
  void read(const core::JsonIn& in);
};

// Cancels a stored voucher inside tx, the caller's write transaction: it keeps
// its rows and number, its money vouchers are unlinked, its stock movement
// ends and the vouchers made into it are open again with their stock back.
// An exchange is cancelled as a pair, each half refunding its own paid
// amount. A refusal is an InvalidError and must roll tx back (a refused half
// leaves the other standing); NotFoundError when no voucher has the id.
void CancelSale(sqlite::WriteTx& tx, std::string_view id, const CancelInput& in);

// ---- Exchange -----------------------------------------------------------------

// What the customer gives back in an exchange.
struct ExchangeBack {
  std::string ID, ReturnOf;
  std::vector<SaleLineInput> Lines;
  std::vector<Payment> Payments;  // money given back to the customer
  std::string PriceMode;
};

// A sale return against an earlier bill and a new sale bill, saved together.
struct ExchangeInput {
  SaleInput Sale;
  ExchangeBack Back;
  void read(const core::JsonIn& in);
  // The return's input: the back's id, lines, payments, price mode and
  // returned bill, with the sale's date, party, device and user.
  SaleInput ReturnInput() const;
};

// The stored pair.
struct Exchange {
  sales::Sale Return, Sale;
};
core::Json ExchangeJson(const Exchange& e);

// Checks and saves both vouchers inside tx: the return first, then the sale,
// the smaller of their priced totals set off on both, each naming the other.
// A pair whose sale id is stored is not written again (Fresh false); a
// return id already in use is refused. ret is the return's input as
// ReturnInput formed it and the permission check stamped it.
Saved SaveExchange(sqlite::WriteTx& tx, const company::SaleContext& saleCtx, const company::SaleContext& retCtx,
                   SaleInput& sale, SaleInput& ret);
// The pair read back by its sale's id; InvalidError when that bill was
// saved on its own.
Exchange GetExchange(sqlite::Conn& q, std::string_view saleID);

// ---- GST on advances ---------------------------------------------------------

// Rebuilds the party's set-off of tax paid on advance receipts against its
// tax invoices (oldest advance first, each invoice from the oldest advance
// not dated after it) inside tx; nothing for an empty party.
void RematchAdvances(sqlite::WriteTx& tx, std::string_view partyID);

// ---- Place of supply -------------------------------------------------------

// A two-digit state code, "96" for abroad, or the fallback, from the party's
// fields ("country", "state", "taxId").
std::string DefaultPlace(std::string_view fallback, bool purchase, const core::Json& partyAttrs);

// ---- Learnt tag values -----------------------------------------------------

// Whether a field key may name a tag list (letters, digits, "_", 1 to 40).
bool TagFieldOK(std::string_view field);
// Adds the tag values of a voucher's extra fields (a JSON object text) to the
// learnt lists of the given "tags" fields, inside tx. Values that do not read
// are skipped; never throws for the values themselves.
void LearnTags(sqlite::WriteTx& tx, std::string_view sector, const std::vector<std::string>& tagFields,
               std::string_view attrs);
// The learnt object of a field ({} when nothing was learnt).
core::Json Tags(sqlite::Conn& q, std::string_view sector, std::string_view field);

}  // namespace zlm::sales
