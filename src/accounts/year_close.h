#pragma once
// Closing a financial year: the close that records the year and hands every
// voucher type and money voucher kind the series it numbers with from then
// on, the undo of the last close while its new series are unused, the day
// the owner chose to keep working in the open year, and the summary of a
// year shown before closing it. Nothing is copied or moved; only the
// financial-year settings and the voucher settings change.
//
// Thread safety: free functions on the caller's connection or write
// transaction. Ownership: plain values. Errors: InvalidError with the
// sentence a user sees; unreadable settings and SqliteError pass through.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/daybook.h"
#include "company/years.h"
#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::accounts {

// What the owner asks of a close.
struct CloseYearInput {
  std::string To;                              // "to": the last day of the year to close
  std::map<std::string, std::string> Series;   // "series": voucher type -> wanted series
  std::map<std::string, std::string> Entries;  // "entries": money voucher kind -> wanted series
  int Month = 0;                               // "month": the month the year starts in, 1 to 12
};

// Closes the year ending input.To, today being the local date today and
// closedAt the time recorded. Everything is checked before anything is
// written; a refusal leaves the books as they were.
company::Books CloseYear(sqlite::WriteTx& tx, const CloseYearInput& input, std::string_view today,
                         std::string_view closedAt);

// Undoes the last close, giving each type and kind back the series of that
// year; refused once a document was numbered in a series the close gave out.
company::Books UndoYear(sqlite::WriteTx& tx);

// Records the day the owner chose to keep working in the open year.
void KeepYear(sqlite::WriteTx& tx, std::string_view date);

// A bill still waiting to be made into another voucher.
struct OpenDoc {
  std::string ID, VType, No, Date, Party;  // "id", "vtype", "no" (series-number), "date", "party"
  int64_t Total = 0;                       // "total"
};

// Documents of one type or kind numbered after the year in its current series.
struct LaterRun {
  std::string Kind;         // "kind": a voucher type or a money voucher kind
  int64_t Count = 0;        // "count"
  std::string First, Last;  // "first", "last": series-number
};

struct YearSummary {
  std::string From, To;           // "from", "to"
  std::vector<OpenDoc> Open;      // "open": at most 100
  int64_t OpenCount = 0;          // "openCount"
  std::vector<DayLedger> Money;   // "money"
  int64_t Receivable = 0;         // "receivable"
  int64_t Payable = 0;            // "payable"
  int64_t Stock = 0;              // "stock": value at the end of To
  int64_t Profit = 0;             // "profit"
  int64_t Vouchers = 0;           // "vouchers"
  std::vector<LaterRun> Later;    // "later"
};

// The summary of the year from..to.
YearSummary YearSummaryOf(sqlite::Conn& q, std::string_view from, std::string_view to);

core::Json YearSummaryJson(const YearSummary& s);

}  // namespace zlm::accounts
