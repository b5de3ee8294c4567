#pragma once
// The words of workbooks and report titles in English, Hindi and Arabic: the
// column headings, titles and cell words every export shares, and the names
// of the voucher kinds. For this library's handlers and its tests.
//
// Thread safety: the tables are built on first use and only read afterwards.
// Ownership: the tables live for the whole program.
// Errors: none.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zlm::api {

// One label in the three report languages.
struct Lt {
  std::string en, hi, ar;
  // The text in lang ("en", "hi", "ar"), or the English text when lang has
  // none.
  const std::string& in(std::string_view lang) const;
};

using LabelTable = std::map<std::string, Lt, std::less<>>;

// Column headings, titles and cell words of lists and reports.
const LabelTable& exportLabels();
// The names of the ten bill-type voucher types and the four money voucher kinds.
const LabelTable& voucherNames();
// The reorder report's words, also the item and location headings of the
// stock audit sheet and the minimum, maximum and location of the stock list.
const LabelTable& reorderLabels();
// The stock audit sheet's own words.
const LabelTable& auditLabels();
// The text of key in lang; the key itself when the table lacks it.
std::string labelOf(const LabelTable& t, std::string_view key, std::string_view lang);
// A heading row: each key through exportLabels in lang.
std::vector<std::string> headingsOf(const std::vector<std::string_view>& keys, std::string_view lang);

}  // namespace zlm::api
