#pragma once
// The money of a bill: each line's gross value and discount, the bill
// discount and bill charges spread over the lines, the tax of each line with
// prices that include or exclude tax, untaxed extras, and the rounding of the
// total to the company's round-to unit. Also the quantity rules the whole
// system uses and the value of a quantity at a price.
//
// Every function is pure: no state, no storage, safe from any thread. Money
// is exact integer arithmetic throughout; a result never overflows (sums
// saturate at the int64 range instead) and nothing here throws.
#include <cstdint>
#include <vector>

namespace zlm::billing {

// Hundredths of the currency unit.
using Money = int64_t;
// A quantity with at most three decimals.
using Quantity = double;

// One bill line as the arithmetic takes it.
struct Line {
  Quantity Qty = 0;  // in the unit the price is for (loose units already converted)
  Money Price = 0;   // one unit, with or without tax as the price mode says
  Money Disc = 0;    // the line's own discount, as an amount
  int TaxBP = 0;     // tax rate in basis points; 0 when the bill carries no tax
};

// The result for one line, in the order of the lines given.
struct LineResult {
  Money Gross = 0;     // Value of price and quantity
  Money Disc = 0;      // the line discount actually applied
  Money BillDisc = 0;  // the line's share of the bill discount
  Money Charge = 0;    // the line's share of the bill charges
  Money Taxable = 0;
  Money Tax = 0;
  Money Amount = 0;  // what the line adds to the bill total
};

// The result for the whole bill.
struct Totals {
  Money Gross = 0;     // sum of the lines' gross values
  Money LineDisc = 0;  // sum of the line discounts applied
  Money BillDisc = 0;  // the bill discount applied
  Money Charge = 0;    // the taxed bill charges applied
  Money Extra = 0;     // the untaxed extra added to the total
  Money Taxable = 0;
  Money Tax = 0;
  Money RoundOff = 0;  // Total minus the unrounded total
  Money Total = 0;     // a multiple of the round-to unit
  std::vector<LineResult> Lines;
};

// True when q has at most three decimals (q×1000 lies within 0.000001 of a
// whole number); never for NaN or infinities.
bool QtyOK(Quantity q);

// q rounded half away from zero to three decimals. A value that sits on a
// half thousandth in decimal (1.0005) rounds away from zero even when its
// binary form lies a hair below the half.
Quantity RoundQty(Quantity q);

// The money value of qty at price, rounded half away from zero to a whole
// hundredth. A quantity with at most three decimals is taken as its exact
// number of thousandths, so 0.3 at 10.05 is 3.02 (3.015 rounded away), never
// a binary hair below; any other quantity is multiplied in double precision.
// Saturates at the int64 range; NaN is worth 0.
Money Value(Money price, Quantity qty);

// The bill totals.
//   billDisc  the discount of the whole bill, spread over the lines by their
//             net values (never more than a line's net value)
//   charge    bill charges taxed through the lines, spread by line value
//   extra     untaxed charges added to the total
//   inclusive prices include tax
//   roundTo   the company's round-to unit (below 1 means 1: no rounding)
Totals ComputeWith(const std::vector<Line>& lines, Money billDisc, Money charge, Money extra,
                   bool inclusive, Money roundTo);
// ComputeWith with no bill discount, charge or extra.
Totals Compute(const std::vector<Line>& lines, bool inclusive, Money roundTo);

// For a bill under reverse charge, where the buyer pays the tax to the
// government: every line's Amount becomes its Taxable, and Total and RoundOff
// are worked out again from Extra plus the lines' taxable values. Tax and
// Taxable stay, so the bill still shows its tax. Changes t in place.
Totals& ReverseCharge(Totals& t, Money roundTo);

// Building blocks of the spreads, exposed for their own tests.

// a × b / c rounded down, with the product in 128 bits; a, b >= 0, c > 0.
// Saturates at INT64_MAX when the quotient does not fit.
int64_t MulDiv(int64_t a, int64_t b, int64_t c);

// Shares of amount in proportion to weights, each rounded down, with what
// the rounding leaves over added to the first largest weight. An amount of 0
// or less, or no weights, gives zeros; weights that add up to less than 1
// give the whole amount to the first share.
std::vector<Money> Spread(Money amount, const std::vector<Money>& weights);

// spread of an amount that never exceeds the sum of the weights (a discount):
// no share is ever larger than its weight. A share that the leftover pushed
// above its weight keeps its weight and hands the rest to the next share, in
// order, going round to the first.
std::vector<Money> SpreadWithin(Money amount, const std::vector<Money>& weights);

}  // namespace zlm::billing
