/*
 * Checks the region table through its public lookups, then the tax-number rules that rest on it.
 * ByCode takes a code exactly as written, while Find also accepts names and aliases and ignores
 * the case, spaces and punctuation that Key strips. Both return a pointer that is null when
 * nothing matches. Canonical and Label turn a result into display text and fall back to their
 * input when there is no match. The lookup tests read the loaded table; the last test hands
 * ParseTable its own JSON, so it depends on no table row.
 */
#include "regions/regions.h"

#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"

namespace zlm::regions {
namespace {

// Each row pins the list's length, its first code and its last name, so a lost, added or reordered
// region at either end shows up.
TEST(Regions, TableHoldsEveryCountryInOrder) {
  EXPECT_NO_THROW(Load());
  struct Case {
    const char* country;
    std::size_t count;
    const char* firstCode;
    const char* lastName;
  };
  const Case cases[] = {
      {"IN", 37, "35", "Other Territory"}, {"AE", 7, "AZ", "Umm Al Quwain"},
      {"SA", 13, "11", "Tabuk"},           {"QA", 8, "DA", "Al Shahaniya"},
      {"OM", 11, "MA", "Al Wusta"},        {"KW", 6, "KU", "Jahra"},
      {"BH", 4, "13", "Southern"},         {"US", 51, "AL", "Wyoming"},
      {"CA", 13, "AB", "Yukon"},           {"AU", 8, "ACT", "Western Australia"},
      {"NP", 7, "P1", "Sudurpashchim"},    {"BD", 8, "A", "Sylhet"},
      {"PK", 7, "PB", "Azad Jammu and Kashmir"}, {"LK", 9, "2", "Western"},
      {"MY", 16, "01", "Putrajaya"},       {"ZA", 9, "EC", "Western Cape"},
      {"NG", 37, "AB", "Zamfara"},
  };
  std::size_t others = 0;
  for (const auto& c : cases) {
    const auto& list = List(c.country);
    // This must stop the test on a mismatch: front() and back() below are undefined on an empty
    // list.
    ASSERT_EQ(list.size(), c.count) << c.country;
    EXPECT_EQ(list.front().Code, c.firstCode) << c.country;
    EXPECT_EQ(list.back().Name, c.lastName) << c.country;
    // India is left out of the sum, so the total of 214 covers the other sixteen countries: 7 + 13
    // + 8 + 11 and so on down to 37.
    if (std::string(c.country) != "IN") others += list.size();
    // A set drops duplicates, so its size equals the list's only when no code repeats. ByCode
    // relies on that to have a single answer.
    std::set<std::string> codes;
    for (const auto& r : list) codes.insert(r.Code);
    EXPECT_EQ(codes.size(), list.size()) << "codes repeat in " << c.country;
  }
  EXPECT_EQ(others, 214u);
  EXPECT_EQ(List("in").size(), 37u);  // upper-cased first
  EXPECT_TRUE(List("XX").empty());
  EXPECT_TRUE(List("").empty());
}

// Aliases are compared with their order and original spelling, brackets and capitals aside from
// the name; a region without any has an empty list.
TEST(Regions, AliasesAreKept) {
  const Region* dn = ByCode("IN", "26");
  ASSERT_NE(dn, nullptr);
  EXPECT_EQ(dn->Name, "Dadra and Nagar Haveli and Daman and Diu");
  EXPECT_EQ(dn->Aliases.size(), 10u);
  EXPECT_EQ(dn->Aliases.back(), "Silvassa");
  const Region* kw = ByCode("KW", "KU");
  ASSERT_NE(kw, nullptr);
  EXPECT_EQ(kw->Name, "Al Asimah (Capital)");
  EXPECT_EQ(kw->Aliases, (std::vector<std::string>{"Capital", "Kuwait City", "Al Asimah"}));
  const Region* ga = ByCode("IN", "30");
  ASSERT_NE(ga, nullptr);
  EXPECT_EQ(ga->Aliases, std::vector<std::string>{"GA"});
  EXPECT_TRUE(ByCode("US", "AL")->Aliases.empty());
}

// Case goes, as do spaces and ASCII punctuation, but "&" becomes "and", which gives "J&K" the key
// "jandk". Letters and digits beyond ASCII stay, lower-cased where they have case. Text made only
// of punctuation ends up empty.
TEST(Regions, Key) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"Jammu & Kashmir", "jammuandkashmir"},
      {"Jammu and Kashmir", "jammuandkashmir"},
      {"J&K", "jandk"},
      {" Ras al-Khaimah. ", "rasalkhaimah"},
      {"Al Asimah (Capital)", "alasimahcapital"},
      {"Ha'il", "hail"},
      {"SQ.M 2", "sqm2"},
      {"ÉTAT", "état"},
      {"\xD9\xA3" "x", "\xD9\xA3" "x"},  // an Arabic-Indic digit stays
      {"---", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Key(c.in), c.want) << c.in;
}

// Codes match here in either case but not with spaces around them: "tn" is found, " 33" is not.
// The same word can mean different regions, as "capital" does in Kuwait and Bahrain. Text whose
// key is empty, such as " - ", must match nothing.
TEST(Regions, Find) {
  struct Case {
    const char* country;
    const char* text;
    const char* code;  // nullptr: not found
    const char* name;
  };
  const Case cases[] = {
      {"IN", "Tamilnadu", "33", "Tamil Nadu"},
      {"in", "tamil nadu", "33", "Tamil Nadu"},
      {"IN", "TN", "33", "Tamil Nadu"},
      {"IN", "tn", "33", "Tamil Nadu"},
      {"IN", "33", "33", "Tamil Nadu"},
      {"IN", " 33", nullptr, nullptr},  // codes compare as typed
      {"IN", "J&K", "01", "Jammu and Kashmir"},
      {"IN", "Jammu & Kashmir", "01", "Jammu and Kashmir"},
      {"IN", "Orissa", "21", "Odisha"},
      {"IN", "Daman", "26", "Dadra and Nagar Haveli and Daman and Diu"},
      {"IN", "new-delhi", "07", "Delhi"},
      {"IN", "OT", "97", "Other Territory"},
      {"IN", "96", nullptr, nullptr},
      {"AE", "dxb", "DU", "Dubai"},
      {"AE", "du", "DU", "Dubai"},
      {"KW", "capital", "KU", "Al Asimah (Capital)"},
      {"BH", "Capital", "13", "Capital"},
      {"SA", "Ha'il", "06", "Hail"},
      {"NG", "fct", "FC", "Federal Capital Territory"},
      {"OM", "ss", "SS", "Ash Sharqiyah North"},
      {"OM", "\u00df", nullptr, nullptr},   // sharp s is no "SS"
      {"OM", "\u017fs", "SS", "Ash Sharqiyah North"},  // long s folds to s
      {"XX", "Delhi", nullptr, nullptr},
      {"IN", "", nullptr, nullptr},
      {"IN", " - ", nullptr, nullptr},
      {"IN", "Atlantis", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const Region* r = Find(c.country, c.text);
    // A null code marks a row that expects no match; the continue keeps the null pointer from
    // being read below.
    if (!c.code) {
      EXPECT_EQ(r, nullptr) << c.country << " " << c.text;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.country << " " << c.text;
    EXPECT_EQ(r->Code, c.code) << c.text;
    EXPECT_EQ(r->Name, c.name) << c.text;
  }
}

TEST(Regions, FindTakesTheFirstInTableOrder) {
  // "CT" is both Chhattisgarh's alias and nothing else in India; "AD" is
  // Andhra Pradesh's alias while "AP" comes first; in Canada "NT" is a code.
  EXPECT_EQ(Find("IN", "CT")->Code, "22");
  EXPECT_EQ(Find("IN", "AD")->Code, "37");
  EXPECT_EQ(Find("CA", "nt")->Name, "Northwest Territories");
  // Oman lists "Ash Sharqiyah North" before Saudi's "Ash Sharqiyah" is ever
  // reached: each country searches only its own list.
  EXPECT_EQ(Find("SA", "Ash Sharqiyah")->Code, "04");
  // The whole name has to match. "Ash Sharqiyah" is only the beginning of Oman's "Ash Sharqiyah
  // North", so it finds nothing.
  EXPECT_EQ(Find("OM", "Ash Sharqiyah"), nullptr);
}

// The country may be in lower case, the code may not. "du" is therefore null here although Find
// accepts it, and "7" is not padded to "07".
TEST(Regions, ByCode) {
  ASSERT_NE(ByCode("IN", "07"), nullptr);
  EXPECT_EQ(ByCode("IN", "07")->Name, "Delhi");
  EXPECT_EQ(ByCode("IN", "7"), nullptr);
  ASSERT_NE(ByCode("ae", "DU"), nullptr);
  EXPECT_EQ(ByCode("ae", "DU")->Name, "Dubai");
  EXPECT_EQ(ByCode("AE", "du"), nullptr);  // the code is compared exactly
  EXPECT_EQ(ByCode("IN", "Delhi"), nullptr);
  EXPECT_EQ(ByCode("XX", "07"), nullptr);
}

// A match gives the table's spelling. Otherwise the text comes back trimmed, with runs of inner
// spaces cut to one, even for an unknown country.
TEST(Regions, Canonical) {
  EXPECT_EQ(Canonical("IN", "  maharastra  "), "Maharashtra");
  EXPECT_EQ(Canonical("IN", "Nowhere   Land"), "Nowhere Land");
  EXPECT_EQ(Canonical("AE", "rak"), "Ras Al Khaimah");
  EXPECT_EQ(Canonical("XX", " Delhi "), "Delhi");
  EXPECT_EQ(Canonical("IN", ""), "");
}

// Indian labels put the code before the name, other countries show the name alone, and an unknown
// code comes back unchanged. India's 96 has a label although Find does not know it as a region.
TEST(Regions, Label) {
  struct Case {
    const char* country;
    const char* code;
    const char* want;
  };
  const Case cases[] = {
      {"IN", "07", "07-Delhi"},    {"in", "27", "27-Maharashtra"},
      {"in", "96", "96-Other Countries"}, {"IN", "97", "97-Other Territory"},
      {"AE", "DU", "Dubai"},       {"ae", "DU", "Dubai"},
      {"IN", "99", "99"},          {"IN", "7", "7"},
      {"AE", "96", "96"},          {"XX", "07", "07"},
      {"IN", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Label(c.country, c.code), c.want) << c.country << c.code;
}

// The state is the first two characters, given only when the trimmed text has exactly 15
// characters and those two are a listed state code. Every other input yields an empty string.
TEST(Regions, GSTINState) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"27ABCDE1234F1Z5", "27"},
      {"  27abcde1234f1z5 ", "27"},     // trimmed and upper-cased
      {"27ABCDE1234F1Z", ""},           // 14 characters
      {"27ABCDE1234F1Z55", ""},         // 16 characters
      {"96ABCDE1234F1Z5", ""},          // exports are no state
      {"97ABCDE1234F1Z5", "97"},        // other territory is
      {"2AABCDE1234F1Z5", ""},
      {"99ABCDE1234F1Z5", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GSTINState(c.text), c.want) << c.text;
}

// The last character is a base-36 check digit. For 29ABCDE1234F1Z, weights 1 and 2 alternate from
// the left, and each product adds its quotient and remainder by 36: Z gives 35 × 2 = 70, so 1 +
// 34. The sum is 184, which leaves 4 modulo 36, and 36 - 4 = 32 is W.
TEST(Regions, ValidGSTIN) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"29ABCDE1234F1ZW", true},
      {"29abcde1234f1zw", true},
      {" 29ABCDE1234F1ZW\t", true},
      {"29ABCDE1234F1ZX", false},   // wrong check character
      {"29ABCDE1234F2AA", true},    // the 14th place need not be Z
      {"27AAPFU0939F1ZV", true},
      {"27AAPFU0939F1ZW", false},
      {"96ABCDE1234F1ZW", false},   // no such state
      {"29ABCD11234F1ZW", false},   // digit among the PAN letters
      {"29ABCDE12E4F1ZW", false},   // letter among the PAN digits
      {"29ABCDE123451ZW", false},   // digit in the 12th place
      {"29ABCDE1234F-ZW", false},
      {"29ABCDE1234F1Z", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidGSTIN(c.text), c.want) << c.text;
}

// The four texts fail in different ways: cut-off JSON, an array at the top, a region without a
// name, and a code that is a number.
TEST(Regions, BrokenTableStopsWithItsReason) {
  const char* broken[] = {"{", "[]", R"({"IN":[{"c":"01"}]})", R"({"IN":[{"c":1,"n":"x"}]})"};
  for (const char* text : broken) {
    try {
      ParseTable(text);
      ADD_FAILURE() << "read " << text;
    } catch (const core::Error& e) {
      // rfind from position 0 equals 0 only when the message starts with the prefix, so the error
      // names the table it came from.
      EXPECT_EQ(std::string(e.what()).rfind("regions.json: ", 0), 0u) << e.what();
    }
  }
  auto t = ParseTable(R"({"IN":[{"c":"01","n":"A","a":["B"]}],"AE":[]})");
  // A country with an empty list still counts, and IN stays ahead of AE, so the table keeps the
  // order of the text instead of sorting it.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].first, "IN");
  EXPECT_EQ(t[0].second[0].Aliases, std::vector<std::string>{"B"});
}

}  // namespace
}  // namespace zlm::regions
