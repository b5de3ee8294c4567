#pragma once
// Stock as of a date, written once for every report that reads it (the
// financial statements' opening and closing stock, the day book's stock by
// group, the stock valuation, the stock summary's opening, in and out): each
// item's quantity from its opening rows and the bill lines that move stock,
// and its value at the weighted average purchase rate. The lines are read
// with the sums the schema keeps of them (item_line_sums over all time,
// item_mark_sums at each quarter's mark), so a date reads only the lines
// between it and the nearest kept total.
// Quantities are summed in thousandths, which every stored quantity is a
// whole number of: the sums are exact in any order.
//
// Thread safety: free functions on the caller's connection. Ownership: plain
// values. Errors: SqliteError passes through.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/item_table.h"
#include "sqlite/db.h"

namespace zlm::stockbook {


// The value of a stock of qty at the weighted average of the opening stock
// and the purchases (quantities and values summed), else at the item's cost;
// 0 for no stock. Rounded half away from zero to whole paise.
int64_t AvgValue(int64_t cost, double qty, double openQty, double openValue, double inQty, double inValue);

// The value of all stockable items: opening-stock rows dated on or before
// openAsOf and bill lines dated before `before` (none when `before` is empty).
int64_t StockValue(sqlite::Conn& q, std::string_view openAsOf, std::string_view before);

// StockValue(openAsOf, before), and in opening StockValue(openAsOf, "") (the
// opening rows alone), both from one pass over the items.
int64_t StockValueAndOpening(sqlite::Conn& q, std::string_view openAsOf, std::string_view before, int64_t& opening);

// One stockable item over a period.
struct ItemPeriod {
  std::string_view ID, GroupID;  // GroupID "" for an item without one
  double Qty = 0;                // at the end, rounded to thousandths
  int64_t Value = 0;             // at the end
  int64_t StartValue = 0;        // at the start
  int64_t MasterValue = 0;       // of its opening rows alone (the item master's opening stock)
  double In = 0, Out = 0;        // what came in and went out during the period (both positive)
};

// What a walk over a period reads: with the moves (In and Out), every line
// of the period; for the values alone, only the lines between each end and
// the kept totals nearest to it (In and Out are left at 0).
enum class PeriodReads { kWithMoves, kValuesOnly };

// Every stockable item over the period from `from` up to `to` (`after` is
// the day after `to`), in the order of the items' ids, from one walk: its
// opening rows dated on or before `to`, its lines dated before `from` (none
// when `from` is empty) and before `after`. Value is StockValue(to, after)
// item by item, StartValue StockValue(to, from) and MasterValue
// StockValue(to, "").
void EachItemOverPeriod(sqlite::Conn& q, std::string_view from, std::string_view to, std::string_view after,
                        const std::function<void(const ItemPeriod&)>& each,
                        PeriodReads reads = PeriodReads::kWithMoves);

// The stockable items of one item group (as they name it, "" for none).
struct GroupStock {
  std::string GroupID;
  int64_t Items = 0;
  int64_t QtyMilli = 0;  // their stock at the end, each rounded to thousandths, summed
  int64_t Value = 0;     // its value at the end
  int64_t Empty = 0;     // the items with no stock at the end
};

// Every stockable item over the period, as EachItemOverPeriod gives them,
// summed by the group each names, from the totals kept at the last quarter's
// mark on or before `from` (item_mark_groups): only the items moved since
// the mark are read, and each is handed to moved, in the order of their ids.
// An unmoved item stood at the start as at the end, and moved nothing.
// Nothing when no mark lies on or before `from`, or when the lines since
// the mark are enough to move so many items that walking them all is cheaper.
std::optional<std::vector<GroupStock>> GroupsOverPeriod(sqlite::Conn& q, std::string_view from, std::string_view to,
                                                        std::string_view after,
                                                        const std::function<void(const ItemPeriod&)>& moved);

// What GroupsOverPeriod takes counting one moved item again to cost against
// a step of the walk (0: the kept totals whatever moved; below 0: as
// shipped), so tests reach both ways on small books. Not for threads that
// run at once.
void SetMovedItemCostForTest(double cost);

// One placed item's stock over a period, the lines in thousandths as the
// kept sums hold them.
struct PeriodQty {
  int64_t Before = 0;  // lines dated before the period (an undated line is)
  int64_t In = 0;      // positive lines dated within it
  int64_t Out = 0;     // negative lines dated within it, as a positive number
  double Opening = 0;  // the opening rows dated up to its end, summed as SQLite sums them
};

// The stock of each placed item over the period from `from` up to `to`
// (`after` is the day after `to`; `from` empty: no line is before), one per
// place; lines and rows of items not placed are left out. The lines before
// the period are counted from the kept totals nearest to it, as
// EachItemOverPeriod counts them with the moves, so only the lines between
// those totals and the period, and the period's own, are read.
std::vector<PeriodQty> QtyOverPeriod(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view from,
                                     std::string_view to, std::string_view after);

// One item's lines that move stock, as the stock reports read them.
struct ItemLineSums {
  double Before = 0;         // lines dated before `from`
  double In = 0;             // positive lines dated from `from` on
  double Out = 0;            // negative lines dated from `from` on, as a positive number
  double BoughtQty = 0;      // positive lines of purchase-type bills
  __int128 BoughtValue = 0;  // their taxable value
  std::string LastSale;      // the latest date of a negative line of a bill not of the purchase side
  std::string FirstDay;      // the earliest bill date
};

struct LotSum {
  double Qty = 0;
  std::string Expiry;  // the greatest
};

struct LineSums {
  std::unordered_map<std::string, ItemLineSums> Items;
  // Item id, then batch: the lines with a batch (only when asked for).
  std::unordered_map<std::string, std::map<std::string, LotSum>> Lots;
};

// Line sums by place; lines of items not listed are left out.
struct PlacedLineSums {
  std::vector<ItemLineSums> Items;  // one per place
  // Place, then batch: the lines with a batch (only when asked for).
  std::unordered_map<uint32_t, std::map<std::string, LotSum>> Lots;
};

// One placed item's opening rows dated on or before a date.
struct OpeningRows {
  double Qty = 0;        // summed as SQLite sums them, as StockValue reads them
  double Value = 0;      // quantity times rate, summed likewise
  std::string FirstDay;  // the earliest of their dates; "" for none
};

// The opening rows of each placed item dated on or before asOf, one per
// place; rows of items not placed are left out. With lots, each row with a
// batch is also added to its batch there (its quantity, the greatest expiry),
// after whatever lines it holds.
std::vector<OpeningRows> OpeningAsOf(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view asOf,
                                     std::unordered_map<uint32_t, std::map<std::string, LotSum>>* lots);

// Lines with a stock quantity on bills dated on or before `to`; `from` splits
// them (empty: no line is before).
PlacedLineSums LineSumsOf(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view from, std::string_view to,
                          bool withLots);

// Lines with a stock quantity on bills dated on or before asOn, as LineSumsOf
// with no `from`, but each item's kept totals (item_line_sums) less the lines
// dated after asOn: only those are read, by date, and for an item whose last
// sale came after asOn its last sale up to it.
PlacedLineSums KeptLineSums(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view asOn, bool withLots);

// LineSumsOf with no `from`, or KeptLineSums: whichever end of the lines'
// dates asOn is nearer to.
PlacedLineSums LineSumsAsOn(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view asOn, bool withLots);

// The same by item id, for every item with kept line totals.
LineSums LineSumsOf(sqlite::Conn& q, std::string_view from, std::string_view to, bool withLots);
LineSums KeptLineSums(sqlite::Conn& q, std::string_view asOn, bool withLots);

}  // namespace zlm::stockbook
