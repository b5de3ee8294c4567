#include "billing/billing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace zlm::billing {
namespace {

constexpr Money kMax = std::numeric_limits<Money>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- quantities ----

TEST(Quantity, QtyOK) {
  struct Case {
    double q;
    bool ok;
  } cases[] = {
      {0.001, true},  {1.1, true},  {0.0015, false}, {0, true},        {-2.5, true},
      {0.1 + 0.2, true}, {1e-7, false}, {123456.789, true}, {kNaN, false}, {kInf, false},
      {-kInf, false},
  };
  for (const auto& c : cases) EXPECT_EQ(QtyOK(c.q), c.ok) << c.q;
}

TEST(Quantity, RoundQty) {
  struct Case {
    double q, want;
  } cases[] = {
      {0.0005, 0.001},  {2.0004, 2},      {-0.0005, -0.001}, {0.1 + 0.2, 0.3},
      {2.0015, 2.002},  {-2.0015, -2.002},
      // 1.0005 is stored a hair below the half; it still rounds away.
      {1.0005, 1.001},  {1.00049, 1.0},   {1.0 / 3.0, 0.333}, {0, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(RoundQty(c.q), c.want) << c.q;
  EXPECT_TRUE(std::isnan(RoundQty(kNaN)));
}

TEST(Quantity, Value) {
  struct Case {
    Money price;
    double qty;
    Money want;
  } cases[] = {
      {300, 1.5, 450},
      {3, 1.5, 5},
      {1000, 0.333, 333},
      {-3, 1.5, -5},
      {3, -1.5, -5},
      // Halves that binary products put a hair below: 0.58 × 25 is
      // 14.499999999999998 in double precision, yet 0.145 rounds to 0.15.
      {25, 0.58, 15},
      {45, 0.7, 32},
      {1005, 0.3, 302},
      {1005, 0.1 * 3, 302},
      {10050, 0.3, 3015},
      // A quantity with more decimals is multiplied as it stands.
      {100, 1.0 / 3.0, 33},
      {200, 1.0 / 12.0, 17},
      {kMax, 2, kMax},
      {-kMax, 2, std::numeric_limits<Money>::min()},
      {1, kInf, kMax},
      {5, kNaN, 0},
      {0, kInf, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(c.price, c.qty), c.want) << c.price << " x " << c.qty;
}

// ---- spreading ----

TEST(Spread, MulDiv) {
  EXPECT_EQ(mulDiv(7, 3, 2), 10);
  EXPECT_EQ(mulDiv(1000, 9333, 14000), 666);
  EXPECT_EQ(mulDiv(kMax, kMax, kMax), kMax);
  EXPECT_EQ(mulDiv(kMax, 3, 4), kMax / 4 * 3 + 2);  // exact beyond 64 bits
  EXPECT_EQ(mulDiv(kMax, kMax, 1), kMax);           // saturates
  EXPECT_EQ(mulDiv(5, 0, 3), 0);
}

TEST(Spread, Shares) {
  struct Case {
    std::string name;
    Money amount;
    std::vector<Money> weights, want;
  } cases[] = {
      {"nothing to spread", 0, {1, 2}, {0, 0}},
      {"negative amount", -5, {1}, {0}},
      {"no weights", 5, {}, {}},
      {"all weights zero", 100, {0, 0}, {100, 0}},
      {"exact", 10, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"equal weights: leftover to the first", 10, {3, 3, 3}, {4, 3, 3}},
      {"leftover to the first largest", 10, {1, 3, 3}, {1, 5, 4}},
      {"negative weight takes nothing", 10, {-5, 5, 5}, {0, 5, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(spread(c.amount, c.weights), c.want) << c.name;
}

TEST(Spread, WithinNeverPassesAWeight) {
  struct Case {
    std::string name;
    Money amount;
    std::vector<Money> weights, want;
  } cases[] = {
      // Plain spread would give {2, 0, 0}.
      {"three hundredths", 2, {1, 1, 1}, {1, 1, 0}},
      // Plain spread would give {0, 0, 3}: the rest goes round to the first.
      {"largest last", 3, {1, 1, 2}, {1, 0, 2}},
      {"discount above a line's value", 104, {1, 1, 1, 1, 1, 100}, {1, 1, 1, 1, 0, 100}},
      {"whole bill", 7, {3, 0, 4}, {3, 0, 4}},
      {"ordinary", 1000, {10000, 5000}, {667, 333}},
  };
  for (const auto& c : cases) {
    auto got = spreadWithin(c.amount, c.weights);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// ---- bills ----

struct BillCase {
  std::string name;
  std::vector<Line> lines;
  Money billDisc, charge, extra;
  bool inclusive;
  Money roundTo;
  std::vector<LineResult> want;
  Totals totals;  // Lines left empty; compared field by field
};

void expectLines(const std::vector<LineResult>& got, const std::vector<LineResult>& want,
                 const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(name + " line " + std::to_string(i));
    EXPECT_EQ(got[i].Gross, want[i].Gross);
    EXPECT_EQ(got[i].Disc, want[i].Disc);
    EXPECT_EQ(got[i].BillDisc, want[i].BillDisc);
    EXPECT_EQ(got[i].Charge, want[i].Charge);
    EXPECT_EQ(got[i].Taxable, want[i].Taxable);
    EXPECT_EQ(got[i].Tax, want[i].Tax);
    EXPECT_EQ(got[i].Amount, want[i].Amount);
  }
}

void expectTotals(const Totals& got, const Totals& want, const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(got.Gross, want.Gross);
  EXPECT_EQ(got.LineDisc, want.LineDisc);
  EXPECT_EQ(got.BillDisc, want.BillDisc);
  EXPECT_EQ(got.Charge, want.Charge);
  EXPECT_EQ(got.Extra, want.Extra);
  EXPECT_EQ(got.Taxable, want.Taxable);
  EXPECT_EQ(got.Tax, want.Tax);
  EXPECT_EQ(got.RoundOff, want.RoundOff);
  EXPECT_EQ(got.Total, want.Total);
}

Totals T(Money gross, Money lineDisc, Money billDisc, Money charge, Money extra, Money taxable,
         Money tax, Money roundOff, Money total) {
  Totals t;
  t.Gross = gross;
  t.LineDisc = lineDisc;
  t.BillDisc = billDisc;
  t.Charge = charge;
  t.Extra = extra;
  t.Taxable = taxable;
  t.Tax = tax;
  t.RoundOff = roundOff;
  t.Total = total;
  return t;
}

TEST(Compute, Bills) {
  const BillCase cases[] = {
      {"exclusive with bill discount",
       {{1, 10000, 0, 1800}, {1, 5000, 0, 1800}}, 1000, 0, 0, false, 100,
       {{10000, 0, 667, 0, 9333, 1680, 11013}, {5000, 0, 333, 0, 4667, 840, 5507}},
       T(15000, 0, 1000, 0, 0, 14000, 2520, -20, 16500)},
      {"inclusive",
       {{2, 11800, 0, 1800}}, 0, 0, 0, true, 100,
       {{23600, 0, 0, 0, 20000, 3600, 23600}},
       T(23600, 0, 0, 0, 0, 20000, 3600, 0, 23600)},
      {"inclusive with discount, charge and extra",
       {{1, 10000, 0, 1800}, {1, 5000, 0, 1800}}, 1000, 1000, 500, true, 100,
       {{10000, 0, 667, 667, 8475, 1525, 10000}, {5000, 0, 333, 333, 4237, 763, 5000}},
       T(15000, 0, 1000, 1000, 500, 12712, 2288, 0, 15500)},
      {"all lines worth nothing: the charge goes to the first",
       {{1, 0, 0, 0}, {3, 0, 0, 0}}, 0, 100, 0, false, 1,
       {{0, 0, 0, 100, 100, 0, 100}, {0, 0, 0, 0, 0, 0, 0}},
       T(0, 0, 0, 100, 0, 100, 0, 0, 100)},
      {"line discount above the gross is cut, a negative one is 0",
       {{1, 500, 800, 0}, {1, 500, -50, 0}}, 0, 0, 0, false, 1,
       {{500, 500, 0, 0, 0, 0, 0}, {500, 0, 0, 0, 500, 0, 500}},
       T(1000, 500, 0, 0, 0, 500, 0, 0, 500)},
      {"bill discount above the bill leaves charges, tax and extra",
       {{1, 1000, 0, 1800}}, 5000, 200, 300, false, 1,
       {{1000, 0, 1000, 200, 200, 36, 236}},
       T(1000, 0, 1000, 200, 300, 200, 36, 0, 536)},
      {"negative discount, charge and extra count as 0",
       {{1, 1000, 0, 0}}, -10, -20, -30, false, 1,
       {{1000, 0, 0, 0, 1000, 0, 1000}},
       T(1000, 0, 0, 0, 0, 1000, 0, 0, 1000)},
      {"no lines: the charge is dropped, the extra stays",
       {}, 100, 200, 300, false, 100,
       {},
       T(0, 0, 0, 0, 300, 0, 0, 0, 300)},
      {"round-to 25 rounds 10.12 down",
       {{1, 1012, 0, 0}}, 0, 0, 0, false, 25,
       {{1012, 0, 0, 0, 1012, 0, 1012}},
       T(1012, 0, 0, 0, 0, 1012, 0, -12, 1000)},
      {"round-to 25 rounds 10.13 up",
       {{1, 1013, 0, 0}}, 0, 0, 0, false, 25,
       {{1013, 0, 0, 0, 1013, 0, 1013}},
       T(1013, 0, 0, 0, 0, 1013, 0, 12, 1025)},
      {"round-to 100 rounds 50 up",
       {{1, 1050, 0, 0}}, 0, 0, 0, false, 100,
       {{1050, 0, 0, 0, 1050, 0, 1050}},
       T(1050, 0, 0, 0, 0, 1050, 0, 50, 1100)},
      {"round-to 0 does not round",
       {{1, 1013, 0, 0}}, 0, 0, 0, false, 0,
       {{1013, 0, 0, 0, 1013, 0, 1013}},
       T(1013, 0, 0, 0, 0, 1013, 0, 0, 1013)},
      {"round-to below 0 does not round",
       {{1, 1013, 0, 0}}, 0, 0, 0, false, -5,
       {{1013, 0, 0, 0, 1013, 0, 1013}},
       T(1013, 0, 0, 0, 0, 1013, 0, 0, 1013)},
      {"equal lines: remainders go to the first",
       {{1, 100, 0, 0}, {1, 100, 0, 0}, {1, 100, 0, 0}}, 100, 0, 0, false, 1,
       {{100, 0, 34, 0, 66, 0, 66}, {100, 0, 33, 0, 67, 0, 67}, {100, 0, 33, 0, 67, 0, 67}},
       T(300, 0, 100, 0, 0, 200, 0, 0, 200)},
      {"charge remainder to the first largest value after the discount",
       {{1, 100, 0, 0}, {1, 100, 0, 0}, {1, 100, 0, 0}}, 100, 100, 0, false, 1,
       {{100, 0, 34, 33, 99, 0, 99}, {100, 0, 33, 34, 101, 0, 101}, {100, 0, 33, 33, 100, 0, 100}},
       T(300, 0, 100, 100, 0, 300, 0, 0, 300)},
      {"quantity and line discount",
       {{2.5, 1999, 100, 500}}, 0, 0, 0, false, 1,
       // 2.5 x 19.99 = 49.975 -> 49.98; less 1.00; 5 % of 48.98 = 2.449 -> 2.45
       {{4998, 100, 0, 0, 4898, 245, 5143}},
       T(4998, 100, 0, 0, 0, 4898, 245, 0, 5143)},
      // Mended: the plain spread would leave the first line at -0.01.
      {"bill discount over three hundredths",
       {{1, 1, 0, 1800}, {1, 1, 0, 1800}, {1, 1, 0, 1800}}, 2, 0, 0, false, 1,
       {{1, 0, 1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 1}},
       T(3, 0, 2, 0, 0, 1, 0, 0, 1)},
      {"bill discount above a line's value, charge after it",
       {{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 100, 0, 0}},
       104, 3, 0, true, 1,
       {{1, 0, 1, 0, 0, 0, 0},
        {1, 0, 1, 0, 0, 0, 0},
        {1, 0, 1, 0, 0, 0, 0},
        {1, 0, 1, 0, 0, 0, 0},
        {1, 0, 0, 3, 4, 0, 4},
        {100, 0, 100, 0, 0, 0, 0}},
       T(105, 0, 104, 3, 0, 4, 0, 0, 4)},
      {"negative tax rate counts as none",
       {{1, 10000, 0, -10000}}, 0, 0, 0, true, 1,
       {{10000, 0, 0, 0, 10000, 0, 10000}},
       T(10000, 0, 0, 0, 0, 10000, 0, 0, 10000)},
  };
  for (const auto& c : cases) {
    Totals got = ComputeWith(c.lines, c.billDisc, c.charge, c.extra, c.inclusive, c.roundTo);
    expectLines(got.Lines, c.want, c.name);
    expectTotals(got, c.totals, c.name);
  }
}

TEST(Compute, IsComputeWithNothingExtra) {
  std::vector<Line> lines = {{1.5, 3333, 10, 1200}, {0.25, 80000, 0, 2800}};
  for (bool inclusive : {false, true}) {
    Totals a = Compute(lines, inclusive, 100);
    Totals b = ComputeWith(lines, 0, 0, 0, inclusive, 100);
    expectTotals(a, b, inclusive ? "inclusive" : "exclusive");
    expectLines(a.Lines, b.Lines, "lines");
  }
}

TEST(ReverseCharge, AmountsBecomeTaxable) {
  // Exclusive bill: 140.00 taxable + 25.20 tax; the buyer pays the tax.
  Totals t = ComputeWith({{1, 10000, 0, 1800}, {1, 5000, 0, 1800}}, 1000, 0, 0, false, 100);
  Totals& same = ReverseCharge(t, 100);
  EXPECT_EQ(&same, &t);
  EXPECT_EQ(t.Lines[0].Amount, 9333);
  EXPECT_EQ(t.Lines[1].Amount, 4667);
  expectTotals(t, T(15000, 0, 1000, 0, 0, 14000, 2520, 0, 14000), "exclusive");

  // Inclusive with an extra, rounded again: 84.75 + 42.37 + 5.00 = 132.12.
  Totals u = ComputeWith({{1, 10000, 0, 1800}, {1, 5000, 0, 1800}}, 1000, 1000, 500, true, 100);
  ReverseCharge(u, 100);
  EXPECT_EQ(u.Lines[0].Amount, 8475);
  EXPECT_EQ(u.Lines[1].Amount, 4237);
  expectTotals(u, T(15000, 0, 1000, 1000, 500, 12712, 2288, -12, 13200), "inclusive");
}

// Whatever the bill, the figures agree with each other: shares add up, no
// line's bill discount passes its net value, no value goes below zero, and
// the total is a multiple of the round-to unit.
TEST(Compute, InvariantsOnRandomBills) {
  std::mt19937_64 rng(12345);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  const Money roundTos[] = {1, 5, 10, 25, 50, 100};
  for (int iter = 0; iter < 3000; ++iter) {
    // One bill in four has only lines of a few hundredths, where the
    // leftovers of the spreads matter most.
    const bool tiny = pick(0, 3) == 0;
    std::vector<Line> lines(pick(0, 12));
    for (auto& l : lines) {
      l.Qty = tiny ? 1 : static_cast<double>(pick(0, 5000)) / 1000.0;
      l.Price = tiny ? pick(0, 3) : pick(0, 200000);
      l.Disc = tiny ? 0 : pick(-100, 2000);
      l.TaxBP = static_cast<int>(pick(0, 4) * 600);
    }
    Money billDisc = tiny ? pick(0, 30) : pick(-100, 100000);
    Money charge = pick(-50, 5000), extra = pick(-50, 5000);
    bool inclusive = pick(0, 1) == 1;
    Money roundTo = roundTos[pick(0, 5)];
    Totals t = ComputeWith(lines, billDisc, charge, extra, inclusive, roundTo);
    SCOPED_TRACE("bill " + std::to_string(iter));

    Money gross = 0, disc = 0, bd = 0, ch = 0, taxable = 0, tax = 0, amounts = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const LineResult& r = t.Lines[i];
      EXPECT_EQ(r.Gross, Value(lines[i].Price, lines[i].Qty));
      EXPECT_GE(r.Disc, 0);
      EXPECT_LE(r.Disc, r.Gross);
      EXPECT_GE(r.BillDisc, 0);
      EXPECT_LE(r.BillDisc, r.Gross - r.Disc);
      EXPECT_GE(r.Taxable, 0);
      EXPECT_GE(r.Tax, 0);
      Money v = r.Gross - r.Disc - r.BillDisc + r.Charge;
      if (inclusive) {
        EXPECT_EQ(r.Amount, v);
        EXPECT_EQ(r.Taxable + r.Tax, v);
      } else {
        EXPECT_EQ(r.Taxable, v);
        EXPECT_EQ(r.Amount, v + r.Tax);
      }
      gross += r.Gross;
      disc += r.Disc;
      bd += r.BillDisc;
      ch += r.Charge;
      taxable += r.Taxable;
      tax += r.Tax;
      amounts += r.Amount;
    }
    EXPECT_EQ(t.Gross, gross);
    EXPECT_EQ(t.LineDisc, disc);
    EXPECT_EQ(t.BillDisc, bd);
    EXPECT_EQ(t.Charge, lines.empty() ? 0 : std::max<Money>(charge, 0));
    EXPECT_EQ(ch, t.Charge);
    EXPECT_EQ(t.Taxable, taxable);
    EXPECT_EQ(t.Tax, tax);
    EXPECT_EQ(t.Total - t.RoundOff, t.Extra + amounts);
    EXPECT_EQ(t.Total % roundTo, 0);
    EXPECT_LT(2 * t.RoundOff, roundTo + 1);
    EXPECT_GE(2 * t.RoundOff, -roundTo);
  }
}

TEST(Compute, HugeFiguresNeitherOverflowNorFail) {
  std::vector<Line> lines = {{1e6, kMax / 2, 0, 1800}, {1e6, kMax / 2, 0, 1800}, {1, 100, 0, 0}};
  Totals t = ComputeWith(lines, kMax, kMax, kMax, false, 100);
  EXPECT_EQ(t.Lines[0].Gross, kMax);
  EXPECT_EQ(t.Gross, kMax);
  EXPECT_EQ(t.Total % 100, 0);
  EXPECT_GT(t.Total, 0);
  Totals u = ComputeWith(lines, 0, 0, 0, true, 7);
  EXPECT_EQ(u.Total % 7, 0);
  EXPECT_GE(u.Lines[0].Tax, 0);
}

}  // namespace
}  // namespace zlm::billing
