#pragma once
// The worth of an item's stock by the weighted average of what came in,
// written once for the stock reports and for the totals the schema keeps of
// it (the SQL functions stock_qty and stock_worth call these).
//
// Thread safety: pure functions. Errors: none.
#include <cstdint>

namespace zlm::core {

// The stock of an item from its lines' net quantity (thousandths) and its
// opening rows' quantity, rounded half away from zero to thousandths.
double StockQty(int64_t netMilli, double openQty);

// The value of a stock of qty at the weighted average of the opening stock
// and the purchases (quantities and values summed), else at the item's cost;
// 0 for no stock. Rounded half away from zero to whole paise.
int64_t AverageWorth(int64_t cost, double qty, double openQty, double openValue, double inQty, double inValue);

}  // namespace zlm::core
