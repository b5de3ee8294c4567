#pragma once
// For the stock report files of this library and their tests: the per-item
// sums of the lines that move stock, by the date of their bills. Every line
// carries its bill's date and side, so the sums come from one pass over the
// item-and-date index of the lines, never the bills or the lines' rows.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "sqlite/db.h"
#include "stock/reports_ledger.h"
#include "stock/reports_lots.h"

namespace zlm::stock {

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

// Lines with a stock quantity on bills dated on or before `to`; `from` splits
// them (empty: no line is before).
LineSums lineSums(sqlite::Conn& q, std::string_view from, std::string_view to, bool withLots);

// Lines with a stock quantity on bills dated on or before asOn, as lineSums
// with no `from`, but each item's kept totals (item_line_sums) less the lines
// dated after asOn: only those are read, by date, and for an item whose last
// sale came after asOn its last sale up to it.
LineSums keptLineSums(sqlite::Conn& q, std::string_view asOn, bool withLots);

// lineSums with no `from`, or keptLineSums: whichever end of the lines'
// dates asOn is nearer to.
LineSums lineSumsAsOn(sqlite::Conn& q, std::string_view asOn, bool withLots);

// One stock move as the ledgers and histories read it. Its columns are read
// from the stock moves "m" (kind 0 an opening row, 1 a bill's line) joined
// to the bill "s" of a line.
struct LedgerMove {
  bool Opening = false;
  std::string Date, ID, Type, No, Party;  // Type "opening" and No "" for an opening row
  double Qty = 0;                         // signed: in above 0
  int64_t Rate = 0;
};
const core::FieldTable<LedgerMove>& ledgerMoveFields();
// A ledger row of a move, its quantities rounded and its balance left to the
// caller.
ItemLedgerRow ledgerRowOf(LedgerMove&& m);
// A serial trail's move: the ledger move's voucher, and whether it brought
// the serial in.
SerialMove serialMoveOf(LedgerMove&& m);

// Sort keys for the report orders: each Append adds one field so that whole
// keys compared byte by byte (as std::string compares them) order rows as
// SQLite's ORDER BY on those fields does. The reports read their rows in
// table order and sort one short key per row instead of having SQLite sort
// every selected column of every row. Texts hold no NUL byte, which ends
// each text field, so a text sorts before the longer texts it begins.

// COLLATE NOCASE: only A to Z are folded, every other byte stays.
inline void AppendNocaseKey(std::string& key, std::string_view text) {
  for (const char ch : text) key.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
  key.push_back('\0');
}

// BINARY.
inline void AppendTextKey(std::string& key, std::string_view text) {
  key.append(text);
  key.push_back('\0');
}

// An integer, as eight bytes from the highest with the sign bit flipped.
inline void AppendIntKey(std::string& key, int64_t v) {
  const auto u = static_cast<uint64_t>(v) ^ (uint64_t{1} << 63);
  for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>((u >> shift) & 0xFF));
}

// What orders an item row of the stock summary and valuation beside its own
// fields: the parent's name (the item's own when it has none), size order,
// creation and storage order. Read from a query over items i LEFT JOIN
// items p (the parent).
struct ItemOrder {
  std::string Name;
  int64_t SizeSort = 0;
  std::string Created;
  int64_t RowID = 0;
};
const core::FieldTable<ItemOrder>& itemOrderFields();

// The keys of many rows end to end in one buffer: a key is appended to
// Bytes with the Append functions and closed with Close, so a list of any
// length costs no allocation per row.
struct SortKeys {
  std::string Bytes;
  std::vector<std::size_t> Ends;

  void Close() { Ends.push_back(Bytes.size()); }
  // The item order the stock summary and valuation share: group text and
  // name without regard to case, then parent id, size order, creation and
  // rowid, so that a plain item and the variants of a parent of the same
  // name stay apart and variants follow their parent's size order.
  void AddItemOrder(std::string_view group, std::string_view parentID, const ItemOrder& o) {
    AppendNocaseKey(Bytes, group);
    AppendNocaseKey(Bytes, o.Name);
    AppendTextKey(Bytes, parentID);
    AppendIntKey(Bytes, o.SizeSort);
    AppendTextKey(Bytes, o.Created);
    AppendIntKey(Bytes, o.RowID);
    Close();
  }
  std::size_t size() const { return Ends.size(); }
  std::string_view At(std::size_t k) const {
    const std::size_t from = k == 0 ? 0 : Ends[k - 1];
    return std::string_view(Bytes).substr(from, Ends[k] - from);
  }
  // The positions of the keys in key order; rows of equal keys keep the
  // order they were read in.
  std::vector<uint32_t> Sorted() const {
    std::vector<uint32_t> at(Ends.size());
    for (uint32_t k = 0; k < at.size(); ++k) at[k] = k;
    std::stable_sort(at.begin(), at.end(), [this](uint32_t a, uint32_t b) { return At(a) < At(b); });
    return at;
  }
};

}  // namespace zlm::stock
