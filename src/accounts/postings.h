#pragma once
// The double-entry postings of the books, derived whenever they are asked
// for: bills and money vouchers are the only records, and one grouped query
// turns them into debits and credits per ledger key ("p:" + a party's id for
// a party, else an account id). Every figure of the accounts reads them. A
// long period takes the months it covers whole from sums the database keeps
// per month as the rows are written (bill_month_sums, ledger_month_sums), so
// it does not group every bill of the books.
//
// Thread safety: free functions on the caller's connection. Ownership: the
// answers are plain values. Errors: SqliteError passes through unchanged.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "sqlite/db.h"

namespace zlm::accounts {

// The debit and the credit total of one ledger key over a period, both >= 0.
struct DrCr {
  int64_t Dr = 0;
  int64_t Cr = 0;
};

// Every posting dated from `from` to `to`, both included (`from` empty: from
// the beginning). A key is present once a rule gave a row for it, even at 0.
// A bill posts on its date and a cancelled one posts the reverse on its
// cancellation date; gstSplit says the company splits tax into CGST and SGST
// or IGST (an Indian GST company).
std::map<std::string, DrCr> Postings(sqlite::Conn& q, std::string_view from, std::string_view to, bool gstSplit);

// Debit less credit of Postings for each key.
std::map<std::string, int64_t> Movements(sqlite::Conn& q, std::string_view from, std::string_view to, bool gstSplit);

// Whether the company posts tax to the CGST, SGST and IGST ledgers: an Indian
// company under GST.
bool SplitsGST(sqlite::Conn& q);

// One ledger with its opening as on a date.
struct LedgerInfo {
  std::string ID;     // the ledger key
  std::string Name;   // a party without a name shows its mobile
  std::string Group;  // account group id
  std::string Kind;   // "account" or "party"
  int64_t Opening = 0;  // positive: a debit
};

// Every account, then every party, each with its opening when the opening is
// dated on or before `date` (no date counts as before). An income or expense
// account never carries an opening: its figures belong to a period.
std::vector<LedgerInfo> Ledgers(sqlite::Conn& q, std::string_view date);

// The accounts of Ledgers alone, in the same order: for a report that reads
// the parties its own way (a shop has tens of thousands of them).
std::vector<LedgerInfo> AccountLedgers(sqlite::Conn& q, std::string_view date);

// The money ledger that a payment of this mode reaches now: for "upi" and
// "card", the bank their pay_to names (followed once more when that ledger
// pays on too); any other mode is its own ledger. Bills record it with each
// payment when they are saved.
std::string MoneyLedger(sqlite::Conn& q, std::string_view mode);

// True when either date is not a YYYY-MM-DD date or `to` is more than 62
// days after `from`.
bool WideRange(std::string_view from, std::string_view to);

// Calendar days are stepped by core's one helper (the date n days after a
// YYYY-MM-DD date; a text that is no date comes back unchanged), named here
// as the accounts' callers know it.
using core::AddDays;

}  // namespace zlm::accounts
