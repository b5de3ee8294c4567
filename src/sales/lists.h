#pragma once
// The bill list: stored vouchers newest first under one shared filter, page by
// page, with a count and per-type sums; the lines of many listed vouchers at
// once for the line workbook; and the day summary of the counter screen.
//
// Thread safety: every function runs on the caller's connection only.
// Errors: only database errors are thrown; filter values that do not read
// (dates, limits) are taken as absent, never refused.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sales/sale.h"
#include "sqlite/db.h"

namespace zlm::sales {

// Which vouchers a list selects. Shared by the list, its count and its sums.
struct SaleFilter {
  std::vector<std::string> Types;  // empty: every type but "stock_audit"
  std::string Q;                   // search text
  bool Unpaid = false;             // only vouchers with an open due
  bool Pending = false;            // only orders and challans still open
  std::string Status;              // a status id; empty: any
  std::string From, To;            // voucher dates; empty or not a date: open
  int64_t Limit = 0;               // 1 to 500, else 60
  int64_t Offset = 0;              // below 0 counts as 0
  bool All = false;                // no limit (workbooks)
};

// One row of the bill list. Voucher numbers are "series-number", empty when
// the voucher is not set or gone.
struct SaleSummary {
  std::string ID, VType, Series;
  int64_t BillNo = 0;
  std::string BillDate, PartyID, PartyName, PartyMobile;
  Money Total = 0, Paid = 0, Adjusted = 0;
  Money Due = 0;  // the open due: returns taken off, 0 when cancelled
  int64_t Ledger = 0;
  int64_t Items = 0;
  std::string FirstItem, CreatedAt, EditedAt, ConvertedTo, ReturnOf;
  Money Returned = 0;  // totals of its standing returns
  std::string Exchange, Cancelled, Status, UserName;
  bool operator==(const SaleSummary&) const = default;
};

core::Json SaleSummaryJson(const SaleSummary& s);
// Rows of the list as the JSON text of an array: a page of rows is written
// without building each one's value.
std::string SaleSummariesText(const std::vector<SaleSummary>& rows);

// The standing vouchers of one type among those a filter selects.
struct SaleSum {
  std::string VType;
  int64_t Count = 0;
  Money Total = 0;
  Money Got = 0;   // paid + adjusted
  Money Due = 0;   // open due of ledger vouchers neither converted nor returns
  int64_t Open = 0;  // not made into another voucher
  bool operator==(const SaleSum&) const = default;
};

// The counter screen's figures of one day and side.
struct DaySummary {
  std::string Date;
  int64_t Bills = 0;
  Money Total = 0, Paid = 0, Due = 0;
  Money Returns = 0;  // totals of the side's returns
  bool operator==(const DaySummary&) const = default;
};

core::Json DaySummaryJson(const DaySummary& d);

// The vouchers the filter selects, newest first (save time, then the later
// insert first), one page of them unless f.All.
std::vector<SaleSummary> ListSales(sqlite::Conn& q, const SaleFilter& f);
// The same vouchers handed to each one at a time as they are read, so a whole
// list (a workbook) is never held; each may query q meanwhile.
void EachSale(sqlite::Conn& q, const SaleFilter& f, const std::function<void(SaleSummary&&)>& each);
// How many vouchers the filter selects, cancelled ones included.
int64_t CountSales(sqlite::Conn& q, const SaleFilter& f);
// One sum per voucher type among the selected vouchers that are not
// cancelled, in type order.
std::vector<SaleSum> SumSales(sqlite::Conn& q, const SaleFilter& f);
// The count and the sums of a filter together, in one reading of the
// vouchers: CountSales and SumSales.
struct SaleTotals {
  int64_t Count = 0;
  std::vector<SaleSum> Sums;
  bool operator==(const SaleTotals&) const = default;
};
SaleTotals TotalSales(sqlite::Conn& q, const SaleFilter& f);
// A page of the list (ListSales) and the count and sums of every voucher the
// filter selects (TotalSales) on one snapshot: a searched list finds its
// vouchers once for both.
struct SalePage {
  std::vector<SaleSummary> Rows;
  SaleTotals Totals;
};
SalePage PageOfSales(sqlite::Conn& q, const SaleFilter& f);
// The lines of the given vouchers in line order, by voucher id; a voucher
// without lines is absent. Only the stored line, the item's main barcode (for
// a line without a code) and its group name are filled.
std::map<std::string, std::vector<SaleLine>> SaleLinesOf(sqlite::Conn& q, const std::vector<std::string>& ids);
// The day's standing sales (side "sale") or purchases (side "purchase"), and
// their returns' totals. Orders and challans are not counted.
DaySummary DaySummaryOf(sqlite::Conn& q, std::string_view date, std::string_view side);

}  // namespace zlm::sales
