#pragma once
// What to order: the stock items that have a minimum quantity and have
// fallen to it, with how much fills them up to the maximum, their last
// supplier and what sold in the last 30 days; and the racks (item
// locations) of a sector.
//
// Reads only, through the caller's connection. Errors: database errors
// unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::stock {

struct ReorderQuery {
  std::string Q;         // search text
  std::string GroupID;   // a group and its sub-groups; "" for all
  std::string Location;  // "" for all
  std::string Show;      // "all", "out", anything else: at or below the minimum
};

struct ReorderRow {
  std::string ID;        // "id"
  std::string Name;      // "name"
  std::string Group;     // "group"
  std::string Location;  // "location"
  std::string Unit;      // "unit"
  double Stock = 0;      // "stock": the item and its variants
  double MinQty = 0;     // "minQty"
  double MaxQty = 0;     // "maxQty"
  double Order = 0;      // "order": up to the larger of maximum and minimum; 0 above the minimum
  int64_t Cost = 0;      // "cost"
  std::string Supplier;  // "supplier": party of the latest purchase
  double Sold30 = 0;     // "sold30"
};
core::Json ReorderRowJson(const ReorderRow& r);

// Items with no stock first, then by stock as a share of the minimum, then
// by name. today is the local date the 30 days end on.
std::vector<ReorderRow> ReorderReport(sqlite::Conn& q, std::string_view sector, const ReorderQuery& query,
                                      std::string_view today);

// The distinct racks of the sector's active items, without regard to case in
// order, at most 500.
std::vector<std::string> Locations(sqlite::Conn& q, std::string_view sector);

}  // namespace zlm::stock
