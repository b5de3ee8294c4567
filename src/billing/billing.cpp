#include "billing/billing.h"

#include <cmath>
#include <limits>

namespace zlm::billing {

namespace {

using i128 = __int128;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t clamp64(i128 v) {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<int64_t>(v);
}

// a + b, held at the int64 range instead of wrapping.
int64_t add(int64_t a, int64_t b) { return clamp64(static_cast<i128>(a) + b); }

// n / d rounded toward minus infinity; d > 0.
i128 floorDiv(i128 n, i128 d) {
  i128 q = n / d;
  if (n % d != 0 && n < 0) --q;
  return q;
}

// n / d rounded half away from zero; d > 0.
i128 roundDiv(i128 n, i128 d) {
  i128 q = n / d;
  i128 r = n % d;
  if (r < 0) r = -r;
  if (2 * r >= d) q += n < 0 ? -1 : 1;
  return q;
}

// The whole number of thousandths in q when q has at most three decimals and
// fits; false otherwise.
bool thousandths(Quantity q, int64_t& out) {
  if (!QtyOK(q)) return false;
  double p = std::round(q * 1000.0);
  if (!(std::fabs(p) < 9.0e18)) return false;
  out = static_cast<int64_t>(p);
  return true;
}

// The double d as a whole Money value, held at the int64 range; NaN is 0.
Money fromDouble(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return kMax;
  if (d <= -9223372036854775808.0) return kMin;
  return static_cast<Money>(d);
}

// The largest multiple of r (r >= 1) not above u + floor(r / 2): u rounded to
// the nearest multiple, halves up.
Money roundTotal(Money u, Money r) {
  i128 q = floorDiv(static_cast<i128>(u) + r / 2, r);
  i128 total = q * r;
  while (total > kMax) total -= r;
  while (total < kMin) total += r;
  return static_cast<Money>(total);
}

void settle(Totals& t, Money unrounded, Money roundTo) {
  Money r = roundTo < 1 ? 1 : roundTo;
  t.Total = roundTotal(unrounded, r);
  t.RoundOff = clamp64(static_cast<i128>(t.Total) - unrounded);
}

}  // namespace

bool QtyOK(Quantity q) {
  if (!std::isfinite(q)) return false;
  double p = q * 1000.0;
  return std::fabs(p - std::round(p)) < 0.000001;
}

Quantity RoundQty(Quantity q) {
  if (!std::isfinite(q)) return q;
  double p = q * 1000.0;
  double whole = std::trunc(p);
  double frac = std::fabs(p - whole);
  double r = std::round(p);
  // A decimal half whose binary form fell a few units of the last place short
  // of .5 still goes away from zero. The slack covers the error of storing q
  // and of the multiplication, far below any meaningful fraction.
  double slack = std::fabs(p) * 1e-15 + 1e-12;
  if (frac < 0.5 && 0.5 - frac <= slack) r = whole + (p < 0 ? -1.0 : 1.0);
  return r / 1000.0;
}

Money Value(Money price, Quantity qty) {
  int64_t milli = 0;
  if (thousandths(qty, milli)) {
    return clamp64(roundDiv(static_cast<i128>(price) * milli, 1000));
  }
  return fromDouble(std::round(static_cast<double>(price) * qty));
}

int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  if (a <= 0 || b <= 0 || c <= 0) return 0;
  unsigned __int128 q = static_cast<unsigned __int128>(a) * static_cast<unsigned __int128>(b) /
                        static_cast<unsigned __int128>(c);
  return q > static_cast<unsigned __int128>(kMax) ? kMax : static_cast<int64_t>(q);
}

std::vector<Money> Spread(Money amount, const std::vector<Money>& weights) {
  std::vector<Money> shares(weights.size(), 0);
  if (amount <= 0 || weights.empty()) return shares;
  // A negative weight takes no share and adds nothing to the sum. The sum is
  // kept in 128 bits, so every share stays at most amount × w / sum.
  unsigned __int128 sum = 0;
  size_t largest = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    Money w = weights[i] > 0 ? weights[i] : 0;
    sum += static_cast<unsigned __int128>(w);
    Money best = weights[largest] > 0 ? weights[largest] : 0;
    if (w > best) largest = i;
  }
  if (sum < 1) {
    shares[0] = amount;
    return shares;
  }
  Money given = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    if (weights[i] <= 0) continue;
    shares[i] = static_cast<Money>(static_cast<unsigned __int128>(amount) *
                                   static_cast<unsigned __int128>(weights[i]) / sum);
    given += shares[i];
  }
  shares[largest] += amount - given;
  return shares;
}

std::vector<Money> SpreadWithin(Money amount, const std::vector<Money>& weights) {
  std::vector<Money> shares = Spread(amount, weights);
  const size_t n = shares.size();
  auto cap = [&](size_t i) { return weights[i] > 0 ? weights[i] : Money{0}; };
  size_t start = n;
  for (size_t i = 0; i < n; ++i) {
    if (shares[i] > cap(i)) {
      start = i;
      break;
    }
  }
  if (start == n) return shares;
  Money carry = 0;
  for (size_t j = 0; j < n; ++j) {
    size_t i = (start + j) % n;
    shares[i] += carry;
    carry = 0;
    if (shares[i] > cap(i)) {
      carry = shares[i] - cap(i);
      shares[i] = cap(i);
    }
  }
  // Only an amount above the sum of the weights leaves something over; it
  // stays where it started, so the shares still add up to the amount.
  shares[start] += carry;
  return shares;
}

Totals ComputeWith(const std::vector<Line>& lines, Money billDisc, Money charge, Money extra,
                   bool inclusive, Money roundTo) {
  Totals t;
  const size_t n = lines.size();
  t.Lines.resize(n);

  // 1. Gross and line discount; the net value of each line.
  std::vector<Money> value(n);
  Money netSum = 0;
  for (size_t i = 0; i < n; ++i) {
    LineResult& r = t.Lines[i];
    r.Gross = Value(lines[i].Price, lines[i].Qty);
    Money d = lines[i].Disc < 0 ? 0 : lines[i].Disc;
    if (d > r.Gross) d = r.Gross;
    r.Disc = d;
    value[i] = r.Gross - d;  // 0 <= d <= gross, or d == gross when gross < 0
    t.Gross = add(t.Gross, r.Gross);
    t.LineDisc = add(t.LineDisc, d);
    netSum = add(netSum, value[i]);
  }

  // 2-3. The bill discount, at most the bill, spread by net value; no line
  // gives more than its own value.
  Money bd = billDisc < 0 ? 0 : billDisc;
  if (bd > netSum) bd = netSum;
  t.BillDisc = bd;
  if (bd > 0) {
    std::vector<Money> shares = SpreadWithin(bd, value);
    for (size_t i = 0; i < n; ++i) {
      t.Lines[i].BillDisc = shares[i];
      value[i] -= shares[i];
    }
  }

  // 4. Charges, spread by the value after the bill discount.
  if (n > 0) {
    Money ch = charge < 0 ? 0 : charge;
    t.Charge = ch;
    std::vector<Money> shares = Spread(ch, value);
    for (size_t i = 0; i < n; ++i) {
      t.Lines[i].Charge = shares[i];
      value[i] = add(value[i], shares[i]);
    }
  }

  // 5. The untaxed extra.
  t.Extra = extra < 0 ? 0 : extra;

  // 6. Tax of each line.
  Money unrounded = t.Extra;
  for (size_t i = 0; i < n; ++i) {
    LineResult& r = t.Lines[i];
    const i128 v = value[i];
    const i128 rate = lines[i].TaxBP < 0 ? 0 : lines[i].TaxBP;
    if (inclusive) {
      const i128 base = 10000 + rate;
      r.Taxable = clamp64(floorDiv(v * 10000 + base / 2, base));
      r.Tax = clamp64(v - r.Taxable);
      r.Amount = value[i];
    } else {
      r.Taxable = value[i];
      r.Tax = clamp64(floorDiv(rate * v + 5000, 10000));
      r.Amount = add(value[i], r.Tax);
    }
    t.Taxable = add(t.Taxable, r.Taxable);
    t.Tax = add(t.Tax, r.Tax);
    unrounded = add(unrounded, r.Amount);
  }

  // 7. Round the total.
  settle(t, unrounded, roundTo);
  return t;
}

Totals Compute(const std::vector<Line>& lines, bool inclusive, Money roundTo) {
  return ComputeWith(lines, 0, 0, 0, inclusive, roundTo);
}

Totals& ReverseCharge(Totals& t, Money roundTo) {
  Money unrounded = t.Extra;
  for (LineResult& r : t.Lines) {
    r.Amount = r.Taxable;
    unrounded = add(unrounded, r.Taxable);
  }
  settle(t, unrounded, roundTo);
  return t;
}

}  // namespace zlm::billing
