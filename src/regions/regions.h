#pragma once
// States and regions of the countries the shop system serves: the GST state
// codes of India with the spellings people type, and the first-level regions
// of the other countries. The table is built into the program and read once;
// afterwards every lookup is read-only and safe from any number of threads.
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace zlm::regions {

struct Region {
  std::string Code;                  // "c": GST state code in India, else the region's short code
  std::string Name;                  // "n": the name shown and stored
  std::vector<std::string> Aliases;  // "a": other spellings and short forms
};

// Reads the built-in table now, so that a broken table stops the program at
// start rather than on a request. Throws core::Error "regions.json: <reason>".
void Load();

// Parses table text (one JSON object of country code to arrays of regions).
// Throws core::Error "regions.json: <reason>" when the text does not read.
// Used by Load; open to tests.
std::vector<std::pair<std::string, std::vector<Region>>> ParseTable(std::string_view text);

// The regions of a country in table order (the country is upper-cased first);
// an empty list for a country outside the table. The list lives as long as
// the program.
const std::vector<Region>& List(std::string_view country);

// The first region of the country that text names by name, code or alias;
// nullptr when none does. Names and aliases compare by key; the code compares
// with the text as given, without regard to letter case.
const Region* Find(std::string_view country, std::string_view text);

// The first region of the country whose code is exactly code; nullptr when none.
const Region* ByCode(std::string_view country, std::string_view code);

// The name of the region text names, else text with white space collapsed.
std::string Canonical(std::string_view country, std::string_view text);

// The display label of a region code: "27-Maharashtra" in India, the name
// elsewhere, "96-Other Countries" for Indian exports, the code itself when
// it names no region.
std::string Label(std::string_view country, std::string_view code);

// The two-digit state code at the start of a GSTIN-shaped text (15 bytes
// after trimming, starting with a known Indian state code), else empty.
std::string GSTINState(std::string_view text);

// True when text (trimmed, upper-cased) is a GSTIN with a correct check character.
bool ValidGSTIN(std::string_view text);

// The text reduced for comparison: lower case, "&" read as "and", only
// letters and decimal digits of any script kept ("J&K" -> "jandk").
std::string Key(std::string_view text);

}  // namespace zlm::regions
