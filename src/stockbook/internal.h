#pragma once
// For the files of this library only: quantities in thousandths, as the kept
// sums hold them.
#include <cmath>
#include <cstdint>

namespace zlm::stockbook {

// A stored quantity in thousandths (every stored quantity is a whole number
// of them), and back.
inline int64_t milli(double qty) { return std::llround(qty * 1000); }
inline double qtyOf(int64_t milli) { return static_cast<double>(milli) / 1000; }

// The lines that move stock by date, with what a stock as on a day reads of
// them (through the index that holds all of it).
inline constexpr const char* kLinesByDay =
    "SELECT item_id, day, stock_qty, taxable, buy FROM sale_lines INDEXED BY sale_lines_day WHERE stock_qty <> 0";

}  // namespace zlm::stockbook
