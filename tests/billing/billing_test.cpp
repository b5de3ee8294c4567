#include "billing/billing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>

namespace zlm::billing {
namespace {

constexpr Money kMax = std::numeric_limits<Money>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The table cases live in cases.json, which the web application's tests of
// its own copy of this arithmetic read as well; cases that JSON cannot carry
// (NaN, infinities, the int64 edges) stay here.
const nlohmann::json& cases() {
  static const nlohmann::json doc = [] {
    std::ifstream in(std::string(ZLM_SOURCE_DIR) + "/tests/billing/cases.json");
    return nlohmann::json::parse(in);
  }();
  return doc;
}

// ---- quantities ----

TEST(Quantity, QtyOK) {
  ASSERT_FALSE(cases()["qtyOK"].empty());
  for (const auto& c : cases()["qtyOK"]) EXPECT_EQ(QtyOK(c[0].get<double>()), c[1].get<bool>()) << c[0];
  for (double q : {kNaN, kInf, -kInf}) EXPECT_FALSE(QtyOK(q)) << q;
}

TEST(Quantity, RoundQty) {
  ASSERT_FALSE(cases()["roundQty"].empty());
  for (const auto& c : cases()["roundQty"])
    EXPECT_DOUBLE_EQ(RoundQty(c[0].get<double>()), c[1].get<double>()) << c[0];
  EXPECT_TRUE(std::isnan(RoundQty(kNaN)));
}

TEST(Quantity, Value) {
  ASSERT_FALSE(cases()["value"].empty());
  for (const auto& c : cases()["value"])
    EXPECT_EQ(Value(c[0].get<Money>(), c[1].get<double>()), c[2].get<Money>()) << c[0] << " x " << c[1];
  struct Case {
    Money price;
    double qty;
    Money want;
  } edges[] = {
      {kMax, 2, kMax}, {-kMax, 2, std::numeric_limits<Money>::min()}, {1, kInf, kMax}, {5, kNaN, 0}, {0, kInf, 0},
  };
  for (const auto& c : edges) EXPECT_EQ(Value(c.price, c.qty), c.want) << c.price << " x " << c.qty;
}

// 6.81 x 94.50 is 643.545 exactly, so it rounds half away from zero to 643.55.
// Worked as doubles the product lands just below the half (643.5449...) and
// would give 643.54; the value is worked from exact thousandths instead.
TEST(Quantity, SixPointEightOneAtNinetyFourFiftyIs643Point55) {
  EXPECT_LT(6.81 * 9450.0, 64354.5);  // the double product falls short of the half
  EXPECT_EQ(Value(9450, 6.81), 64355);
  EXPECT_EQ(Value(-9450, 6.81), -64355);
  const Totals t = ComputeWith({{6.81, 9450, 0, 0}}, 0, 0, 0, false, 1);
  EXPECT_EQ(t.Lines.at(0).Gross, 64355);
  EXPECT_EQ(t.Total, 64355);
}

// ---- spreading ----

TEST(Spread, MulDiv) {
  for (const auto& c : cases()["mulDiv"])
    EXPECT_EQ(MulDiv(c[0].get<int64_t>(), c[1].get<int64_t>(), c[2].get<int64_t>()), c[3].get<int64_t>()) << c;
  EXPECT_EQ(MulDiv(kMax, kMax, kMax), kMax);
  EXPECT_EQ(MulDiv(kMax, 3, 4), kMax / 4 * 3 + 2);  // exact beyond 64 bits
  EXPECT_EQ(MulDiv(kMax, kMax, 1), kMax);           // saturates
}

TEST(Spread, Shares) {
  ASSERT_FALSE(cases()["spread"].empty());
  for (const auto& c : cases()["spread"])
    EXPECT_EQ(Spread(c["amount"].get<Money>(), c["weights"].get<std::vector<Money>>()),
              c["want"].get<std::vector<Money>>())
        << c["name"];
}

TEST(Spread, WithinNeverPassesAWeight) {
  ASSERT_FALSE(cases()["spreadWithin"].empty());
  for (const auto& c : cases()["spreadWithin"])
    EXPECT_EQ(SpreadWithin(c["amount"].get<Money>(), c["weights"].get<std::vector<Money>>()),
              c["want"].get<std::vector<Money>>())
        << c["name"];
}

// ---- bills ----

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

// [gross, lineDisc, billDisc, charge, extra, taxable, tax, roundOff, total]
Totals totalsOf(const nlohmann::json& a) {
  Totals t;
  t.Gross = a[0];
  t.LineDisc = a[1];
  t.BillDisc = a[2];
  t.Charge = a[3];
  t.Extra = a[4];
  t.Taxable = a[5];
  t.Tax = a[6];
  t.RoundOff = a[7];
  t.Total = a[8];
  return t;
}

// [qty, price, disc, taxBp]
std::vector<Line> linesOf(const nlohmann::json& a) {
  std::vector<Line> lines;
  for (const auto& l : a) lines.push_back({l[0].get<double>(), l[1].get<Money>(), l[2].get<Money>(), l[3].get<int>()});
  return lines;
}

// [gross, disc, billDisc, charge, taxable, tax, amount]
std::vector<LineResult> resultsOf(const nlohmann::json& a) {
  std::vector<LineResult> rs;
  for (const auto& r : a) rs.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6]});
  return rs;
}

Totals computeCase(const nlohmann::json& c) {
  return ComputeWith(linesOf(c["lines"]), c["billDisc"], c["charge"], c["extra"], c["inclusive"], c["roundTo"]);
}

TEST(Compute, Bills) {
  ASSERT_FALSE(cases()["bills"].empty());
  for (const auto& c : cases()["bills"]) {
    const std::string name = c["name"];
    Totals got = computeCase(c);
    expectLines(got.Lines, resultsOf(c["want"]), name);
    expectTotals(got, totalsOf(c["totals"]), name);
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
  ASSERT_FALSE(cases()["reverseCharge"].empty());
  for (const auto& c : cases()["reverseCharge"]) {
    const auto& bill = cases()["bills"][c["bill"].get<size_t>()];
    Totals t = computeCase(bill);
    Totals& same = ReverseCharge(t, bill["roundTo"]);
    EXPECT_EQ(&same, &t);
    const auto amounts = c["amounts"].get<std::vector<Money>>();
    ASSERT_EQ(t.Lines.size(), amounts.size());
    for (size_t i = 0; i < amounts.size(); ++i) EXPECT_EQ(t.Lines[i].Amount, amounts[i]) << c["name"];
    expectTotals(t, totalsOf(c["totals"]), c["name"]);
  }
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
