#pragma once
// Sums of money that never overflow. SQLite's SUM() fails with "integer
// overflow" once a running sum passes 2^63, and total() works in doubles, so
// every connection has the aggregate exact_sum(x): it adds integers in 128
// bits, answers 0 over no rows (as COALESCE(SUM(x), 0) would), and holds the
// result at the int64 range's ends, which a shop's money reaches only past
// millions of bills at the largest total. Values that are not integers are
// taken as SQLite's integer reading of them.
//
// Thread safety: pure functions. Errors thrown: none.
#include <cstdint>
#include <limits>

namespace zlm::sqlite {

// A 128-bit sum as a 64-bit one, held at the int64 range's ends.
inline int64_t Saturated(__int128 v) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  return v > kMax ? kMax : v < kMin ? kMin : static_cast<int64_t>(v);
}

}  // namespace zlm::sqlite
