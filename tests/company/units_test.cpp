/*
 * Checks the unit tables and the two lookups built on them: CanonUnit turns typed text into a unit
 * code, and UnitUQC turns it into the code used for reporting. The tables are checked first for
 * repeats and dangling aliases, then the lookups are run on typed samples.
 */
#include "company/units.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zlm::company {
namespace {

TEST(Units, TablesAreWhole) {
  ASSERT_EQ(UnitCodes().size(), 47u);
  ASSERT_EQ(UnitAliases().size(), 93u);
  // A set drops repeats, so a size equal to the table's length proves that the codes are unique.
  // Adding a unit means changing the counts here as well.
  std::set<std::string_view> codes;
  int ownUQC = 0;
  for (const auto& u : UnitCodes()) {
    codes.insert(u.code);
    if (u.code == u.uqc) ++ownUQC;
  }
  EXPECT_EQ(codes.size(), 47u);
  EXPECT_EQ(ownUQC, 38);
  std::set<std::string_view> aliases;
  for (const auto& a : UnitAliases()) {
    aliases.insert(a.alias);
    EXPECT_TRUE(codes.count(a.code)) << a.alias;
    // A text that was both alias and code would have two readings.
    EXPECT_FALSE(codes.count(a.alias)) << a.alias << " is a code as well";
  }
  EXPECT_EQ(aliases.size(), 93u);
  // Every code and every alias reads back as its code.
  for (const auto& u : UnitCodes()) EXPECT_EQ(CanonUnit(u.code).code, u.code);
  for (const auto& a : UnitAliases()) {
    auto got = CanonUnit(a.alias);
    EXPECT_TRUE(got.known) << a.alias;
    EXPECT_EQ(got.code, a.code) << a.alias;
  }
}

TEST(Units, CanonUnit) {
  struct Case {
    const char* typed;
    const char* code;
    bool known;
  };
  // Outer spaces are trimmed first, then one final dot is dropped. So " box. " is found, but "box
  // ." keeps its inner space as "BOX " and "KG.." keeps a dot. Unknown text comes back in capitals
  // with known false.
  const Case cases[] = {
      {"kg", "KGS", true},        {"KG", "KGS", true},       {"Kg.", "KGS", true},
      {"kg.", "KGS", true},       {"KG..", "KG.", false},    {"pcs", "PCS", true},
      {"sq.ft.", "SQF", true},    {"sq.ft", "SQF", true},    {"Sq.M", "SQM", true},
      {"Tablets", "TAB", true},   {"tbs", "TAB", true},      {"  box  ", "BOX", true},
      {"carton", "CTN", true},    {"others", "OTH", true},   {"", "", false},
      {"   ", "", false},         {".", "", false},          {"litre", "LTR", true},
      {"strip", "STRIP", true},   {"tray", "TRAY", false},   {" box. ", "BOX", true},
      {"box .", "BOX ", false},   {"Sachets", "SACHET", true}, {"glasses", "GLASS", true},
  };
  for (const auto& c : cases) {
    auto got = CanonUnit(c.typed);
    EXPECT_EQ(got.code, c.code) << '"' << c.typed << '"';
    EXPECT_EQ(got.known, c.known) << '"' << c.typed << '"';
  }
}

TEST(Units, UQC) {
  struct Case {
    const char* typed;
    const char* uqc;
  };
  // A known unit may still report as OTH, as strip does, and so do unknown and empty text. Tablet
  // shows the two steps: its unit code is TAB, but it reports as TBS.
  const Case cases[] = {
      {"litre", "LTR"}, {"strip", "OTH"}, {"TRAY", "OTH"}, {"tablet", "TBS"}, {"TAB", "TBS"},
      {"capsules", "NOS"}, {"plate", "NOS"}, {"cup", "NOS"}, {"kg", "KGS"}, {"", "OTH"},
      {"pair", "PRS"}, {"vial", "NOS"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnitUQC(c.typed), c.uqc) << c.typed;
}

}  // namespace
}  // namespace zlm::company
