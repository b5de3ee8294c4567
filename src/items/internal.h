#pragma once
// Steps of the item writes shared by the files of this library only.
#include <optional>
#include <string>
#include <string_view>

#include "items/groups.h"

#include "core/fields.h"
#include "core/json.h"
#include "items/items.h"
#include "sqlite/db.h"

namespace zlm::items::detail {

inline constexpr int64_t kMaxMoney = 10'000'000'000;
inline bool moneyOK(int64_t v) { return static_cast<uint64_t>(v) <= static_cast<uint64_t>(kMaxMoney); }

// The numbers of the item word index's rows at and above this are in no
// order (see the schema of item_texts).
inline constexpr int64_t kUnorderedText = int64_t{1} << 62;

// The group id of sector with its path and effective rate and HSN, read
// through its ancestors only; nothing when sector has no such group.
std::optional<ItemGroup> resolvedGroup(sqlite::Conn& c, std::string_view sector, std::string_view id);
// Checks and tidies the variants (refusals in their order).
void normalizeSizes(Item& it);
// Writes the children of the saved parent it and copies its shared fields to
// them, inside the caller's write transaction.
void writeSizes(sqlite::WriteTx& tx, std::string_view sector, Item& it);
// The variants listed by the children's JSON array; today decides "off".
std::vector<ItemSize> readSizes(const core::Json& children, std::string_view today);
// The replaced primary code of itemID stays as an extra code when a bill line
// of the item recorded it.
void keepUsedCode(sqlite::WriteTx& tx, std::string_view itemID, std::string_view oldCode, std::string_view newCode);

// The item row's own columns as a save writes them; an edit leaves the id,
// sector and creation time. The variant columns, the photo, the add-ons, the
// day marked off and the kept codes have writers of their own.
const core::FieldTable<Item>& itemRowFields();

// The rows of size and colour variants, each made of itemRowFields()'s own
// fields where the column is one an item save writes too. A new variant
// (variantRowFields) takes its parent's name, unit, cost and stockable flag
// with its own code, prices and place, attrs as given ("{}"); the copy step
// that follows gives it the rest of the parent's shared columns.
const core::FieldTable<Item>& variantRowFields();
// The columns a save rewrites on a variant it keeps, which it also makes
// active again. Nothing else: the item word index and the cost history are
// rewritten by triggers on updates of other columns.
const core::FieldTable<Item>& variantEditFields();
// The parent's columns each of its active variants copies (with its name,
// which the copy makes "name (size / colour)").
const core::FieldTable<Item>& variantSharedFields();
// Writes a new variant's row.
void insertVariant(sqlite::WriteTx& tx, const Item& row);
// Rewrites the columns of variantEditFields() of variant row.ID and makes it
// active; answers the rows changed.
int64_t editVariant(sqlite::WriteTx& tx, const Item& row);
// Copies parent's shared columns to its active variants; answers the rows
// changed.
int64_t copyToVariants(sqlite::WriteTx& tx, const Item& parent);

// The TypeScript interfaces of an item's JSON (ItemJson) and of the records
// in it, for the web application's copy (tests/tools/ts_records.cpp).
std::string itemTypeScript();

// ScanItem with the day of reading found only when a row needs it, kept in
// today for the rows after.
void scanItem(const sqlite::Stmt& row, Item& it, std::string& today);

}  // namespace zlm::items::detail
