#pragma once
// Item groups: one business type's tree of groups, each handing down a tax
// rate and an HSN to the groups and items below it that have none.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sqlite/db.h"

namespace zlm::items {

struct ItemGroup {
  std::string ID;                 // "id"
  std::string Name;               // "name"
  std::string ParentID;           // "parentId", "" for a top group
  std::optional<int> TaxBP;       // "taxBp", null when the group sets none
  std::optional<std::string> HSN; // "hsn", null when the group sets none
  std::string Path;               // "path": names from the top joined by " › "
  std::optional<int> EffTaxBP;    // "effTaxBp": own, else the nearest ancestor's
  std::string EffHSN;             // "effHsn": own, else the nearest ancestor's
  int64_t Items = 0;              // "items": active items placed directly here
};

// Every group of sector by id, each resolved.
using GroupTree = std::map<std::string, ItemGroup>;
GroupTree LoadGroups(sqlite::Conn& c, std::string_view sector);

// The group named by a path ("Garments › Men"), made where missing, inside
// the caller's write transaction; "" for a path without names.
std::string GroupByName(sqlite::Conn& tx, std::string_view sector, std::string_view path);

}  // namespace zlm::items
