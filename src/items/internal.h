#pragma once
// Steps of the item writes shared by the files of this library only.
#include <optional>
#include <string>
#include <string_view>

#include "items/groups.h"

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

// A leaf item read with its extra codes joined, one row per code: the
// columns of leafColumnsBeforeCodes(), then the code, price, MRP and
// attributes of one extra code (all NULL when the item has none).
std::string_view leafColumnsBeforeCodes();
int leafColumnCount();
// Reads the item's own columns of such a row; today is filled the first time
// an item marked off needs it.
void scanLeafRow(const sqlite::Stmt& row, Item& it, std::string& today);
// Adds the extra code of the row, its columns from col on, to codes, in the
// form the codes column of ItemColumns() gives; readCodeRows reads them into it.
void appendCodeRow(const sqlite::Stmt& row, int col, std::string& codes);
void readCodeRows(std::string_view codes, Item& it);

}  // namespace zlm::items::detail
