#pragma once
// The figures of the stock list without the item records: what a page of
// the list needs for every selected row (the in and out filters, the count
// and the value of all rows), read from the sums kept per item; the full rows
// are then read for the page alone.
//
// Thread safety: free functions on the caller's connection.
// Ownership: plain values. Errors: database errors unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "items/search.h"
#include "sqlite/db.h"
#include "stock/figures.h"

namespace zlm::stock {

struct StockFigure {
  std::string ID;
  bool Stockable = false;
  int64_t Cost = 0, Price = 0;
  double Opening = 0, In = 0, Out = 0, Stock = 0;  // as StockReport rounds them
};

// The rows StockReport selects, in its order, with its figures (with Fold a
// parent's figures take in its variants').
std::vector<StockFigure> StockFigures(sqlite::Conn& q, std::string_view sector, const items::ItemQuery& query);

// The full stock rows of these items with their figures, in the order given.
std::vector<StockRow> StockRowsOf(sqlite::Conn& q, const std::vector<StockFigure>& figures);

}  // namespace zlm::stock
