#pragma once
// What the blank import templates hold besides their columns: the example
// rows that fit the shop's business type, and the texts of the how-to sheet.
// An uploaded row that still equals an example is counted, not imported.
//
// Thread safety: pure functions; the text table is a constant.
// Ownership: plain values. Errors: none thrown.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "imports/columns.h"
#include "masks/masks.h"

namespace zlm::imports {

using Example = std::map<std::string, std::string>;

// The company facts the examples depend on.
struct ExampleShop {
  std::string TaxSystem;
  std::string Country;
  const masks::Mask* Mask = nullptr;  // the business type's, or none
  std::string Today;                  // ISO day, for batch expiries
};

// The example rows of a kind word ("items", "groups", "parties",
// "accounts"), in order; none for another word.
std::vector<Example> Examples(std::string_view kindWord, const ExampleShop& shop, std::string_view lang);

// The keys of the examples, as readers compare the rows of a file.
std::set<std::string> ExampleKeys(const ImportKind& kind, const std::vector<Example>& examples);

// The rows of the how-to sheet for a kind word and its visible columns.
std::vector<std::vector<std::string>> HowToRows(std::string_view kindWord, const std::vector<Column>& visible,
                                                std::string_view lang);
// The how-to sheet's name in lang.
std::string HowToName(std::string_view lang);

}  // namespace zlm::imports
