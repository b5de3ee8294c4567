#pragma once
// Money vouchers: payments, receipts, contras and journals. The typed voucher
// is checked and tidied, turned into signed posting lines with their tax
// (a positive amount is a debit), numbered in its kind's series for its date
// and stored with its links to the bills it settles. Nothing is posted here:
// the books read the stored lines whenever they are asked for.
//
// Thread safety: free functions on the caller's connection or write
// transaction. Ownership: plain values. Errors: InvalidError with the
// sentence a user sees; NotFoundError for a voucher that does not exist;
// ConflictError for an id already used by a voucher of another kind;
// SqliteError passes through.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::accounts {

// The company facts a voucher is checked under.
struct EntryContext {
  std::string TaxSystem;  // "gst", "vat" or "none" ("none" for a composition dealer)
  std::string Country;    // "IN" for India
  std::string ShopState;  // the region code of the shop's state; empty when not found
};

// One head line as typed.
struct EntryLineInput {
  std::string Account;    // "account" an account id or "p:" + a party id
  int64_t Amount = 0;     // "amount" only a journal line may be negative
  int64_t TaxBP = 0;      // "taxBp"
  bool NoCredit = false;  // "noCredit"
  std::string Note;       // "note"
  bool RCM = false;       // "rcm"
  void read(const core::JsonIn& in);
};

// One link of a receipt or payment to a bill, or to the party's opening
// balance (empty SaleID).
struct EntryBill {
  std::string SaleID;  // "saleId"
  int64_t Amount = 0;  // "amount" above 0
  std::string No;      // "no" series "-" number; left out when empty
  std::string Date;    // "date" left out when empty
  int Sign = 0;        // the bill's sg; 0 for the opening balance or a missing bill
  void read(const core::JsonIn& in);
};

// A money voucher as the client sends it.
struct EntryInput {
  std::string ID;                     // "id" 16 to 64 characters
  std::string Kind;                   // "kind" payment, receipt, contra or journal
  std::string Date;                   // "date" empty: today
  std::string Money;                  // "money" the money side's ledger key; empty for a journal
  std::string Ref;                    // "ref"
  std::string Narration;              // "narration"
  std::string PriceMode;              // "priceMode" inclusive (default) or exclusive
  std::string Place;                  // "place" "", "local" or "inter"
  int64_t TDS = 0;                    // "tds"
  std::string Device;                 // "device"
  std::vector<EntryLineInput> Lines;  // "lines"
  std::string Mode;                   // "mode" cash, upi or card: decides Money
  // "bills": absent or null leaves an updated voucher's links as far as they
  // still fit; a list, even empty, links exactly those.
  std::optional<std::vector<EntryBill>> Bills;
  int64_t AdvBP = 0;     // "advBp" the tax contained in an advance received
  std::string UserName;  // stamped by the permission check, never read from JSON
  void read(const core::JsonIn& in);
};

// One stored head line as answered.
struct EntryLine {
  int64_t Ln = 0;         // "ln"
  std::string Account;    // "account"
  std::string Name;       // "name"
  std::string GroupID;    // "groupId"
  int64_t Amount = 0;     // "amount" signed
  int64_t TaxBP = 0;      // "taxBp"
  int64_t Tax = 0;        // "tax" signed like the amount
  bool NoCredit = false;  // "noCredit"
  std::string Note;       // "note"
  bool RCM = false;       // "rcm"
};

// One stored voucher as answered.
struct Entry {
  std::string ID, Kind, Series;  // "id", "kind", "series"
  int64_t No = 0;                // "no"
  std::string Date, Money, MoneyName, PartyID, PartyName, Ref, Narration, PriceMode;
  int64_t Total = 0;     // "total" the debit side, before TDS
  int64_t Tax = 0;       // "tax" the absolute taxes of the head lines
  int64_t GSTSplit = 0;  // "gstSplit" 0 none, 1 CGST + SGST, 2 IGST
  int64_t TDS = 0;
  std::string CreatedAt, EditedAt;
  std::vector<EntryLine> Lines;  // head lines 1 to 97
  std::vector<EntryBill> Bills;
  std::string UserName;
  std::string Words;  // "words" left out when empty
  int64_t AdvBP = 0, AdvValue = 0, AdvTax = 0, AdvUsed = 0;
};

// One row of the voucher list.
struct EntrySummary {
  std::string ID, Kind, Series;
  int64_t No = 0;
  std::string Date, Money, MoneyName, Head, HeadID;
  int64_t Heads = 0;
  std::string PartyName, Ref, Narration;
  int64_t Total = 0, Tax = 0;
  std::string CreatedAt, EditedAt;
};

// The voucher list's filter.
struct EntryFilter {
  std::string Kind, Q;
  int64_t Limit = 0;
  std::string From, To;
  bool All = false;  // no paging (a workbook)
};

// Fills Money from Mode ("cash", or the bank a "upi" or "card" account pays
// into, followed two levels); any other mode: InvalidError.
void MoneyOfMode(sqlite::Conn& q, EntryInput& in);

// Checks and tidies a typed voucher in place (today for an empty date);
// InvalidError with the first failing check's sentence.
void NormalizeEntry(EntryInput& in, const EntryContext& ctx, std::string_view today);

// Saves a checked voucher in tx and answers it as stored. A voucher whose id
// is stored already is answered as it is when it is of the same kind.
Entry SaveEntry(sqlite::WriteTx& tx, const EntryContext& ctx, EntryInput& in);

// Replaces the stored voucher in.ID with a checked input of the same kind;
// its series, number, creation and first user stay.
Entry UpdateEntry(sqlite::WriteTx& tx, const EntryContext& ctx, EntryInput& in);

// Deletes a voucher, giving its linked money back to the bills' dues; its
// number is not used again.
void DeleteEntry(sqlite::WriteTx& tx, std::string_view id);

// One stored voucher; NotFoundError when there is none.
Entry GetEntry(sqlite::Conn& q, std::string_view id);

// The vouchers of a filter, newest first: at most Limit (1 to 500, else 60);
// with a date or All, 1 to 5000, else 5000.
std::vector<EntrySummary> ListEntries(sqlite::Conn& q, const EntryFilter& f);

core::Json EntryJson(const Entry& e);
// Rows of the voucher list as the JSON text of an array.
std::string EntrySummariesText(const std::vector<EntrySummary>& rows);

}  // namespace zlm::accounts
