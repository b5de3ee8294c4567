#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"

namespace zlm::core {
namespace {

// Stepping by days over month ends, year ends and 29 February, both ways,
// checked against dates written by hand.
TEST(Days, AddDaysAcrossTheCalendar) {
  struct Case {
    std::string date;
    int n;
    std::string want;
  };
  const Case cases[] = {
      {"2026-01-31", 1, "2026-02-01"},   {"2026-02-28", 1, "2026-03-01"},   {"2024-02-28", 1, "2024-02-29"},
      {"2024-02-29", 1, "2024-03-01"},   {"2024-03-01", -1, "2024-02-29"},  {"2023-03-01", -1, "2023-02-28"},
      {"1900-02-28", 1, "1900-03-01"},   {"2000-02-28", 1, "2000-02-29"},   {"2025-12-31", 1, "2026-01-01"},
      {"2026-01-01", -1, "2025-12-31"},  {"2026-04-30", 0, "2026-04-30"},   {"2024-01-01", 366, "2025-01-01"},
      {"2025-01-01", 365, "2026-01-01"}, {"2025-03-15", -89, "2024-12-16"}, {"1970-01-01", -1, "1969-12-31"},
      {"0001-01-01", -1, "0000-12-31"},  {"9999-12-31", 1, "10000-01-01"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddDays(c.date, c.n), c.want) << c.date << " " << c.n;
}

// Text that is no date comes back as it was; DayNumber says nothing of it.
TEST(Days, NoDateStaysAsItIs) {
  for (const char* s : {"", "28/02/2024", "2023-02-29", "2026-13-01", "2026-1-01", "2026-01-01T00:00"}) {
    EXPECT_EQ(AddDays(s, 1), s);
    EXPECT_FALSE(DayNumber(s).has_value()) << s;
  }
}

// Day numbers count from 1970-01-01 and step one a day through a leap year.
TEST(Days, DayNumbersAndTheirText) {
  EXPECT_EQ(DayNumber("1970-01-01"), 0);
  EXPECT_EQ(DayNumber("1969-12-31"), -1);
  EXPECT_EQ(DayNumber("2000-03-01").value() - DayNumber("2000-02-28").value(), 2);
  EXPECT_EQ(DayNumber("2100-03-01").value() - DayNumber("2100-02-28").value(), 1);
  const int first = DayNumber("2024-01-01").value();
  std::string d = "2024-01-01";
  for (int k = 0; k < 366; ++k) {
    ASSERT_EQ(DayNumber(d), first + k) << d;
    ASSERT_EQ(DayText(first + k), d);
    d = AddDays(d, 1);
  }
  EXPECT_EQ(d, "2025-01-01");
}

TEST(Days, AddMonthsKeepsTheDayOrTheMonthsLast) {
  EXPECT_EQ(AddMonths("2026-01-31", 1), "2026-02-28");
  EXPECT_EQ(AddMonths("2024-01-31", 1), "2024-02-29");
  EXPECT_EQ(AddMonths("2026-12-15", 1), "2027-01-15");
  EXPECT_EQ(AddMonths("2026-03-10", -3), "2025-12-10");
  EXPECT_EQ(AddMonths("31/01/2026", 1), "31/01/2026");
}

}  // namespace
}  // namespace zlm::core
