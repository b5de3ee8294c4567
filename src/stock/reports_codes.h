#pragma once
// The barcode report (every code of every item of a sector, where it came
// from and how much stock moved under it, with the stock items that have no
// code) and the history of one code of one item.
//
// Thread safety: free functions on the caller's connection.
// Ownership: plain values.
// Errors: NotFoundError for an unknown item or code; database errors unchanged.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"
#include "stock/reports_ledger.h"
#include "store/page.h"

namespace zlm::stock {

struct BarcodeRow {
  std::string Code;                             // "code", empty on a row of an item without a main code
  std::string ItemID;                           // "itemId"
  std::string Item;                             // "item"
  std::string Group;                            // "group"
  std::string Unit;                             // "unit"
  bool Default = false;                         // "default": the item's main barcode
  int64_t Codes = 0;                            // "codes" the item's number of codes
  std::string Added;                            // "added"
  std::string FromID, FromType, FromNo, Party;  // "fromId", "fromType", "fromNo", "party": the bill that brought it
  double In = 0, Out = 0, Stock = 0;            // "in", "out", "stock"
  int64_t Bills = 0;                            // "bills"
  std::string Last;                             // "last"
};

struct BarcodeCounts {
  int64_t All = 0, Many = 0, New = 0, Unused = 0, None = 0;  // "all", "many", "new", "unused", "none"
};

struct BarcodeReport {
  std::string Status;            // "status": "all", "many", "new", "unused" or "none"
  BarcodeCounts Counts;          // "counts": before the status and the page
  int64_t Total = 0;             // "total" listed rows
  BarcodeRow Sum;                // "sum": in, out and stock of the listed rows
  std::vector<BarcodeRow> Rows;  // "rows" the page
};

BarcodeReport BarcodeReportOf(sqlite::Conn& q, std::string_view sector, std::string_view search,
                              std::string_view status, const store::Page& page);
// BarcodeReportOf handing each listed row to each as it is read, in order:
// the answer has the counts and sums but no rows.
BarcodeReport EachBarcodeRow(sqlite::Conn& q, std::string_view sector, std::string_view search, std::string_view status,
                             const std::function<void(BarcodeRow&&)>& each);
core::Json BarcodeReportJson(const BarcodeReport& r);

struct BarcodeHistory {
  BarcodeRow Head;                  // code, item, default, added and where it came from, in, out, stock
  std::vector<std::string> Codes;   // "codes": the main code first, then the others as added
  std::vector<ItemLedgerRow> Rows;  // "rows"
};

BarcodeHistory BarcodeHistoryOf(sqlite::Conn& q, std::string_view sector, std::string_view itemID,
                                std::string_view code);
// BarcodeHistoryOf handing each row to each as it is read: the answer has
// the code's head and the item's codes but no rows.
BarcodeHistory EachBarcodeHistoryRow(sqlite::Conn& q, std::string_view sector, std::string_view itemID,
                                     std::string_view code, const std::function<void(ItemLedgerRow&&)>& each);
core::Json BarcodeHistoryJson(const BarcodeHistory& h);

}  // namespace zlm::stock
