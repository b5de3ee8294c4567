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
// Errors: AmountError from menuAmount; nothing else throws.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/export_labels.h"
#include "core/errors.h"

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

// An amount typed in a cell that holds no number ("not a number") or one
// above 10^13 ("too large").
class AmountError : public core::ErrorKind<AmountError, core::InvalidError> {
 public:
  using ErrorKind::ErrorKind;
};
// An amount as people type it, in hundredths: digits of any script;
// letters and currency signs ignored; each "-" or "−" turns the sign, and
// parentheses around the whole text once more; with both "." and "," the
// later one is the decimal mark, a lone "," not followed by exactly three
// digits is a decimal comma, other commas group; rounded half away from
// zero. typed is false for an empty text (then 0 and no error).
int64_t menuAmount(std::string_view text, bool& typed);

// A file name's characters above 126 and " \ / : * ? < > | and blank as "-".
std::string safeFileName(std::string_view name);

}  // namespace zlm::api
