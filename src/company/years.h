#pragma once
// The financial-year state kept in the settings table, as far as the company
// profile and the configuration answer read it: the closed years with the
// series each voucher type numbered with, the current series of the money
// vouchers, the day the owner chose to keep working in the open year, and
// the names the shop gave its payment accounts.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/db.h"
#include "core/json.h"

namespace zlm::company {

// One closed financial year.
struct BookYear {
  std::string From;  // "from": first day; empty for the first closed year
  std::string To;    // "to": last day
  std::map<std::string, std::string> Series;   // "series": voucher type -> series of the year
  std::map<std::string, std::string> Entries;  // "entries": money voucher kind -> series
  std::string ClosedAt;                        // "closedAt"
  // "counters" (left out when empty): counter name ("sale:" or "entry:" and
  // a series) -> its value when the close gave that series out, for each
  // series the close handed on. An undo is blocked only by numbers above it,
  // so a type that took back a series of an earlier year can still be undone.
  std::map<std::string, int64_t> Counters;
  // "next" (left out when empty): voucher type -> next number of the year's
  // series; filled only when the years are listed, never stored.
  std::map<std::string, int64_t> Next;
  bool operator==(const BookYear&) const = default;
};

// The financial-year state of the configuration answer.
struct Books {
  std::vector<BookYear> Years;                      // "years", with Next filled
  std::map<std::string, std::string> EntrySeries;   // "entrySeries"
  std::string FirstDate;  // "firstDate": earliest bill or money voucher date, or empty
  std::string Kept;       // "kept": the year_kept date, or empty
};

// The value of one settings row through q (a reader or the open write
// transaction); empty text when the row is missing.
std::string SettingOf(sqlite::Conn& q, std::string_view key);
// The closed years of "book_years"; none when the value is empty. A value
// that does not read is an error.
std::vector<BookYear> BookYears(sqlite::Conn& q);
// The current series of each money voucher kind: the defaults, each replaced
// by what "entry_series" gives the kind. A value that does not read is an error.
std::map<std::string, std::string> CurrentEntrySeries(sqlite::Conn& q);

// The series a voucher of type vtype dated date numbers with: the series the
// closed year holding the date kept for the type, else current (the type's
// series in the company profile). Fails only when the years cannot be read.
std::string SaleSeriesOn(sqlite::Conn& q, std::string_view vtype, std::string_view date, const std::string& current);

// The series a money voucher of kind dated date numbers with: the series the
// closed year holding the date kept for the kind, else the kind's current
// series. Fails only when the settings cannot be read.
std::string EntrySeriesOn(sqlite::Conn& q, std::string_view kind, std::string_view date);

// Whether a stored voucher may take a new date: refused (InvalidError naming
// label) when the new date falls in another year whose series for the
// voucher (pick of that closed year when not empty, else current) is not
// ownSeries. The year holding a date is the first closed year ending on or
// after it; after every closed year it is the open year.
void MovesYear(sqlite::Conn& q, std::string_view label, std::string_view ownSeries,
               const std::function<std::string(const BookYear&)>& pick, std::string_view oldDate,
               std::string_view newDate, const std::string& current);

core::Json BookYearJson(const BookYear& y);
core::Json BooksJson(const Books& b);

// The financial-year state, read through q.
Books LoadBooks(sqlite::Conn& q);

// The names the shop gave its "cash", "upi" and "card" accounts, only where
// they differ from the built-in names ("Bank Transfer" for "upi" counts as
// built in too).
std::map<std::string, std::string> PayNames(sqlite::Conn& q);

}  // namespace zlm::company
