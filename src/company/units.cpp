#include "company/units.h"

#include <array>
#include <unordered_map>

#include "core/utf8.h"

namespace zlm::company {

namespace {

constexpr std::array<UnitCode, 47> kUnitCodes{{
    {"PCS", "PCS"}, {"NOS", "NOS"}, {"UNT", "UNT"}, {"SET", "SET"}, {"PRS", "PRS"},
    {"DOZ", "DOZ"}, {"GRS", "GRS"}, {"THD", "THD"}, {"KGS", "KGS"}, {"GMS", "GMS"},
    {"QTL", "QTL"}, {"TON", "TON"}, {"MTS", "MTS"}, {"LTR", "LTR"}, {"MLT", "MLT"},
    {"KLR", "KLR"}, {"CBM", "CBM"}, {"CCM", "CCM"}, {"MTR", "MTR"}, {"CMS", "CMS"},
    {"KME", "KME"}, {"YDS", "YDS"}, {"SQM", "SQM"}, {"SQF", "SQF"}, {"SQY", "SQY"},
    {"BOX", "BOX"}, {"PAC", "PAC"}, {"BAG", "BAG"}, {"BTL", "BTL"}, {"CAN", "CAN"},
    {"CTN", "CTN"}, {"DRM", "DRM"}, {"ROL", "ROL"}, {"BUN", "BUN"}, {"BDL", "BDL"},
    {"BAL", "BAL"}, {"TUB", "TUB"}, {"STRIP", "OTH"}, {"TAB", "TBS"}, {"CAP", "NOS"},
    {"SACHET", "NOS"}, {"VIAL", "NOS"}, {"PLATE", "NOS"}, {"BOWL", "NOS"}, {"CUP", "NOS"},
    {"GLASS", "NOS"}, {"OTH", "OTH"},
}};

constexpr std::array<UnitAlias, 93> kUnitAliases{{
    {"PC", "PCS"}, {"PIECE", "PCS"}, {"PIECES", "PCS"},
    {"NO", "NOS"}, {"NUMBER", "NOS"}, {"NUMBERS", "NOS"},
    {"U", "UNT"}, {"UNIT", "UNT"}, {"UNITS", "UNT"},
    {"SETS", "SET"},
    {"PR", "PRS"}, {"PAIR", "PRS"}, {"PAIRS", "PRS"},
    {"DZ", "DOZ"}, {"DOZEN", "DOZ"},
    {"GROSS", "GRS"},
    {"THOUSAND", "THD"},
    {"KG", "KGS"}, {"KILO", "KGS"}, {"KILOGRAM", "KGS"}, {"KILOGRAMS", "KGS"},
    {"G", "GMS"}, {"GM", "GMS"}, {"GRAM", "GMS"}, {"GRAMS", "GMS"},
    {"QUINTAL", "QTL"},
    {"TONNE", "TON"}, {"TONNES", "TON"},
    {"MT", "MTS"},
    {"L", "LTR"}, {"LTRS", "LTR"}, {"LITRE", "LTR"}, {"LITRES", "LTR"}, {"LITER", "LTR"},
    {"LITERS", "LTR"},
    {"ML", "MLT"},
    {"KL", "KLR"},
    {"M", "MTR"}, {"MTRS", "MTR"}, {"METER", "MTR"}, {"METERS", "MTR"}, {"METRE", "MTR"},
    {"METRES", "MTR"},
    {"CM", "CMS"},
    {"KM", "KME"},
    {"YD", "YDS"}, {"YARD", "YDS"}, {"YARDS", "YDS"},
    {"SQMTR", "SQM"}, {"SQ.M", "SQM"},
    {"SQFT", "SQF"}, {"SQ.FT", "SQF"},
    {"SQYD", "SQY"},
    {"BOXES", "BOX"},
    {"PKT", "PAC"}, {"PACK", "PAC"}, {"PACKS", "PAC"}, {"PACKET", "PAC"}, {"PACKETS", "PAC"},
    {"BAGS", "BAG"},
    {"BOTTLE", "BTL"}, {"BOTTLES", "BTL"},
    {"CANS", "CAN"},
    {"CARTON", "CTN"}, {"CARTONS", "CTN"},
    {"DRUM", "DRM"}, {"DRUMS", "DRM"},
    {"ROLL", "ROL"}, {"ROLLS", "ROL"},
    {"BUNCH", "BUN"},
    {"BUNDLE", "BDL"}, {"BUNDLES", "BDL"},
    {"BALE", "BAL"},
    {"TUBE", "TUB"}, {"TUBES", "TUB"},
    {"STRIPS", "STRIP"}, {"STRP", "STRIP"}, {"STR", "STRIP"},
    {"TABS", "TAB"}, {"TBS", "TAB"}, {"TABLET", "TAB"}, {"TABLETS", "TAB"},
    {"CAPS", "CAP"}, {"CAPSULE", "CAP"}, {"CAPSULES", "CAP"},
    {"SACHETS", "SACHET"},
    {"VIALS", "VIAL"},
    {"PLATES", "PLATE"},
    {"BOWLS", "BOWL"},
    {"CUPS", "CUP"},
    {"GLASSES", "GLASS"},
    {"OTHER", "OTH"}, {"OTHERS", "OTH"},
}};

// Every spelling, codes and aliases alike, to its code and UQC. Built once,
// read-only afterwards.
struct Lookup {
  std::unordered_map<std::string_view, const UnitCode*> codes;
  std::unordered_map<std::string_view, const UnitCode*> aliases;
  Lookup() {
    for (const auto& u : kUnitCodes) codes.emplace(u.code, &u);
    for (const auto& a : kUnitAliases) aliases.emplace(a.alias, codes.at(a.code));
  }
};

const Lookup& lookup() {
  static const Lookup l;
  return l;
}

const UnitCode* find(const std::string& upper) {
  const auto& l = lookup();
  if (auto it = l.codes.find(upper); it != l.codes.end()) return it->second;
  if (auto it = l.aliases.find(upper); it != l.aliases.end()) return it->second;
  return nullptr;
}

std::string upperUnit(std::string_view typed) {
  std::string s = core::TrimSpace(typed);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return core::ToUpper(s);
}

}  // namespace

std::span<const UnitCode> UnitCodes() { return kUnitCodes; }
std::span<const UnitAlias> UnitAliases() { return kUnitAliases; }

CanonicalUnit CanonUnit(std::string_view typed) {
  std::string upper = upperUnit(typed);
  if (const UnitCode* u = find(upper)) return {std::string(u->code), true};
  return {std::move(upper), false};
}

std::string UnitUQC(std::string_view typed) {
  const UnitCode* u = find(upperUnit(typed));
  return u ? std::string(u->uqc) : std::string("OTH");
}

}  // namespace zlm::company
