#include "core/stock_worth.h"

#include <cmath>

namespace zlm::core {

double StockQty(int64_t netMilli, double openQty) {
  return std::round((static_cast<double>(netMilli) / 1000 + openQty) * 1000) / 1000;
}

int64_t AverageWorth(int64_t cost, double qty, double openQty, double openValue, double inQty, double inValue) {
  if (qty <= 0) return 0;
  const double n = std::round(1000 * (inQty + openQty)) / 1000;
  if (n > 0) return static_cast<int64_t>(std::round((inValue + std::round(openValue)) * qty / n));
  return static_cast<int64_t>(std::round(static_cast<double>(cost) * qty));
}

}  // namespace zlm::core
