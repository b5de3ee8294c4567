#pragma once
// The financial statements of a period: the trial balance, the profit and
// loss account and the balance sheet, from the derived postings and the
// stock book's value of the stock at the weighted average purchase rate.
//
// Thread safety: free functions on the caller's connection. Ownership: plain
// values. Errors: InvalidError for a bad period; SqliteError passes through.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/chart.h"
#include "accounts/postings.h"
#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::accounts {

// One row of a statement. Open, Dr and Cr are left out of JSON when 0.
struct FinRow {
  std::string ID;       // "id"
  std::string Name;     // "name"
  std::string GroupID;  // "groupId"
  std::string Kind;     // "kind"
  int64_t Amount = 0;   // "amount" positive: a debit
  int64_t Open = 0;     // "open"
  int64_t Dr = 0;       // "dr"
  int64_t Cr = 0;       // "cr"
};

struct Financials {
  std::string From, To;             // "from" (as asked), "to"
  std::vector<AccountGroup> Groups;  // "groups"
  std::vector<FinRow> Trial;         // "trial"
  std::vector<FinRow> Profit;        // "profit"
  int64_t OpeningStock = 0;          // "openingStock"
  int64_t ClosingStock = 0;          // "closingStock"
  int64_t GrossProfit = 0;           // "grossProfit"
  int64_t NetProfit = 0;             // "netProfit"
  std::vector<FinRow> Sheet;         // "sheet"
  int64_t BooksProfit = 0;           // "booksProfit" the profit of all the books up to To
  int64_t CarriedProfit = 0;         // "carriedProfit" the profit of everything before From
  int64_t OpeningDiff = 0;           // "openingDiff"
};

// The statements of a period: an empty `to` is today; dates are checked as
// every report's period is.
Financials FinancialsOf(sqlite::Conn& q, std::string_view from, std::string_view to);

core::Json FinancialsJson(const Financials& f);

// Profit rows of income and expense ledgers from nets (debit less credit) by
// key, with the gross and net profit.
struct ProfitRows {
  std::vector<FinRow> Rows;
  int64_t Gross = 0;
  int64_t Net = 0;
};
ProfitRows ProfitRowsOf(const std::map<std::string, int64_t>& nets, int64_t openingStock, int64_t closingStock,
                      const std::map<std::string, AccountGroup>& groups, const std::vector<LedgerInfo>& ledgers);

}  // namespace zlm::accounts
