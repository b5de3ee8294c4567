/*
 * Adds up a bill's line amounts by tax rate and turns them into printable rows: the tax lines of
 * the totals, and a table with one row per rate and a foot. Both split a GST amount into halves
 * only when the bill is not IGST, halving each rate's sum rather than the grand total.
 */
#include "print/tax.h"

#include <map>

namespace zlm::print {

namespace {

struct Sums {
  int64_t taxable = 0;
  int64_t tax = 0;
};

// Sums by rate, rates ascending.
std::map<int64_t, Sums> byRate(const Invoice& inv) {
  std::map<int64_t, Sums> m;
  for (const Line& l : inv.Lines) {
    Sums& s = m[l.TaxBP];
    s.taxable += l.Taxable;
    s.tax += l.Tax;
  }
  return m;
}

}  // namespace

std::vector<Kv> TaxRows(const Invoice& inv, const MoneyFmt& money, const std::string& taxName) {
  if (inv.TaxSystem == "gst" && !inv.IGST) {
    int64_t central = 0;
    // Halving per rate keeps this figure equal to the CGST foot of the summary: taxes of 5 and 7
    // at two rates give 2 + 3 = 5, not 12 / 2 = 6.
    for (const auto& [rate, s] : byRate(inv)) central += CentralHalf(s.tax);
    // The state half takes the bill's tax, so a difference from the lines'
    // sum falls into SGST.
    return {{"CGST", money.full(central)}, {"SGST", money.full(inv.Tax - central)}};
  }
  if (inv.TaxSystem == "gst") return {{"IGST", money.full(inv.Tax)}};
  return {{taxName, money.full(inv.Tax)}};
}

TaxView TaxSummary(const Invoice& inv, const MoneyFmt& money, const Labels& t, const std::string& taxName,
                   bool thermal) {
  const bool split = inv.TaxSystem == "gst" && !inv.IGST && !thermal;
  TaxView v;
  v.Heads = {Label(t, "rate_pct"), Label(t, "taxable")};
  if (split) v.Heads.insert(v.Heads.end(), {"CGST", "SGST"});
  v.Heads.push_back(inv.TaxSystem == "gst" && inv.IGST ? "IGST" : taxName);
  int64_t taxable = 0, central = 0, tax = 0;
  for (const auto& [rate, s] : byRate(inv)) {
    std::vector<std::string> row = {Pct(rate), money.num(s.taxable)};
    const int64_t half = CentralHalf(s.tax);
    // The second half is the remainder, so the two add up to the row's tax: 5 prints as 2 and 3.
    if (split) row.insert(row.end(), {money.num(half), money.num(s.tax - half)});
    row.push_back(money.num(s.tax));
    v.Rows.push_back(std::move(row));
    taxable += s.taxable, central += half, tax += s.tax;
  }
  v.Foot = {Label(t, "total"), money.num(taxable)};
  if (split) v.Foot.insert(v.Foot.end(), {money.num(central), money.num(tax - central)});
  v.Foot.push_back(money.num(tax));
  return v;
}

}  // namespace zlm::print
