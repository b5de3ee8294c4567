#pragma once
// For the stock report files of this library and their tests: the stock
// book's line sums and item places as the reports name them, the moves the
// ledgers and histories read, and what orders the items.
#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "sqlite/db.h"
#include "stockbook/stockbook.h"
#include "stock/reports_ledger.h"
#include "stock/reports_lots.h"
#include "stock/sort_keys.h"

namespace zlm::stock {

// The stock book's line sums and item places, as the reports name them.
using stockbook::ItemLineSums;
using stockbook::ItemPlaces;
using stockbook::LineSums;
using stockbook::LotSum;
using stockbook::PlacedLineSums;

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

// The fields an ItemOrder is read from (see stock/sort_keys.h).
const core::FieldTable<ItemOrder>& itemOrderFields();

}  // namespace zlm::stock
