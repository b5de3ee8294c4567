#pragma once
// The tax rows of a bill's totals and its tax summary by rate.
#include <string>
#include <vector>

#include "print/invoice.h"
#include "print/labels.h"
#include "print/money.h"

namespace zlm::print {

// One row of the totals, payment or due tables.
struct Kv {
  std::string Label, Value;
  bool Strong = false;
};

struct TaxView {
  std::vector<std::string> Heads;
  std::vector<std::vector<std::string>> Rows;
  std::vector<std::string> Foot;
};

// The central (CGST) half of a GST amount: halved, truncated toward zero.
inline int64_t CentralHalf(int64_t tax) { return tax / 2; }

std::vector<Kv> TaxRows(const Invoice& inv, const MoneyFmt& money, const std::string& taxName);
TaxView TaxSummary(const Invoice& inv, const MoneyFmt& money, const Labels& t, const std::string& taxName,
                   bool thermal);

}  // namespace zlm::print
