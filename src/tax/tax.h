#pragma once
// The shop's tax returns, worked out afresh from the stored bills, money
// vouchers and advance set-offs of a period on every request: GSTR-1 (the
// outward supplies), GSTR-3B (the summary with the input-tax set-off) and the
// plain tax report by rate and side. Nothing here writes; no figure is stored.
//
// Thread safety: every function works on its arguments and the connection it
// is handed; call each with a connection of its own task.
// Ownership: results are plain values owned by the caller.
// Errors: core::InvalidError for a period that does not read ("Report date is
// not valid", "The start date is after the end date"); database errors as
// they come. Give each report one read snapshot, so a bill saved meanwhile
// never makes two of its tables disagree.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::tax {

using Money = int64_t;

// A report's period after its defaults: an empty end is today, an empty
// start the first day of the end's month.
struct Period {
  std::string From;
  std::string To;
};

// The CGST half of a tax charged as CGST and SGST: the tax halved, truncated
// toward zero; SGST is the rest (5 gives 2 and 3, -5 gives -2 and -3).
Money CentralHalf(Money tax);


// One check point of a return: its key, how many cases, the first case.
struct Warning {
  std::string Key;      // "key"
  int64_t N = 0;        // "n"
  std::string Example;  // "example" (left out when empty)
  bool operator==(const Warning&) const = default;
};

// A taxable value with its three taxes.
struct TaxHeads {
  Money Taxable = 0;  // "taxable"
  Money IGST = 0;     // "igst"
  Money CGST = 0;     // "cgst"
  Money SGST = 0;     // "sgst"
  void add(Money taxable, Money igst, Money cgst, Money sgst) {
    Taxable += taxable;
    IGST += igst;
    CGST += cgst;
    SGST += sgst;
  }
  bool operator==(const TaxHeads&) const = default;
};

// ---- GSTR-1 -------------------------------------------------------------------

// One row of a section of GSTR-1.
struct GSTRow {
  std::string ID;        // "id"
  std::string GSTIN;     // "gstin"
  std::string Name;      // "name"
  std::string No;        // "no"
  std::string Date;      // "date"
  Money Value = 0;       // "value"  the whole bill's total
  std::string POS;       // "pos"    the label of the place of supply
  std::string Kind;      // "kind"
  int64_t BP = 0;        // "bp"
  Money Taxable = 0;     // "taxable"
  Money IGST = 0;        // "igst"
  Money CGST = 0;        // "cgst"
  Money SGST = 0;        // "sgst"
  std::string Note;      // "note"   "C" or "D" in CDNUR
  std::string Port;      // "port"
  std::string ShipNo;    // "shipNo"
  std::string ShipDate;  // "shipDate"
  bool Inter = false;    // "inter"
  std::string InvType;   // "invType" "SEZWP" or "SEZWOP"
  bool operator==(const GSTRow&) const = default;
};

// One row of table 8: nil-rated, exempt and non-GST supplies.
struct NilRow {
  std::string Kind;  // "kind"
  Money Nil = 0;     // "nil"
  Money Exempt = 0;  // "exempt"
  Money NonGST = 0;  // "nonGst"
  bool operator==(const NilRow&) const = default;
};

// One row of the HSN summary (table 12).
struct HSNRow {
  std::string HSN;    // "hsn"
  std::string Desc;   // "desc"
  std::string UQC;    // "uqc"
  double Qty = 0;     // "qty"
  Money Value = 0;    // "value" taxable plus tax
  int64_t BP = 0;     // "bp"
  Money Taxable = 0;  // "taxable"
  Money IGST = 0;     // "igst"
  Money CGST = 0;     // "cgst"
  Money SGST = 0;     // "sgst"
  bool operator==(const HSNRow&) const = default;
};

// One numbering range of the documents issued (table 13).
struct DocRow {
  std::string Nature;     // "nature"
  std::string From;       // "from"
  std::string To;         // "to"
  int64_t Total = 0;      // "total"
  int64_t Cancelled = 0;  // "cancelled"
  bool operator==(const DocRow&) const = default;
};

struct GSTR1 {
  std::string From, To;           // "from", "to"
  std::string GSTIN;              // "gstin"
  std::string ShopState;          // "shopState"
  std::vector<GSTRow> B2B;        // "b2b"
  std::vector<GSTRow> B2CL;       // "b2cl"
  std::vector<GSTRow> B2CS;       // "b2cs"
  std::vector<GSTRow> CDNR;       // "cdnr"
  std::vector<GSTRow> CDNUR;      // "cdnur"
  std::vector<GSTRow> EXP;        // "exp"
  std::vector<GSTRow> AT;         // "at"
  std::vector<GSTRow> ATADJ;      // "atadj"
  std::vector<NilRow> Nil;        // "nil"
  std::vector<HSNRow> HSNB2B;     // "hsnB2b"
  std::vector<HSNRow> HSNB2C;     // "hsnB2c"
  std::vector<DocRow> Docs;       // "docs"
  std::vector<Warning> Warnings;  // "warnings"
  std::vector<Warning> Blockers;  // "blockers"
};

// GSTR-1 of a period, read through q (GSTR1FilingOf's return).
GSTR1 GSTR1Of(sqlite::Conn& q, std::string_view from, std::string_view to);

// The sections of GSTR-1 that list a row per document and rate.
enum class DocSection { kB2B, kB2CL, kCDNR, kCDNUR, kEXP };
// Takes one row of such a section; it may move from the row.
using GSTR1Rows = std::function<void(DocSection, GSTRow&)>;
// GSTR-1 of a period as GSTR1Of gives it, except that each row of the
// sections that list documents (b2b, b2cl, cdnr, cdnur, exp) goes to each as
// the period's documents pass, in its section's order, and those lists stay
// empty; no portal file is built, so there are no blockers. A long period
// never holds its invoices' rows at once.
GSTR1 GSTR1Streamed(sqlite::Conn& q, std::string_view from, std::string_view to, const GSTR1Rows& each);

// ---- GSTR-3B ------------------------------------------------------------------

// Inter-state supplies to unregistered persons at one place (table 3.2).
struct PlaceSum {
  std::string POS;    // "pos"
  Money Taxable = 0;  // "taxable"
  Money IGST = 0;     // "igst"
  bool operator==(const PlaceSum&) const = default;
};

struct GSTR3B {
  std::string From, To;           // "from", "to"
  std::string GSTIN;              // "gstin"
  std::string ShopState;          // "shopState"
  TaxHeads Out31a;                // "out31a"  taxable outward supplies
  TaxHeads Out31b;                // "out31b"  zero-rated outward supplies
  TaxHeads Out31c;                // "out31c"  nil-rated and exempt (taxable value only)
  TaxHeads Out31d;                // "out31d"  inward supplies under reverse charge
  TaxHeads Out31e;                // "out31e"  non-GST outward (taxable value only)
  std::vector<PlaceSum> Inter;    // "inter"
  TaxHeads ITC;                   // "itc"
  TaxHeads ITCRCM;                // "itcRcm"
  TaxHeads Ineligible;            // "ineligible"
  Money InwardInter = 0;          // "inwardInter"
  Money InwardIntra = 0;          // "inwardIntra"
  Money NonGSTInter = 0;          // "nonGstInter"
  Money NonGSTIntra = 0;          // "nonGstIntra"
  TaxHeads Payable;               // "payable"
  TaxHeads Carry;                 // "carry"
  std::vector<Warning> Warnings;  // "warnings"
  std::vector<Warning> Blockers;  // "blockers"
  bool Composition = false;       // "composition"
  Money Turnover = 0;             // "turnover"
  Money Inward = 0;               // "inward"
};

// GSTR-3B of a period, read through q.
GSTR3B GSTR3BOf(sqlite::Conn& q, std::string_view from, std::string_view to);


// ---- The tax report ------------------------------------------------------------

// One rate of one side.
struct TaxRate {
  int64_t BP = 0;     // "bp"
  Money Taxable = 0;  // "taxable"
  Money Tax = 0;      // "tax"
  bool operator==(const TaxRate&) const = default;
};

// One taxed document behind the figures.
struct TaxDoc {
  std::string ID;       // "id"
  std::string Kind;     // "kind"  voucher type or money-voucher kind
  std::string No;       // "no"
  std::string Date;     // "date"
  std::string Party;    // "party"
  std::string TaxID;    // "taxId"
  std::string Side;     // "side"  "out", "in" or "nc"
  Money Taxable = 0;    // "taxable"
  Money Tax = 0;        // "tax"
  bool Cancel = false;  // "cancel" takes back a bill of an earlier period
  bool operator==(const TaxDoc&) const = default;
};

struct TaxReport {
  std::string From, To;           // "from", "to"
  std::vector<TaxRate> Output;    // "output"
  std::vector<TaxRate> Input;     // "input"
  std::vector<TaxRate> NoCredit;  // "noCredit"
  Money OutTax = 0;               // "outTax"
  Money InTax = 0;                // "inTax"
  Money NCTax = 0;                // "ncTax"
  Money Net = 0;                  // "net"
  std::vector<TaxDoc> Docs;       // "docs"
};

// The most documents the report lists; its figures always cover the period.
inline constexpr int64_t kTaxReportDocs = 2000;

// The tax report of a period, read through q.
TaxReport TaxReportOf(sqlite::Conn& q, std::string_view from, std::string_view to);

// ---- The purchase register and the VAT return ----------------------------------

// One live purchase or purchase return of the period.
struct PurchaseRow {
  std::string ID;          // "id"
  std::string GSTIN;       // "gstin"
  std::string Name;        // "name"
  std::string RefNo;       // "refNo"   the supplier's bill number
  std::string RefDate;     // "refDate"
  std::string No;          // "no"      the shop's voucher number
  std::string Date;        // "date"
  std::string State;       // "state"
  bool Return = false;     // "return"
  std::string Rates;       // "rates"   "5%, 18%"
  Money Taxable = 0;       // "taxable" negative on a return, as the heads and total
  Money IGST = 0;          // "igst"    the whole tax outside GST
  Money CGST = 0;          // "cgst"
  Money SGST = 0;          // "sgst"
  Money Total = 0;         // "total"
  bool Eligible = false;   // "eligible" input tax credit is taken
  bool RCM = false;        // "rcm"
  bool operator==(const PurchaseRow&) const = default;
};

struct PurchaseRegister {
  std::string From, To;           // "from", "to"
  std::vector<PurchaseRow> Rows;  // "rows"
  std::vector<Warning> Warnings;  // "warnings"
};

PurchaseRegister PurchaseRegisterOf(sqlite::Conn& q, std::string_view from, std::string_view to);
// The register of a period as PurchaseRegisterOf gives it, except that each
// row goes to each (which may move from it) as the period's documents pass,
// and Rows stays empty.
PurchaseRegister PurchaseRegisterStreamed(sqlite::Conn& q, std::string_view from, std::string_view to,
                                          const std::function<void(PurchaseRow&)>& each);

// One box of the VAT return: an amount and its VAT.
struct VATBox {
  std::string Region;  // "region" the emirate, left out when empty
  Money Amount = 0;    // "amount"
  Money VAT = 0;       // "vat"
  bool operator==(const VATBox&) const = default;
};

struct VATReturn {
  std::string From, To;           // "from", "to"
  std::string TRN;                // "trn"
  std::string Country;            // "country"
  std::vector<VATBox> Standard;   // "standard" one per emirate in the Emirates, else one
  VATBox ReverseCharge;           // "reverseCharge"
  VATBox Zero;                    // "zero"
  VATBox Exempt;                  // "exempt"
  VATBox Expenses;                // "expenses"
  Money Due = 0;                  // "due"
  Money Credit = 0;               // "credit"
  Money Net = 0;                  // "net" below 0 when more is recoverable than due
  std::vector<Warning> Warnings;  // "warnings"
};

VATReturn VATReturnOf(sqlite::Conn& q, std::string_view from, std::string_view to);

// ---- The GST portal upload files ----------------------------------------------

// The sentence of a portal file refused while its return has blockers.
inline constexpr std::string_view kPortalBlocked = "Fix the points shown in red before making the portal file";

// An upload file: its download name and its compact JSON text.
struct PortalFile {
  std::string Name;
  std::string Data;
};

// The GSTR-1 and GSTR-3B upload files of a period. Throw InvalidError
// (kPortalBlocked) while the return has blockers, and the returns' errors.
PortalFile GSTR1File(sqlite::Conn& q, std::string_view from, std::string_view to);
PortalFile GSTR3BFile(sqlite::Conn& q, std::string_view from, std::string_view to);

// GSTR-1 of a period with its upload file, from one reading of the period:
// the return's blockers are the checks of building that file, so the file is
// kept rather than built again for the download.
struct GSTR1Filing {
  GSTR1 Return;
  PortalFile File;  // filled even with blockers; offered only through UploadFile
};
GSTR1Filing GSTR1FilingOf(sqlite::Conn& q, std::string_view from, std::string_view to);
// The filing's upload file; throws InvalidError (kPortalBlocked) while the
// return has blockers.
const PortalFile& UploadFile(const GSTR1Filing& f);

// ---- JSON ----------------------------------------------------------------------

core::Json Gstr1Json(const GSTR1& g);
core::Json Gstr3bJson(const GSTR3B& g);
core::Json TaxReportJson(const TaxReport& t);
core::Json PurchaseRegisterJson(const PurchaseRegister& r);
core::Json VatReturnJson(const VATReturn& v);

}  // namespace zlm::tax
