#pragma once
// Stock seen through sizes, colours and attributes: the variant report (what
// each size and colour of an item sold and bought in a period and holds
// now, with size and colour rankings and the variants running short) and
// stock grouped by one dimension (size, colour, group text or an item
// attribute), by value or as the items of one value.
//
// Thread safety: free functions on the caller's connection.
// Ownership: plain values.
// Errors: InvalidError for a bad period; database errors unchanged.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"
#include "store/page.h"

namespace zlm::stock {

struct VariantCell {
  std::string ItemID, Size, Colour;  // "itemId", "size", "colour"
  double Sold = 0, Bought = 0;       // "sold", "bought"
  int64_t Amount = 0;                // "amount"
  double Stock = 0;                  // "stock"
};

struct VariantItem {
  std::string ID, Name, Group, Unit;  // "id", "name", "group", "unit" of the parent
  double Sold = 0, Bought = 0;
  int64_t Amount = 0;
  double Stock = 0;
  std::vector<VariantCell> Cells;  // "cells"
};

struct VariantTotal {
  std::string Name;  // "name" as first spelled
  double Sold = 0;
  int64_t Amount = 0;
  double Stock = 0;
};

struct LowVariant {
  std::string ItemID, ParentID, Name, Size, Colour;  // "itemId", "parentId", "name" (the parent's), "size", "colour"
  double Stock = 0, Sold = 0;
};

struct VariantReport {
  std::string From, To;                      // "from", "to"
  int64_t Low = 0;                           // "low"
  std::vector<VariantItem> Items;            // "items" by sold, largest first
  std::vector<VariantTotal> Sizes, Colours;  // "sizes", "colours" ranked
  std::vector<LowVariant> Short;             // "short" at most 300
};

// The sector's active stockable variants of active parents; low below 0 is 0.
VariantReport VariantReportOf(sqlite::Conn& q, std::string_view sector, std::string_view from, std::string_view to,
                              int64_t low);
core::Json VariantReportJson(const VariantReport& r);

struct AttrStockRow {
  std::string ID, Name, Unit;  // "id", "name", "unit" (left out when empty)
  int64_t Items = 0;           // "items"
  double In = 0, Out = 0, Stock = 0;
  int64_t Value = 0;  // "value"
};

struct AttrDim {
  std::string By;    // "by": "size", "colour", "group" or "attr:" and an attribute id
  std::string Name;  // "name": the attribute's name; left out when empty
};

struct AttrStockReport {
  std::string By;                  // "by" the dimension used; empty when none
  std::vector<AttrDim> Dims;       // "dims"
  std::vector<AttrStockRow> Rows;  // "rows" the page
  int64_t Total = 0;               // "total"
  AttrStockRow Sum;                // "sum"
};

// value not empty: the items of that grouping key.
AttrStockReport AttrStockOf(sqlite::Conn& q, std::string_view sector, std::string_view by, std::string_view search,
                            std::string_view value, const store::Page& page);
// AttrStockOf handing every row to each in the report's order: the answer
// has the dimensions, the total and the sum but no rows. The order follows
// each row's stock, so the rows are handed once every move is summed; only
// the sums per value and item are held, never the rows' texts.
AttrStockReport EachAttrStockRow(sqlite::Conn& q, std::string_view sector, std::string_view by, std::string_view search,
                                 std::string_view value, const std::function<void(AttrStockRow&&)>& each);
core::Json AttrStockJson(const AttrStockReport& r);

}  // namespace zlm::stock
