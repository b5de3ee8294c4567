#pragma once
// Units of measure: one fixed vocabulary of unit codes, so that every item's
// unit is a code that bills, labels and tax returns understand. Pure functions
// over tables fixed at build time.
#include <span>
#include <string>
#include <string_view>

namespace zlm::company {

// A unit code and the GST unit quantity code (UQC) the tax returns report it as.
struct UnitCode {
  std::string_view code;
  std::string_view uqc;
};

// Another spelling of a unit and the code it leads to.
struct UnitAlias {
  std::string_view alias;
  std::string_view code;
};

// The 47 unit codes in their table order.
std::span<const UnitCode> UnitCodes();
// The 93 other spellings, grouped by code in table order.
std::span<const UnitAlias> UnitAliases();

// What CanonUnit makes of a typed unit.
struct CanonicalUnit {
  std::string code;  // the unit code, or the typed text trimmed and upper-cased when unknown
  bool known = false;
};

// Turns a typed unit ("kg.", " Tablets ") into its unit code.
CanonicalUnit CanonUnit(std::string_view typed);

// The UQC the GST return reports for a typed unit; "OTH" when the unit is unknown.
std::string UnitUQC(std::string_view typed);

}  // namespace zlm::company
