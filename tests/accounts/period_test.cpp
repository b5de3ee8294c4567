// A report's period as the user picked it: the end defaults to today, both
// dates must be real days, the start may be left open.
#include "accounts/period.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_time.h"
#include "support/invalid.h"

namespace zlm::accounts {
namespace {

TEST(SettlePeriod, DefaultsTheEndAndRefusesBadDates) {
  // Noon UTC: the same calendar day in every time zone a shop works in.
  testing::FakeTime time(core::Time(std::chrono::seconds(1778500800)));  // 2026-05-11
  struct Case {
    const char *from, *to;
    const char* error;  // "" when the period is settled
    const char *wantFrom, *wantTo;
  };
  const Case cases[] = {
      {"", "", "", "", "2026-05-11"},
      {"2026-05-01", "", "", "2026-05-01", "2026-05-11"},
      {"2026-05-11", "2026-05-11", "", "2026-05-11", "2026-05-11"},
      {"", "2025-01-31", "", "", "2025-01-31"},
      {"2026-05-12", "", "The start date is after the end date", "", ""},
      {"2025-02-01", "2025-01-31", "The start date is after the end date", "", ""},
      {"2025-13-01", "", "Report date is not valid", "", ""},
      {"", "2025-02-30", "Report date is not valid", "", ""},
      {"1-1-2025", "2025-02-01", "Report date is not valid", "", ""},
      {"2025-01-01", "today", "Report date is not valid", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
    if (*c.error) {
      EXPECT_EQ(testing::invalidMessage([&] { SettlePeriod(c.from, c.to); }), c.error);
      continue;
    }
    const Period p = SettlePeriod(c.from, c.to);
    EXPECT_EQ(p.From, c.wantFrom);
    EXPECT_EQ(p.To, c.wantTo);
  }
}

}  // namespace
}  // namespace zlm::accounts
