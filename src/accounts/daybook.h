#pragma once
// What the business did over a day or any period: the day book (bills and
// money vouchers by type, the cash and bank ledgers, the income and expense
// heads that moved, profit, what parties owe and are owed, stock by item
// group), the day's vouchers one by one, and the cash book of one cash or
// bank ledger grouped by day. Nothing is stored; everything is read from
// the bills, the money vouchers and the derived postings.
//
// Thread safety: free functions on the caller's connection. Ownership: plain
// values. Errors: InvalidError with the sentence a user sees; SqliteError
// passes through.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/chart.h"
#include "accounts/ledgers.h"
#include "accounts/statements.h"
#include "core/json.h"
#include "sqlite/db.h"
#include "store/page.h"

namespace zlm::accounts {

// The bills of one voucher type, or the money vouchers of one kind.
struct DayVoucher {
  std::string VType;      // "vtype"
  bool Done = false;      // "done" the bills already made into another voucher; left out when false
  int64_t Count = 0;      // "count"
  int64_t Total = 0;      // "total"
  int64_t Paid = 0;       // "paid"
  int64_t Adjusted = 0;   // "adjusted" advances used outside exchanges
  int64_t Exchanged = 0;  // "exchanged" set off in exchanges; left out when 0
  int64_t Due = 0;        // "due"
};

// One cash or bank ledger over the period.
struct DayLedger {
  std::string ID, Name, GroupID;  // "id", "name", "groupId"
  int64_t Opening = 0;            // "opening"
  int64_t In = 0;                 // "in"
  int64_t Out = 0;                // "out"
  int64_t Closing = 0;            // "closing"
};

// The stock of one top-level item group ("" for items without a known group).
struct DayStock {
  std::string GroupID, Name;  // "groupId", "name"
  int64_t Items = 0;          // "items"
  double Qty = 0;             // "qty" at the end of the period
  int64_t Value = 0;          // "value"
  double In = 0;              // "in" during the period
  double Out = 0;             // "out"
  int64_t OutOfStock = 0;     // "outOfStock"
};

struct DayBook {
  std::string Date, From, To;        // "date" (= to), "from", "to"
  std::vector<DayVoucher> Vouchers;  // "vouchers"
  std::vector<DayVoucher> Entries;   // "entries"
  int64_t Cancelled = 0;             // "cancelled"
  std::vector<DayLedger> Money;      // "money"
  std::vector<FinRow> Heads;         // "heads"
  std::vector<AccountGroup> Groups;  // "groups"
  std::vector<DayStock> Stock;       // "stock"
  int64_t GrossProfit = 0;           // "grossProfit"
  int64_t NetProfit = 0;             // "netProfit"
  int64_t Receivable = 0;            // "receivable"
  int64_t Payable = 0;               // "payable"
};

// The day book of a period: an empty `to` is today, an empty `from` is `to`.
DayBook DayBookOf(sqlite::Conn& q, std::string_view from, std::string_view to);

// One bill or money voucher of the day list.
struct DayEntry {
  std::string Src, ID, Date, Time, Type, No, Party, Head, HeadID;  // "src" … "headId"
  int64_t Lines = 0;                                               // "lines"
  // "note" is the bill's note or the voucher's narration; … "convertedTo"
  // is left out when empty.
  std::string Note, Modes, ModeName, User, Cancelled, ConvertedTo;
  int64_t Amount = 0;  // "amount"
  int64_t Money = 0;   // "money" in (+) or out (-)
  int64_t Due = 0;     // "due"
};

struct DayEntries {
  std::string From, To;        // "from", "to"
  std::vector<DayEntry> Rows;  // "rows" the page
  int64_t Total = 0;           // "total"
  int64_t In = 0;              // "in"
  int64_t Out = 0;             // "out"
};

// The bills and money vouchers of a period one by one, in the order they
// were dated and made; types (voucher types and money voucher kinds), when
// not empty, keeps only those.
DayEntries DayEntriesOf(sqlite::Conn& q, std::string_view from, std::string_view to, const store::Page& page,
                        const std::vector<std::string>& types);
// DayEntriesOf handing every row to each in order instead of keeping it:
// the answer has the period, the count and the money in and out but no rows.
DayEntries EachDayEntry(sqlite::Conn& q, std::string_view from, std::string_view to,
                        const std::vector<std::string>& types, const std::function<void(DayEntry&&)>& each);

// A cash or bank ledger to choose the cash book of.
struct MoneyAccount {
  std::string ID, Name, GroupID;  // "id", "name", "groupId"
  bool Bank = false;              // "bank"
};

// Every cash ledger (Cash first, then by name), then every bank ledger.
std::vector<MoneyAccount> MoneyAccounts(sqlite::Conn& q);

struct CashDay {
  std::string Date;     // "date"
  int64_t Opening = 0;  // "opening"
  int64_t In = 0;       // "in"
  int64_t Out = 0;      // "out"
  int64_t Closing = 0;  // "closing"
  int64_t Count = 0;    // "count"
};

struct CashBook {
  Ledger Book;                         // its keys at the top level of the JSON
  std::vector<CashDay> Days;           // "days"
  std::vector<MoneyAccount> Accounts;  // "accounts"
};

// The cash book of a cash or bank ledger (empty id: the first of them).
CashBook CashBookOf(sqlite::Conn& q, std::string_view id, std::string_view from, std::string_view to,
                    const store::Page& page);
// CashBookOf handing every row of the ledger to each in order (as
// EachLedgerRow does) instead of keeping it: the answer has the days and
// the accounts, and the ledger without rows.
CashBook EachCashBookRow(sqlite::Conn& q, std::string_view id, std::string_view from, std::string_view to,
                         const LedgerVisitor& each);

core::Json DayBookJson(const DayBook& b);
// One money ledger of a day book or a year's summary.
core::Json DayLedgerJson(const DayLedger& d);
core::Json DayEntriesJson(const DayEntries& e);
core::Json CashBookJson(const CashBook& c);

}  // namespace zlm::accounts
