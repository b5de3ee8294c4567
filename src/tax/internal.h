#pragma once
// The tax library's own reading layer: the bills, voucher tax lines and
// advances of a period as plain records, the tests every return applies alike
// (return, purchase, registered, foreign, zero-rated), the split of a tax into
// IGST or CGST and SGST, and the collector of check points. For this library
// and its tests.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "company/company.h"
#include "core/json.h"
#include "sqlite/db.h"
#include "tax/tax.h"

namespace zlm::tax {

// A tax amount as IGST, or as CGST and SGST.
struct TaxSplit {
  Money IGST = 0, CGST = 0, SGST = 0;
};
TaxSplit splitTax(bool igst, Money tax);

// The sums of one rate of a document.
struct RateSum {
  int64_t BP = 0;
  Money Taxable = 0, Tax = 0;
};

struct GSTLine {
  int64_t Ln = 0;  // the line's number on its bill
  int64_t BP = 0;
  std::string HSN, Unit, Name;
  double Qty = 0;  // 0 on an amount-only bill
  Money Taxable = 0, Tax = 0;
  std::string ZK;  // the zero kind as stored
};

// One sale, purchase or return bill as the returns see it.
struct GSTDoc {
  std::string ID, VType, Series;
  int64_t BillNo = 0;
  std::string No;  // series "-" number
  std::string Date, PartyID;
  std::string Name;   // the party name typed on the bill, else its mobile
  std::string GSTIN;  // the party's "taxId", trimmed, upper case
  bool Registered = false, Foreign = false;
  std::string PartyState;
  std::string POS;  // stored place, or the shop's state on an old bill
  bool IGST = false, OldPos = false, OldForeign = false;
  Money Total = 0;
  std::string Cancelled, ReturnOf, RefNo, RefDate, TaxSystem;
  std::vector<GSTLine> Lines;
  std::string ZR;  // "export", "sez" or empty
  bool LUT = false, RCM = false, AmountOnly = false;
  std::string ShipNo, ShipDate, Port;
  // A document counts in the returns of its own date as issued, even when
  // it is cancelled in a later period. Void: dated and cancelled within the
  // period, so it counts nowhere. Reversal: dated before the period and
  // cancelled within it; the period reports the cancellation as the
  // matching reduction, as the ledgers post it on the cancellation date.
  bool Void = false, Reversal = false;

  bool isReturn() const;
  // -1 for what takes tax back (a return, or the reversal of an invoice or
  // debit note), +1 otherwise.
  int sign() const { return (isReturn() ? -1 : 1) * (Reversal ? -1 : 1); }
  // A credit note: a return, or the cancellation of an invoice or debit
  // note reported in a later period.
  bool credit() const { return isReturn() != Reversal; }
  bool isPurchase() const;
  bool zeroRated() const { return Foreign || !ZR.empty(); }
  TaxSplit split(Money tax) const { return splitTax(IGST, tax); }
  // The line sums per rate, rates ascending.
  std::vector<RateSum> byRate() const;
};

// One tax-bearing line of a money voucher.
struct TaxEntry {
  std::string Side;  // "out", "in" (with credit) or "nc" (without)
  std::string No, Name;
  Money Amount = 0, Tax = 0;  // both as absolute values
  bool IGST = false, Registered = false, RCM = false;
  TaxSplit split(Money tax) const { return splitTax(IGST, tax); }
};

// Advances received or set off, summed per place, rate and kind of tax.
struct AdvRow {
  std::string POS;
  int64_t BP = 0;
  bool IGST = false;
  Money Taxable = 0, Tax = 0;
  TaxSplit split(Money tax) const { return splitTax(IGST, tax); }
};

struct Advances {
  std::vector<AdvRow> Received;  // received in the period, still open at its end
  std::vector<AdvRow> Adjusted;  // set off in the period against earlier advances
};

// The check points of one return, in the order their keys were first raised.
class Warnings {
 public:
  // The first case of a key is kept with its example; later ones only count.
  void add(const std::string& key, const std::string& example = "");
  const std::vector<Warning>& out() const { return list_; }

 private:
  std::vector<Warning> list_;
  std::unordered_map<std::string, std::size_t> at_;
};

// Whether a tax id has the GSTIN shape (the check character is not tested).
bool gstinShaped(std::string_view id);

// The documents of the period, ordered by date, series, number, cancelled
// ones included; then the documents of earlier periods cancelled within this
// one (Reversal), ordered by cancellation date, series, number.
std::vector<GSTDoc> taxDocs(sqlite::Conn& q, const company::Company& c, const Period& p);
// The documents of taxDocs handed to each one at a time, in the same order
// (each may move from its document); only a month's documents are held at
// once.
void forEachTaxDoc(sqlite::Conn& q, const company::Company& c, const Period& p,
                   const std::function<void(GSTDoc&)>& each);
// The voucher tax lines of the period, ordered by date and number.
std::vector<TaxEntry> taxEntries(sqlite::Conn& q, const company::Company& c, const Period& p);
Advances advancesOf(sqlite::Conn& q, const company::Company& c, const Period& p);

// "shop_state" when the shop's state has no code, "shop_gstin" when its
// tax id is not a valid GSTIN.
void shopChecks(const company::Company& c, Warnings& w);

// A line's zero kind under the company's tax system: an empty kind takes the
// company's own.
std::string lineZeroKind(const company::Company& c, std::string_view zk);

// ---- The portal upload files ----

// A portal file's JSON text, the GSTIN and return period it carries, and the
// points the portal would refuse.
struct PortalBuild {
  std::string Data;
  std::string GSTIN;
  std::string Period;
  std::vector<Warning> Blockers;
};
PortalBuild buildGSTR1(const company::Company& c, const GSTR1& g);
PortalBuild buildGSTR3B(const company::Company& c, const GSTR3B& g);

// The faults of a JSON value against a JSON Schema, each as "path: what";
// empty when it passes. Throws core::Error for a schema keyword it does not
// know, so nothing passes unchecked.
std::vector<std::string> schemaFaults(const core::Json& schema, const core::Json& value);
// The faults of a portal file's text against the portal schema built into
// the program: "gstr1" or "gstr3b".
std::vector<std::string> portalSchemaFaults(std::string_view file, std::string_view data);

// Money with exactly two decimals (-150 gives -1.50).
std::string portalAmount(Money m);
// Basis points as a percentage in its shortest form (25 gives 0.25).
std::string portalRate(int64_t bp);
bool portalRateOK(int64_t bp);
// A quantity rounded to two decimals, in its shortest form.
std::string portalQty(double q);
// YYYY-MM-DD as DD-MM-YYYY; other text unchanged.
std::string pDate(std::string_view s);
// MMYYYY of a period of one month or one calendar quarter, else empty.
std::string returnPeriod(std::string_view from, std::string_view to);
// The two-digit state code of a place ("27" or "27-Maharashtra"), empty when
// it is no Indian state.
std::string posCode(std::string_view place);
// Whether the portal takes a document number.
bool validInvNo(std::string_view no);

// Settles and checks a period; throws InvalidError.
Period CheckPeriod(std::string_view from, std::string_view to);

// The total above which an inter-state sale to an unregistered buyer is a
// large one (B2CL) on its date: 2,50,000 before 1 August 2024, 1,00,000 from then.
Money B2CLLimit(std::string_view date);

// The tax to pay in cash per head after setting the credit off against the
// liability, and the credit left per head. Heads below 0 count as 0; the
// taxable values are ignored and come back 0.
struct SetOffResult {
  TaxHeads Payable;
  TaxHeads Carry;
};
SetOffResult SetOff(const TaxHeads& liability, const TaxHeads& credit);

}  // namespace zlm::tax
