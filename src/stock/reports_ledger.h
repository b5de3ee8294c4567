#pragma once
// The two stock views of the books: one item's movements in a period with
// its running balance (the item ledger), and the opening, in, out and
// closing of every stockable item of a sector or of one item group (the
// stock summary). Both derive everything from the opening-stock rows and
// the signed stock quantities of bill lines.
//
// Thread safety: free functions on the caller's connection.
// Ownership: plain values.
// Errors: InvalidError for a bad period; NotFoundError for an unknown item
// or group; database errors unchanged.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"
#include "store/page.h"

namespace zlm::stock {

// One movement of a stock history: a bill line, or an opening-stock row
// (type "opening", no id, number or party).
struct ItemLedgerRow {
  std::string Date;    // "date"
  std::string ID;      // "id" the bill's id
  std::string Type;    // "type" the voucher type, or "opening"
  std::string No;      // "no" series, "-" and number
  std::string Party;   // "party" the party name on the bill
  double In = 0;       // "in"
  double Out = 0;      // "out", as a positive number
  int64_t Rate = 0;    // "rate" the line's price, or the opening rate
  double Balance = 0;  // "balance" after this row
};
core::Json ItemLedgerRowJson(const ItemLedgerRow& r);

struct ItemLedger {
  std::string ID, Name, Unit, Group;  // "id", "name", "unit", "group"
  std::string From, To;               // "from" (empty: no start), "to"
  double Opening = 0;                 // "opening"
  double In = 0, Out = 0;             // "in", "out" over the whole period
  double Closing = 0;                 // "closing"
  int64_t Total = 0;                  // "total" rows before paging
  std::vector<ItemLedgerRow> Rows;    // "rows" the page
};

// One item (any sector, active or not) over from..to: opening rows dated on
// or before `to` and lines dated before `from` make the opening; lines of
// the period are the rows. Figures cover the whole period whatever the page.
ItemLedger ItemLedgerOf(sqlite::Conn& q, std::string_view itemID, std::string_view from, std::string_view to,
                        const store::Page& page);
// ItemLedgerOf handing each row of the period to each as it is read, in
// order: the answer has the figures and the count but no rows.
ItemLedger EachItemLedgerRow(sqlite::Conn& q, std::string_view itemID, std::string_view from, std::string_view to,
                             const std::function<void(ItemLedgerRow&&)>& each);
core::Json ItemLedgerJson(const ItemLedger& l);

struct StockSumRow {
  std::string ID, Name, Group, Unit;  // "id", "name", "group", "unit"
  double Opening = 0, In = 0, Out = 0, Closing = 0;
  std::string ParentID, Parent, Size, Colour;  // "parentId", "parent", "size", "colour"; left out when empty
};

struct StockSummary {
  std::string GroupID, Group;     // "groupId" as asked, "group" its name
  std::string From, To;           // "from", "to"
  std::vector<StockSumRow> Rows;  // "rows"
  StockSumRow Total;              // "total": only the four quantities
};

// The sector's active stockable leaf items (in the group and its sub-groups
// when groupID is not empty), by group, parent name, size order.
StockSummary StockSummaryOf(sqlite::Conn& q, std::string_view sector, std::string_view groupID, std::string_view from,
                            std::string_view to);
// StockSummaryOf handing each row to each as it is read: the answer has the
// period, the group and the total but no rows.
StockSummary EachStockSummaryRow(sqlite::Conn& q, std::string_view sector, std::string_view groupID,
                                 std::string_view from, std::string_view to,
                                 const std::function<void(StockSumRow&&)>& each);
core::Json StockSummaryJson(const StockSummary& s);

}  // namespace zlm::stock
