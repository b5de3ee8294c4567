#pragma once
// Reading a restaurant's menu out of any spreadsheet an owner brings: the
// columns found by their headings (English, Hindi or Arabic) or by position,
// categories carried down to the dishes below them, category heading rows,
// the sample sheet's untouched lines skipped, amounts read as typed. Also
// the sample sheet itself and its words. For this library's handlers and
// tests.
//
// Thread safety: pure functions over their arguments; the tables are
// built on first use and only read afterwards.
// Ownership: values in, values out.
// Errors: none thrown.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/export_labels.h"

namespace zlm::api {

// One dish line read from a file; amounts in hundredths, 0 when the cell
// was empty or unreadable.
struct MenuLine {
  std::string Group;  // "group"
  std::string Name;   // "name"
  int64_t Price = 0;  // "price"
  int64_t Half = 0;   // "half"
  int64_t Full = 0;   // "full"
};

// The column keys in sheet order: category, dish, price, half, full.
const std::vector<std::string>& menuCols();
// The sample sheet's lines, cells in menuCols order ("" for an empty cell).
const std::vector<std::vector<std::string>>& menuSample();
// The words of the sample sheet and of the file reader's refusals.
const LabelTable& menuLabels();

// The column key a heading names ("group", "name", "price", "half",
// "full"), or "" when it names none.
std::string menuHeadKey(std::string_view heading);
// The dish lines of a sheet's rows.
std::vector<MenuLine> readMenu(const std::vector<std::vector<std::string>>& rows);

}  // namespace zlm::api
