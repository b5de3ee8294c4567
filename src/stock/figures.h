#pragma once
// The stock figures of items: the rows of the stock report and the stock of
// each size an item answer lists. Every figure reads the item_stock view
// (opening rows plus the signed stock quantities of bill lines), so the
// report, the item answer and the checks of a bill agree.
//
// Reads only, through the caller's connection: the figures of an item answer
// come from the same snapshot (or write transaction) that read the item.
// Errors: database errors unchanged.
#include <functional>
#include <vector>

#include "core/json.h"
#include "items/items.h"
#include "items/search.h"
#include "sqlite/db.h"

namespace zlm::stock {

struct StockRow {
  items::Item item;
  double Opening = 0;  // "opening"
  double In = 0;       // "in"
  double Out = 0;      // "out", as a positive number
  double Stock = 0;    // "stock": opening + in - out
};
// Every matching item of sector by group path and name, with its stock
// sums; with Fold a parent's sums take in its variants.
std::vector<StockRow> StockReport(sqlite::Conn& c, std::string_view sector, const items::ItemQuery& q);
// StockReport's rows handed to each one at a time as they are read, none kept.
void EachStockRow(sqlite::Conn& c, std::string_view sector, const items::ItemQuery& q,
                  const std::function<void(StockRow&&)>& each);
// The item's members with the four quantities (no opening-stock lines).
core::Json StockRowJson(const StockRow& r);

// Sets the stock of every listed size of the item (its Sizes), rounded to
// 3 decimals; an item without sizes is left as it is.
void FillSizeStock(sqlite::Conn& c, items::Item& it);
void FillSizeStock(sqlite::Conn& c, std::vector<items::Item>& list);

}  // namespace zlm::stock
