#pragma once
// The value of the shop's stock as on a date, item by item and group by
// group, at the weighted average purchase rate (as the balance sheet values
// it), at the selling rate and at the lower of the two, with stock below
// zero, expired batches and idle items marked; and the stock statement a
// bank asks for against a cash-credit limit: eligible stock, book debts,
// margins and the drawing power.
//
// Thread safety: free functions on the caller's connection; MakeBankStatement
// is pure arithmetic. Ownership: plain values.
// Errors: InvalidError "Date %q is not valid"; NotFoundError for an item
// group that is not the sector's; database errors unchanged.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::stock {

// Items not sold for this many days (and stocked before them) are idle.
inline constexpr int kIdleDays = 180;

struct StockValueRow {
  std::string ID, Name, Group, Unit;  // "id", "name", "group", "unit"
  double Qty = 0;                     // "qty"
  int64_t Rate = 0;                   // "rate" average purchase rate per unit
  int64_t Value = 0;                  // "value" at the average rate
  int64_t Price = 0;                  // "price" the selling price
  int64_t SaleValue = 0;              // "saleValue"
  // Left out of JSON when empty, 0 or false:
  double Expired = 0;        // "expired" quantity in expired batches
  int64_t ExpiredValue = 0;  // "expiredValue"
  std::string LastSold;      // "lastSold"
  bool Idle = false;         // "idle"
  std::string ParentID;      // "parentId"
  std::string Parent;        // "parent"
  std::string Size, Colour;  // "size", "colour"
  int64_t Bank = 0;          // the lower of value and sale value (value when no price); never JSON
};

struct StockValueGroup {
  std::string Name;       // "name"
  int64_t Items = 0;      // "items"
  int64_t Value = 0;      // "value"
  int64_t SaleValue = 0;  // "saleValue"
  int64_t Bank = 0;       // "bank"
};

struct StockValueTotal {
  int64_t Items = 0, Value = 0, SaleValue = 0, Bank = 0, ExpiredValue = 0, IdleValue = 0;
  int64_t Minus = 0;  // "minus" items below zero
};

struct StockValue {
  std::string AsOn;                     // "asOn"
  std::string GroupID, Group;           // "groupId", "group"
  int IdleDays = kIdleDays;             // "idleDays"
  std::vector<StockValueRow> Rows;      // "rows"
  std::vector<StockValueGroup> Groups;  // "groups" in order of first sight
  StockValueTotal Total;                // "total"
};

// asOn empty: today. groupID: the group with its sub-groups; empty for all.
// Hands each row to each in the report's order as it is read, and answers
// the report with its groups and totals but no rows: a list of any length
// is never held whole.
StockValue EachStockValueRow(sqlite::Conn& q, std::string_view sector, std::string_view groupID, std::string_view asOn,
                             const std::function<void(StockValueRow&&)>& each);
// EachStockValueRow with the rows kept.
StockValue StockValueOf(sqlite::Conn& q, std::string_view sector, std::string_view groupID, std::string_view asOn);
core::Json StockValueJson(const StockValue& v);

struct BankBooks {
  std::string AsOn;       // "asOn"
  int64_t Debtors = 0;    // "debtors" what customers owe
  int64_t Old = 0;        // "old" the part due on sale bills older than 90 days
  int64_t Creditors = 0;  // "creditors" what the shop owes suppliers, positive
};

// The book debts of the parties as on a date (YYYY-MM-DD).
BankBooks BankBooksOn(sqlite::Conn& q, std::string_view asOn);

struct BankStatement {
  BankBooks Books;
  int64_t StockMargin = 0, DebtMargin = 0;  // "stockMargin", "debtMargin": percent 0..100
  int64_t Limit = 0;                        // "limit", 0: none
  int64_t Stock = 0, Expired = 0, Eligible = 0, Paid = 0, StockDP = 0, GoodDebts = 0, DebtDP = 0, DP = 0, Available = 0;
};

// The drawing power, in whole paise (margins rounded half up).
BankStatement MakeBankStatement(const StockValue& v, const BankBooks& b, int64_t stockMargin, int64_t debtMargin,
                                int64_t limit);
// withBooks false leaves out the book debts and every figure that depends on
// them (paid stock, drawing powers, what can be drawn): for users who may
// not see the accounts, a drawing power without the creditors would
// overstate it.
core::Json BankStatementJson(const BankStatement& s, bool withBooks = true);

}  // namespace zlm::stock
