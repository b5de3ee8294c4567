// The reorder figures, the sales forecast and the day count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "profit/insights.h"
#include "profit_shop.h"

namespace zlm::profit {
namespace {

// The count is signed and leaves out the first day: from 16 December to 15 March is 15 + 31 + 28 +
// 15 = 89. February 2024 has 29 days, hence 2 against 1 in 2023. A month without its leading zero,
// an empty date or 30 February gives 0 rather than an error.
TEST(Insights, DaysBetweenAndYearBefore) {
  struct Case {
    const char *a, *b;
    int want;
  };
  for (const Case& c : {Case{"2024-12-16", "2025-03-15", 89}, Case{"2025-03-15", "2024-12-16", -89},
                        Case{"2024-02-28", "2024-03-01", 2}, Case{"2023-02-28", "2023-03-01", 1},
                        Case{"2025-01-01", "2025-01-01", 0}, Case{"2025-1-01", "2025-01-09", 0},
                        Case{"", "2025-01-09", 0}, Case{"2025-02-30", "2025-03-01", 0}})
    EXPECT_EQ(DaysBetween(c.a, c.b), c.want) << c.a << " " << c.b;
  EXPECT_EQ(AddDaysISO("2025-03-15", -89), "2024-12-16");
  EXPECT_EQ(AddDaysISO("2024-12-31", 1), "2025-01-01");
  // Text that is no date comes back unchanged.
  EXPECT_EQ(AddDaysISO("no date", 3), "no date");
  // 2023 has no 29 February, so the day rolls on to 1 March, not back to the 28th.
  EXPECT_EQ(YearBefore("2024-02-29"), "2023-03-01");
  EXPECT_EQ(YearBefore("2025-03-15"), "2024-03-15");
}

TEST(Insights, ReorderFigures) {
  struct Case {
    const char* what;
    double q30, q90, stock;
    int64_t lastRate, cost;
    double perDay;
    int cover;
    double order;
    int64_t rate;
  };
  // The orders fit 45 days of sales less the stock: 2 × 45 − 10 = 80, and cover is 10 / 2 = 5
  // days. Stock below zero counts as none, so the order is 90, not 93. A slow item still gets a
  // whole piece. Without sales the cover is 9999 and nothing is ordered. A last purchase rate of 0
  // gives way to the item's cost.
  const Case cases[] = {
      {"two a day, ten in stock", 60, 180, 10, 250, 90, 2, 5, 80, 250},
      {"a slow item out of stock", 0, 2, 0, 250, 90, 0.01, 0, 1, 250},
      {"stock below zero", 60, 180, -3, 250, 90, 2, 0, 90, 250},
      {"no sales", 0, 0, 7, 250, 90, 0, 9999, 0, 250},
      {"a last purchase price of 0", 60, 180, 10, 0, 90, 2, 5, 80, 90},
  };
  for (const Case& c : cases) {
    const ReorderItem r = ReorderOf({"i", "Item", "PCS", c.q30, c.q90, c.stock, c.lastRate, c.cost}, "Supplier");
    EXPECT_DOUBLE_EQ(r.PerDay, c.perDay) << c.what;
    EXPECT_EQ(r.Cover, c.cover) << c.what;
    EXPECT_DOUBLE_EQ(r.Order, c.order) << c.what;
    EXPECT_EQ(r.Rate, c.rate) << c.what;
    EXPECT_EQ(r.Value, static_cast<int64_t>(c.order) * c.rate) << c.what;
    EXPECT_DOUBLE_EQ(r.Stock, c.stock) << c.what;
    EXPECT_DOUBLE_EQ(r.Sold30, c.q30) << c.what;
    EXPECT_EQ(r.Supplier, "Supplier");
  }
  // The whole text is compared, so the key names, their order and the number forms (10.0 for a
  // quantity, 5 for a count) are all fixed here.
  const core::Json j = ReorderJson(ReorderOf({"i", "Item", "PCS", 60, 180, 10, 250, 90}, "S"));
  EXPECT_EQ(j.dump(), R"({"id":"i","name":"Item","unit":"PCS","stock":10.0,"perDay":2.0,"cover":5,"order":80.0,)"
                      R"("rate":250,"value":20000,"supplier":"S","sold30":60.0})");
}

// Daily net sales over the 90 days ending today.
ForecastInput daily(const std::string& today, int days, const std::function<int64_t(int)>& net) {
  ForecastInput in;
  in.Today = today;
  // Index 0 is the oldest day and days − 1 is today: with 90 days, i = 0 falls 89 days back.
  for (int i = 0; i < days; ++i) in.Daily[AddDaysISO(today, -(days - 1) + i)] = net(i);
  in.FirstBill = AddDaysISO(today, -(days - 1));
  return in;
}

TEST(Forecast, SteadySalesShortHistoriesAndSeason) {
  const std::string today = "2025-03-15";
  // Level sales leave the weekly sums without spread, so the band sits at its least width of 8
  // percent: 30000 × 0.92 = 27600 and 30000 × 1.08 = 32400.
  Forecast f = ForecastFrom(daily(today, 90, [](int) { return 1000; }));
  EXPECT_EQ(f.Days, 90);
  EXPECT_EQ(f.Last, 30000);
  EXPECT_EQ(f.TrendPct, 0);
  EXPECT_EQ(f.Next, 30000);
  EXPECT_EQ(f.Low, 27600);
  EXPECT_EQ(f.High, 32400);
  EXPECT_FALSE(f.Season);

  // Under 30 days of history the band is at least 30 percent: 15000 × 0.7 = 10500 and 15000 × 1.3
  // = 19500.
  f = ForecastFrom(daily(today, 10, [](int) { return 500; }));
  EXPECT_EQ(f.Days, 10);
  EXPECT_EQ(f.Next, 15000);
  EXPECT_EQ(f.Low, 10500);
  EXPECT_EQ(f.High, 19500);

  // Six days are fewer than a week: the days are still counted, but no forecast is made.
  f = ForecastFrom(daily(today, 6, [](int) { return 500; }));
  EXPECT_EQ(f.Days, 6);
  EXPECT_EQ(f.Next, 0);
  EXPECT_EQ(f.Low, 0);

  EXPECT_EQ(ForecastJson(ForecastFrom({today, "", {}, 0, 0})).dump(),
            R"({"next":0,"low":0,"high":0,"last":0,"days":0,"trendPct":0,"seasonPct":0,"season":false})");

  struct Season {
    int64_t before, after;
    int pct;
  };
  // The percentage is the change from before to after, held between −40 and 60: 30000 against
  // 10000 would be 200 and is cut to 60, and 2000 against 10000 would be −80 and stops at −40.
  for (const Season& s : {Season{10000, 15000, 50}, Season{10000, 30000, 60}, Season{10000, 2000, -40}}) {
    ForecastInput in = daily(today, 90, [](int) { return 1000; });
    // daily() sets the first bill only 89 days back, so it has to be moved to before last year's
    // days for the season to count.
    in.FirstBill = "2023-01-01";
    in.Before = s.before;
    in.After = s.after;
    f = ForecastFrom(in);
    EXPECT_TRUE(f.Season);
    EXPECT_EQ(f.SeasonPct, s.pct);
    EXPECT_EQ(f.Next, std::llround(30000 * (1 + s.pct / 100.0)));
    in.FirstBill = "2024-02-20";  // bills begin inside last year's 30 days
    EXPECT_FALSE(ForecastFrom(in).Season);
  }

  // By the sums in the next test, the rising sales have a mean of 2475 and would reach 2475 + 50 ×
  // 45 = 4725, beyond 1.4 times the mean. The falling ones have a mean of 2230 and would drop to
  // 2230 − 60 × 45 = −470. Both therefore meet the limit of 40 percent.
  f = ForecastFrom(daily(today, 60, [](int i) { return 1000 + 50 * i; }));
  EXPECT_GT(f.TrendPct, 0);
  EXPECT_LE(f.TrendPct, 40);
  f = ForecastFrom(daily(today, 60, [](int i) { return 4000 - 60 * i; }));
  EXPECT_LT(f.TrendPct, 0);
  EXPECT_GE(f.TrendPct, -40);
}

// The same figures by the textbook sums: slope = (nΣix − ΣiΣx) / (nΣi² − (Σi)²)
// and the band from the weekly sums' variance as E[w²] − E[w]².
TEST(Forecast, MatchesTheTextbookSumsOverRandomSales) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // The range takes in histories on both sides of the limits used below: 14 days for a slope,
    // three full weeks for a measured band and 30 days for the wider one.
    const int days = std::uniform_int_distribution<int>(7, 90)(rng);
    std::vector<int64_t> x(static_cast<std::size_t>(days));
    for (auto& v : x)
      v = std::uniform_int_distribution<int>(0, 5)(rng) == 0 ? 0 : std::uniform_int_distribution<int>(100, 9000)(rng);
    const ForecastInput in = daily("2025-06-30", days, [&](int i) { return x[static_cast<std::size_t>(i)]; });
    const Forecast f = ForecastFrom(in);
    const double n = days;
    double si = 0, sx = 0, six = 0, sii = 0, last = 0;
    for (int i = 0; i < days; ++i) {
      const double v = static_cast<double>(x[static_cast<std::size_t>(i)]);
      si += i, sx += v, six += i * v, sii += static_cast<double>(i) * i;
      if (i >= days - 30) last += v;
    }
    const double mean = sx / n;
    const double slope = days >= 14 ? (n * six - si * sx) / (n * sii - si * si) : 0;
    // The line passes through the mean at day (n − 1) / 2. The next 30 days are centred on day n +
    // 14.5, which is (n − 1) / 2 + 15.5 further on: 60 days for n = 90.
    const double level = std::clamp(mean + slope * ((n - 1) / 2 + 15.5), 0.6 * mean, 1.4 * mean);
    double h = 0.15;
    const int k = days / 7;
    if (k >= 3) {
      double sw = 0, sww = 0;
      // Weeks are counted back from the last day, and the oldest days that fill no week are left
      // out: 90 days give 12 weeks and drop the first 6 days.
      for (int w = 0; w < k; ++w) {
        double s = 0;
        for (int i = days - 7 * (w + 1); i < days - 7 * w; ++i) s += static_cast<double>(x[static_cast<std::size_t>(i)]);
        sw += s, sww += s * s;
      }
      const double m = sw / k;
      // Rounding can bring the variance of nearly equal weeks just below zero, and its root would
      // then be no number.
      const double sd = std::sqrt(std::max(0.0, sww / k - m * m));
      // A sum over 30 / 7 weeks varies less, in proportion, than a single week does, by the root
      // of that count: a weekly spread of 0.40 becomes about 0.19.
      if (m > 0) h = std::clamp(sd / m / std::sqrt(30.0 / 7), 0.08, 0.4);
    }
    if (days < 30) h = std::max(h, 0.3);
    const double g = std::max(30 * level, 0.0);
    ASSERT_EQ(f.Days, days);
    EXPECT_EQ(f.Last, std::llround(last)) << round;
    // The two ways of summing may round differently, so these may be off by one; the last 30 days
    // are a sum of whole numbers and must match exactly.
    EXPECT_NEAR(static_cast<double>(f.Next), g, 1.0) << round;
    EXPECT_NEAR(static_cast<double>(f.Low), (1 - h) * g, 1.0) << round;
    EXPECT_NEAR(static_cast<double>(f.High), (1 + h) * g, 1.0) << round;
  }
}

TEST(Forecast, ReadsNetSalesOfStandingBills) {
  testing::Shop s;
  int no = 0;
  // Bills are written without lines and with a taxable value of 0, so the expected figures can
  // come only from their totals.
  auto bill = [&](const std::string& vtype, const std::string& date, int64_t total, const std::string& cancelled) {
    zlm::testing::writeOn(s.st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
          " tax, round_off, total, paid, due, created_at, vtype, cancelled) VALUES (?, 'F', ?, ?, 'retail',"
          " 'exclusive', 0, 0, 0, 0, 0, 0, ?, 0, 0, 'x', ?, ?)",
          "f" + std::to_string(++no), no, date, total, vtype, cancelled);
    });
  };
  const std::string today = "2025-03-15";
  // Together with the returns below, each day nets 1200 − 200 = 1000, which makes 30000 over 30
  // days.
  for (int i = 0; i < 90; ++i) bill("sale", AddDaysISO(today, -i), 1200, "");
  for (int i = 0; i < 90; ++i) bill("sale_return", AddDaysISO(today, -i), 200, "");
  bill("sale", today, 99999, "2025-03-15 10:00");  // cancelled
  bill("purchase", today, 77777, "");
  bill("sale", "2024-03-10", 5000, "");  // last year, before the same day
  bill("sale", "2024-03-20", 7500, "");  // and after it
  const Forecast f = zlm::testing::readOn(s.st, [&](sqlite::Conn& c) { return ForecastOf(c, today, "2024-01-01"); });
  // The bills reach back to March 2024, but the count stops at 90 days.
  EXPECT_EQ(f.Days, 90);
  EXPECT_EQ(f.Last, 30000);
  EXPECT_TRUE(f.Season);
  // Last year's sales went from 5000 to 7500, up 50 percent, which lifts 30000 to 45000.
  EXPECT_EQ(f.SeasonPct, 50);
  EXPECT_EQ(f.Next, 45000);
}

}  // namespace
}  // namespace zlm::profit
