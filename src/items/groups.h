#pragma once
// Item groups: one business type's tree of groups, each handing down a tax
// rate and an HSN to the groups and items below it that have none.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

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

// Every group of sector by id, each resolved. Without counts the groups'
// item numbers stay 0: placing an item or walking the tree needs none, and
// counting reads every grouped item.
using GroupTree = std::map<std::string, ItemGroup>;
GroupTree LoadGroups(sqlite::Conn& c, std::string_view sector, bool withCounts = true);

// The group named by a path ("Garments › Men"), made where missing, inside
// the caller's write transaction; "" for a path without names.
std::string GroupByName(sqlite::WriteTx& tx, std::string_view sector, std::string_view path);

// The groups of sector sorted by path without case.
std::vector<ItemGroup> ItemGroups(sqlite::Conn& c, std::string_view sector);

// Makes g (empty id) or changes it, then brings the sector's grouped items in
// line with the tree; answers the stored group. InvalidError with the user's
// sentence, NotFoundError for an id that names no group of sector.
ItemGroup SaveItemGroup(sqlite::WriteTx& tx, std::string_view sector, ItemGroup g);

// Deletes a group that holds no item (active or not) and no sub-group.
void DeleteItemGroup(sqlite::WriteTx& tx, std::string_view id);

// Rewrites the path, and for items following their group the tax rate and
// HSN, of every grouped item of sector that differs from the tree.
void ApplyGroups(sqlite::WriteTx& tx, std::string_view sector);

// The group as the group routes read and answer it.
void ReadGroup(const core::Json& body, ItemGroup& g);
core::Json GroupJson(const ItemGroup& g);

}  // namespace zlm::items
