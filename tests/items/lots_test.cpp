#include "items/lots.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/invalid.h"

namespace zlm::items {
namespace {

using testing::invalidMessage;

TEST(Lots, BatchIsTidiedAndUpperCasedInEveryScript) {
  EXPECT_EQ(TidyBatch("  ab  12x \t"), "AB 12X");
  EXPECT_EQ(TidyBatch("ärzte ω"), "ÄRZTE Ω");
  EXPECT_EQ(TidyBatch("बैच  ٣"), "बैच ٣");  // scripts without case stay as typed
  EXPECT_EQ(TidyBatch(""), "");
}

TEST(Lots, TypedDatesAndTheirStoredForms) {
  struct Case {
    const char* typed;
    bool ok;
    const char* stored;
  } cases[] = {
      {"31/03/2025", true, "2025-03-31"}, {"2025-03-31", true, "2025-03-31"}, {"  31/03/2025 ", true, "2025-03-31"},
      {"3/2025", true, "2025-03"},        {"03/2025", true, "2025-03"},       {"3/25", true, "2025-03"},
      {"03/25", true, "2025-03"},         {"2025-03", true, "2025-03"},       {"12/70", true, "1970-12"},
      {"12/68", true, "2068-12"},         {"12/69", true, "1969-12"},         {"29/02/2024", true, "2024-02-29"},
      {"", true, ""},                     {"   ", true, ""},                  {"31/02/2025", false, ""},
      {"29/02/2025", false, ""},          {"2025-3-5", false, ""},            {"5/3/2025", false, ""},
      {"13/2025", false, ""},             {"00/25", false, ""},               {"2025-13", false, ""},
      {"2025-03-31x", false, ""},         {"03/2025/1", false, ""},           {"३१/०३/२०२५", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(ParseLotDate(c.typed, out), c.ok) << c.typed;
    EXPECT_EQ(out, c.stored) << c.typed;
  }
}

TEST(Lots, ExpiryRefusalQuotesTheTextAsTyped) {
  EXPECT_EQ(NormalizeExpiry(" 3/25 "), "2025-03");
  EXPECT_EQ(invalidMessage([] { NormalizeExpiry(" 5/3/2025"); }),
            "Expiry \" 5/3/2025\" is not a valid date. Use MM/YYYY or DD/MM/YYYY.");
}

TEST(Lots, ManufacturingDateChecks) {
  struct Case {
    const char* mfg;
    const char* expiry;
    const char* error;  // "" for none
    const char* storedMfg;
    const char* storedExpiry;
  } cases[] = {
      {"06/2025", "", "", "2025-06", ""},  // the current month is not in the future
      {"26/06/2025", "", "Mfg date 26/06/2025 is in the future", "", ""},
      {"2025-06-20", "2025-06", "", "2025-06-20", "2025-06"},
      {"2025-06-01", "05/2025", "Mfg date 01/06/2025 is after the expiry 05/2025", "", ""},
      {"bad", "worse", "Expiry \"worse\" is not a valid date. Use MM/YYYY or DD/MM/YYYY.", "", ""},
      {"bad", "", "Mfg date \"bad\" is not a valid date. Use MM/YYYY or DD/MM/YYYY.", "", ""},
      {"", "31/12/2026", "", "", "2026-12-31"},
  };
  for (const auto& c : cases) {
    std::string mfg = c.mfg, expiry = c.expiry;
    std::string err = invalidMessage([&] { LotDates(mfg, expiry, "2025-06-25"); });
    if (*c.error) {
      EXPECT_EQ(err, c.error) << c.mfg;
      continue;
    }
    EXPECT_EQ(err, "(no error)") << c.mfg;
    EXPECT_EQ(mfg, c.storedMfg);
    EXPECT_EQ(expiry, c.storedExpiry);
  }
}

TEST(Lots, MonthCountsAsEveryDayInIt) {
  EXPECT_EQ(LotCmp("2025-06", "2025-06-30"), 0);
  EXPECT_LT(LotCmp("2025-05", "2025-06-01"), 0);
  EXPECT_GT(LotCmp("2025-06-02", "2025-06-01"), 0);
  EXPECT_EQ(ShowLot("2025-03-31"), "31/03/2025");
  EXPECT_EQ(ShowLot("2025-03"), "03/2025");
  EXPECT_EQ(ShowLot("soon"), "soon");
}

TEST(Lots, DaysLeft) {
  using namespace std::chrono;
  // Noon UTC keeps the local date the same in every zone from -11 to +11.
  auto at = sys_days{year{2025} / 2 / 10} + hours{12};
  int d = 99;
  EXPECT_TRUE(DaysLeft("2025-02", at, d));
  EXPECT_EQ(d, 18);
  EXPECT_TRUE(DaysLeft("2025-02-09", at, d));
  EXPECT_EQ(d, -1);
  EXPECT_TRUE(DaysLeft("2024-02", sys_days{year{2024} / 2 / 1} + hours{12}, d));
  EXPECT_EQ(d, 28);
  EXPECT_FALSE(DaysLeft("02/2025", at, d));
  EXPECT_EQ(d, 0);
}

TEST(Lots, SerialLists) {
  EXPECT_EQ(SplitSerials("S1\ns1;S1"), (std::vector<std::string>{"S1", "s1"}));
  EXPECT_EQ(SplitSerials(" ,;A1,, A2\t\r\nA1 ;"), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_TRUE(SplitSerials(" ,;\n").empty());
  EXPECT_EQ(SplitSerials("क१ ١٢"), (std::vector<std::string>{"क१", "١٢"}));
  EXPECT_EQ(JoinSerials({"A1", "A2"}), "A1, A2");
}

}  // namespace
}  // namespace zlm::items
