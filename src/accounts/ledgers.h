#pragma once
// The ledger of one account or party over a period, row by row from the bills
// and money vouchers by the same rules as the derived postings, with a
// running balance, or folded into day or month totals; and the summary of
// one account group: its child groups and the ledgers placed in it.
//
// Thread safety: free functions on the caller's connection. Ownership: plain
// values. Errors: InvalidError with the sentence a user sees; NotFoundError
// for a key or group that does not exist; SqliteError passes through.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"
#include "store/page.h"

namespace zlm::accounts {

// Another head of a money voucher.
struct LedgerRef {
  std::string ID;    // "id" a ledger key
  std::string Name;  // "name"
};

// One line of a bill, shown under its ledger row.
struct LedgerLine {
  std::string Name;    // "name"
  double Qty = 0;      // "qty"
  double Free = 0;     // "free" left out when 0
  std::string Unit;    // "unit"
  int64_t Rate = 0;    // "rate" the line's price
  int64_t Disc = 0;    // "disc"
  int64_t TaxBP = 0;   // "taxBp"
  int64_t Amount = 0;  // "amount"
};

// One posting of the ledger.
struct LedgerRow {
  std::string Date;                              // "date"
  std::string Src;                               // "src" "sale" or "entry"
  std::string ID;                                // "id" the bill or voucher
  std::string Type;                              // "type" voucher type or money voucher kind
  std::string No;                                // "no" series-number
  std::string Party;                             // "party" as stored on the document
  std::string What;                              // "what" bill, cancel, pay, refund or entry
  std::string Mode;                              // "mode" on pay and refund rows
  std::string Note;                              // "note" the narration on entry rows
  std::optional<std::vector<LedgerRef>> Others;  // "others" null when none
  std::vector<std::string> Against;              // "against" the bills a money voucher settles, left out when none
  int64_t Dr = 0;                                // "dr"
  int64_t Cr = 0;                                // "cr"
  int64_t Balance = 0;                           // "balance" after this row
  std::vector<LedgerLine> Lines;                 // "lines" left out when empty
};

// A day's or a month's totals of a folded ledger.
struct LedgerPeriod {
  std::string From, To;  // "from", "to"
  int64_t Count = 0;     // "count"
  int64_t Dr = 0;        // "dr"
  int64_t Cr = 0;        // "cr"
  int64_t Balance = 0;   // "balance" at the period's end
};

struct Ledger {
  std::string ID;                     // "id" the ledger key
  std::string Name;                   // "name"
  std::string GroupID;                // "groupId"
  std::string Kind;                   // "kind" account or party
  std::string From;                   // "from" may be empty
  std::string To;                     // "to"
  int64_t Opening = 0;                // "opening"
  int64_t Dr = 0;                     // "dr" over the whole period
  int64_t Cr = 0;                     // "cr"
  int64_t Closing = 0;                // "closing"
  int64_t Total = 0;                  // "total" rows, or periods when folded
  std::vector<LedgerRow> Rows;        // "rows" the page; empty when folded
  std::vector<LedgerPeriod> Periods;  // "periods" left out when empty
};

// The ledger of key (an account id, or "p:" and a party id) from `from` to
// `to` (settled as every report's period). fold is "" (rows), "day" or
// "month"; lines adds each bill row's lines on the page. An income or
// expense ledger starts at 0 at the start of the period; any other carries
// its opening and everything posted before the start.
Ledger LedgerIn(sqlite::Conn& q, std::string_view key, std::string_view from, std::string_view to,
                const store::Page& page, bool lines, std::string_view fold);

// Takes one row of a ledger with the ledger's head: its key, name, kind,
// period and opening (it holds no rows, and its totals and closing are
// final only in the answer).
using LedgerVisitor = std::function<void(const Ledger& head, LedgerRow&& row)>;

// LedgerIn of the whole period, row by row, handing each row to each in
// order (with its lines when lines) instead of keeping it: the answer has
// the head, the opening, the totals and the closing but no rows. The rows
// are completed and handed a batch at a time, so a ledger of any length
// holds one batch of rows.
Ledger EachLedgerRow(sqlite::Conn& q, std::string_view key, std::string_view from, std::string_view to, bool lines,
                     const LedgerVisitor& each);

// One row of a group summary: a child group or a ledger in the group.
struct SummaryRow {
  std::string ID;       // "id" a group id or a ledger key
  std::string Name;     // "name"
  std::string Kind;     // "kind" group, account or party
  int64_t Opening = 0;  // "opening"
  int64_t Dr = 0;       // "dr"
  int64_t Cr = 0;       // "cr"
  int64_t Closing = 0;  // "closing"
};

struct GroupSummary {
  std::string ID, Name, ParentID, Nature;  // "id", "name", "parentId", "nature"
  std::string From, To;                    // "from", "to"
  std::vector<SummaryRow> Rows;            // "rows"
  SummaryRow Total;                        // "total"
};

// The summary of an account group for a period: each child group with the
// sums of every ledger below it, then each ledger directly in the group by
// name; ledgers with nothing to show are left out.
GroupSummary AccountGroupSummary(sqlite::Conn& q, std::string_view groupID, std::string_view from, std::string_view to);

core::Json LedgerJson(const Ledger& l);
core::Json GroupSummaryJson(const GroupSummary& g);

// For this library and its tests: the rows of a ledger folded by "day" or
// "month" from the opening.
std::vector<LedgerPeriod> LedgerPeriods(const std::vector<LedgerRow>& rows, int64_t opening, std::string_view from,
                                        std::string_view to, std::string_view fold);

// For this library: debit less credit of everything posted to one ledger
// key on or before date, as a ledger's opening sums it.
int64_t PostedUpTo(sqlite::Conn& q, std::string_view key, std::string_view date, bool gstSplit);

}  // namespace zlm::accounts
