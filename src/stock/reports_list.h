#pragma once
// The figures of the stock list without the item records: what a page of
// the list needs for every selected row (the in and out filters, the count
// and the value of all rows), read from the sums kept per item; the full rows
// are then read for the page alone.
//
// Thread safety: free functions on the caller's connection.
// Ownership: plain values. Errors: database errors unchanged.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "items/search.h"
#include "sqlite/db.h"
#include "stock/figures.h"
#include "stock/sort_keys.h"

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

// The same rows in the order they were read, with what orders them: the
// count and sums of every row need no order, and a page is picked out
// without sorting the rest. The ids are held end to end in one buffer
// beside the rows, so a list of any length takes no allocation per row.
struct StockFigureList {
  std::deque<StockFigure> Rows;  // in no particular order, each with its ID left empty
  SortKeys IDs;                  // IDs.At(k) is the id of Rows[k]
  SortKeys Keys;                 // Keys.At(k) places Rows[k]

  // Rows from..to (to at most the count) of StockReport's order, with their ids.
  std::vector<StockFigure> Span(std::size_t from, std::size_t to) const;
};
// keep, when given, leaves out the rows it answers false for; it sees a
// row's figures, not its id.
StockFigureList StockFigureRows(sqlite::Conn& q, std::string_view sector, const items::ItemQuery& query,
                                const std::function<bool(const StockFigure&)>& keep = {});

// The full stock rows of these items with their figures, in the order given.
std::vector<StockRow> StockRowsOf(sqlite::Conn& q, const std::vector<StockFigure>& figures);

}  // namespace zlm::stock
