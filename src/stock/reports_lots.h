#pragma once
// The batches and serial numbers across the shop: the batch and expiry
// report (every batch of every item with its stock, value and days to
// expiry), one batch's history, the serial-number report (where each serial
// came from and went) and one serial's history. All read the opening rows
// and the lines that move stock, whatever their date, so cancelled and
// converted vouchers never show. Counts and totals always cover the whole
// report, not the page.
//
// Thread safety: free functions on the caller's connection.
// Ownership: plain values.
// Errors: NotFoundError for a history that names nothing; database errors
// unchanged.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"
#include "stock/reports_ledger.h"
#include "store/page.h"

namespace zlm::stock {

struct LotCount {
  int64_t Batches = 0;  // "batches"
  double Qty = 0;       // "qty"
  int64_t Value = 0;    // "value"
};

struct BatchRow {
  std::string ItemID, Item, Group, Unit;  // "itemId", "item", "group", "unit"
  std::string Batch, Mfg, Expiry;         // "batch", "mfg", "expiry"
  std::optional<int> Days;                // "days" left to expiry; null without a readable expiry
  double In = 0, Out = 0, Stock = 0;      // "in", "out", "stock"
  int64_t Value = 0;                      // "value"
  bool Expired = false, Soon = false;     // "expired", "soon"
};

struct BatchReport {
  std::string Status;             // "status" applied: "stock", "soon", "expired" or "all"
  int Days = 90;                  // "days" the expiring-soon window
  std::string Today;              // "today"
  LotCount Stock, Soon, Expired;  // "stock", "soon", "expired": batches in stock, whatever the status
  int64_t Total = 0;              // "total" rows after search and status
  BatchRow Sum;                   // "sum": in, out, stock and value of those rows
  std::vector<BatchRow> Rows;     // "rows" the page
};

// The sector's active leaf items' batches. status other than "all", "soon"
// or "expired" is "stock"; days outside 1..3650 is 90.
BatchReport BatchReportOf(sqlite::Conn& q, std::string_view sector, std::string_view search, std::string_view status,
                          int64_t days, const store::Page& page);
// BatchReportOf handing each listed row to each as it is read, in order: the
// answer has the counts and sums but no rows.
BatchReport EachBatchRow(sqlite::Conn& q, std::string_view sector, std::string_view search, std::string_view status,
                         int64_t days, const std::function<void(BatchRow&&)>& each);
core::Json BatchReportJson(const BatchReport& r);

struct BatchHistory {
  std::string ItemID, Item, Unit, Batch, Mfg, Expiry;  // "itemId", "item", "unit", "batch", "mfg", "expiry"
  double In = 0, Out = 0, Stock = 0;                   // "in", "out", "stock"
  std::vector<ItemLedgerRow> Rows;                     // "rows": opening rows first
};

// One batch (tidied) of one item, any sector.
BatchHistory BatchHistoryOf(sqlite::Conn& q, std::string_view itemID, std::string_view batch);
// BatchHistoryOf handing each row to each as it is read: the answer has the
// batch's dates and figures but no rows.
BatchHistory EachBatchHistoryRow(sqlite::Conn& q, std::string_view itemID, std::string_view batch,
                                 const std::function<void(ItemLedgerRow&&)>& each);
core::Json BatchHistoryJson(const BatchHistory& h);

struct SerialMove {
  std::string Date, ID, Type, No, Party;  // "date", "id", "type", "no", "party"
  bool In = false;                        // "in"
};

struct SerialRow {
  std::string Serial, ItemID, Item, Group;  // "serial", "itemId", "item", "group"
  bool InStock = false;                     // "inStock"
  std::optional<SerialMove> Came, Went;     // "came", "went": the last move in and out
  int64_t Moves = 0;                        // "moves"
};

struct SerialReport {
  std::string Status;            // "status": "stock", "out" or "all"
  int64_t InStock = 0, Out = 0;  // "inStock", "out": whatever the status
  int64_t Total = 0;             // "total"
  std::vector<SerialRow> Rows;   // "rows" the page
};

// itemID empty: every item of the report.
SerialReport SerialReportOf(sqlite::Conn& q, std::string_view sector, std::string_view search, std::string_view status,
                            std::string_view itemID, const store::Page& page);
// SerialReportOf with every listed row handed to each in the report's order,
// while the moves are read: the answer has the counts and the total but no
// rows. Only the trails of a few items at a time are held (those of one item
// name and a search's exact serials at the least), so a shop of any number
// of serial numbers takes little memory.
SerialReport EachSerialRow(sqlite::Conn& q, std::string_view sector, std::string_view search, std::string_view status,
                           std::string_view itemID, const std::function<void(SerialRow&&)>& each);
core::Json SerialReportJson(const SerialReport& r);

struct SerialHistory {
  SerialRow Head;
  std::vector<SerialMove> Rows;  // "rows" every move in order
};

// The first item's trail of exactly that serial (trimmed; letter case counts).
SerialHistory SerialHistoryOf(sqlite::Conn& q, std::string_view sector, std::string_view itemID,
                              std::string_view serial);
core::Json SerialHistoryJson(const SerialHistory& h);

}  // namespace zlm::stock
