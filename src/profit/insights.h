#pragma once
// The business report's two small calculations: an item's reorder figures
// (how fast it sells, how long its stock lasts, what to order and what that
// costs) and the forecast of the shop's net sales over the next 30 days with
// a low and a high figure, from the last 90 days, their trend and the same
// season last year. Also the whole-day count between two dates.
//
// Thread safety: plain functions; the forecast reads through the connection
// it is given. Ownership: results are values. Errors: the forecast passes
// the database layer's errors through; the rest cannot fail.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::profit {

// Days of lead time and of cover an order is meant for.
inline constexpr int kLeadDays = 15;
inline constexpr int kCoverDays = 30;

struct ReorderItem {
  std::string ID;        // "id"
  std::string Name;      // "name"
  std::string Unit;      // "unit"
  double Stock = 0;      // "stock": as the report computed it, may be 0 or below
  double PerDay = 0;     // "perDay": sales per day, 2 decimals
  int Cover = 0;         // "cover": whole days the stock lasts; 9999 without sales
  double Order = 0;      // "order": quantity to order; 0 without sales
  int64_t Rate = 0;      // "rate": last purchase price, else the average cost
  int64_t Value = 0;     // "value": the order at that rate
  std::string Supplier;  // "supplier"
  double Sold30 = 0;     // "sold30": net quantity sold in the last 30 days
};

// What the reorder figures of one item are made from.
struct ReorderInput {
  std::string ID, Name, Unit;
  double Q30 = 0, Q90 = 0;  // net quantity sold in the 30 and 90 days ending today
  double Stock = 0;
  int64_t LastRate = 0;  // price of the item's last purchase line
  int64_t Cost = 0;      // average cost per unit
};

struct Forecast {
  int64_t Next = 0;    // "next": expected net sales of the next 30 days
  int64_t Low = 0;     // "low"
  int64_t High = 0;    // "high"
  int64_t Last = 0;    // "last": net sales of the last 30 days
  int Days = 0;        // "days": days of history used, at most 90
  int TrendPct = 0;    // "trendPct"
  int SeasonPct = 0;   // "seasonPct"
  bool Season = false; // "season": whether last year's season was applied
};

// Whole days from a to b (negative when b is before a); 0 when either is no
// date written YYYY-MM-DD.
int DaysBetween(std::string_view a, std::string_view b);
// The date n days after date; date unchanged when it is no date.
std::string AddDaysISO(std::string_view date, int n);
// The same day a year before; 29 February gives 1 March.
std::string YearBefore(std::string_view date);

ReorderItem ReorderOf(const ReorderInput& in, std::string supplier);

// What the forecast is made from: net sales (sales less sale returns) by
// bill date over the 90 days ending today, and last year's 30 days up to
// the same day (before) and after it (after).
struct ForecastInput {
  std::string Today, FirstBill;
  std::map<std::string, int64_t> Daily;
  int64_t Before = 0, After = 0;
};

Forecast ForecastFrom(const ForecastInput& in);
// Reads what the forecast needs of the standing "sale" and "sale_return"
// bills and makes it.
Forecast ForecastOf(sqlite::Conn& q, const std::string& today, const std::string& firstBill);

core::Json ReorderJson(const ReorderItem& r);
core::Json ForecastJson(const Forecast& f);

// ---- The business report: a period beside the period of the same length
// just before it.

inline constexpr int kDeadDays = 90;
inline constexpr int kLostDays = 180;

struct InsightTotals {
  int64_t Sales = 0;      // "sales": sale totals less sale return totals
  int64_t Returns = 0;    // "returns"
  int Bills = 0;          // "bills": sale bills
  int Customers = 0;      // "customers": distinct parties of sale bills
  int New = 0;            // "new": customers whose first bill falls in the period
  int64_t Walkin = 0;     // "walkin": totals of sale bills without a party
  int64_t Profit = 0;     // "profit"
  int64_t Taxable = 0;    // "taxable": of the lines whose profit is known
  int64_t Purchases = 0;  // "purchases": every standing purchase less purchase returns
};

struct MonthSales {
  std::string Month;  // "month": YYYY-MM
  int64_t Sales = 0;  // "sales"
  int Bills = 0;      // "bills"
};

struct ItemPerf {
  std::string ID, Name, Group, Unit;  // "id", "name", "group", "unit"
  double Qty = 0;                     // "qty"
  int64_t Sales = 0;                  // "sales": with tax
  double PrevQty = 0;                 // "prevQty"
  int64_t PrevSales = 0;              // "prevSales"
  int64_t Profit = 0;                 // "profit"
  double Stock = 0;                   // "stock"
  bool NoCost = false;                // "noCost", omitted when false
};

struct DeadItem {
  std::string ID, Name, Group, Unit;  // "id", "name", "group", "unit"
  double Stock = 0;                   // "stock"
  int64_t Value = 0;                  // "value"
  std::string LastSale, LastIn;       // "lastSale", "lastIn"
  int Idle = 0;                       // "idle"
  std::string Supplier;               // "supplier"
  int Cover = 0;                      // "cover", omitted when 0
};

struct SupplierPerf {
  std::string ID, Name;    // "id" (the supplier key), "name"
  int Items = 0;           // "items"
  double Qty = 0;          // "qty"
  int64_t Sales = 0;       // "sales"
  int64_t PrevSales = 0;   // "prevSales"
  int64_t Profit = 0;      // "profit"
  int64_t Bought = 0;      // "bought"
  double BoughtQty = 0;    // "boughtQty"
  int64_t StockValue = 0;  // "stockValue"
  int64_t DeadValue = 0;   // "deadValue"
};

struct DimValue {
  std::string Value;      // "value"
  double Qty = 0;         // "qty"
  int64_t Sales = 0;      // "sales"
  int64_t PrevSales = 0;  // "prevSales"
  int Items = 0;          // "items"
};

struct Dim {
  std::string Key;               // "key"
  std::vector<DimValue> Values;  // "values"
};

struct CustomerPerf {
  std::string ID, Name, Mobile;  // "id", "name", "mobile"
  int Visits = 0;                // "visits"
  int64_t Spent = 0;             // "spent"
  std::string First, Last;       // "first", "last"
  int Away = 0;                  // "away"
  int Gap = 0;                   // "gap"
  int64_t NowSpent = 0;          // "nowSpent"
  int NowVisits = 0;             // "nowVisits"
};

struct Insights {
  std::string From, To, PrevFrom, PrevTo, FirstBill;
  InsightTotals Now, Prev;
  std::map<std::string, int64_t> Pay;
  std::vector<MonthSales> Months;
  Forecast Ahead;  // "forecast"
  std::vector<ItemPerf> Top, Rising, Falling;
  std::vector<DeadItem> Dead;
  int DeadCount = 0;
  int64_t DeadValue = 0;
  std::vector<DeadItem> Slow;
  std::vector<ReorderItem> Reorder;
  std::vector<SupplierPerf> Suppliers;
  std::vector<Dim> Dims;
  core::Json Attrs;  // the item attribute definitions
  std::vector<CustomerPerf> TopBuyers, Lost, AtRisk;
  int LostCount = 0, LostYear = 0;
  int64_t LostSpent = 0;
  int64_t StockValue = 0;
  int Items = 0;
};

// The report of from..to (both dates, from not after to) as seen today, over
// the items of sector and every item named on a bill. InvalidError "The
// start date must be before the end date.".
Insights BusinessInsights(sqlite::Conn& q, const std::string& sector, const std::string& from, const std::string& to,
                          const std::string& today);
core::Json InsightsJson(const Insights& r);

}  // namespace zlm::profit
