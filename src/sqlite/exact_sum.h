#pragma once
// Sums of 64-bit integers over any number of rows that never overflow and
// never lose a digit. SQLite's SUM() fails with "integer overflow" once a
// sum passes 2^63, and total() works in doubles; so each value is summed in
// two parts, its high 32 bits (arithmetic shift) and its low 32 bits, which
// stay far from 2^63 for fewer than 2^31 rows, and the parts are joined in
// 128 bits.
//
// Thread safety: pure functions. Errors thrown: those of Stmt.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "sqlite/db.h"

namespace zlm::sqlite {

// Two result columns for a SELECT list: the sums of the high and of the low
// parts of expr over the rows (0 and 0 for no rows). Read them with
// ExactSumAt.
inline std::string ExactSum(std::string_view expr) {
  const std::string e(expr);
  return "COALESCE(SUM((" + e + ") >> 32), 0), COALESCE(SUM((" + e + ") & 4294967295), 0)";
}

// The same two columns as scalar subqueries, for a sum for each row of an
// outer query: from is the subquery's "FROM ... WHERE ..." text.
inline std::string ExactSumOf(std::string_view expr, std::string_view from) {
  const std::string e(expr), f(from);
  return "COALESCE((SELECT SUM((" + e + ") >> 32) " + f + "), 0), COALESCE((SELECT SUM((" + e + ") & 4294967295) " +
         f + "), 0)";
}

// The exact sum from the two columns that ExactSum wrote, from col on.
inline __int128 ExactSumAt(const Stmt& st, int col) {
  return static_cast<__int128>(st.int64(col)) * (static_cast<__int128>(1) << 32) + st.int64(col + 1);
}

// A 128-bit sum as a 64-bit one, held at the int64 range's ends; a shop's
// money reaches them only past millions of bills at the largest total.
inline int64_t Saturated(__int128 v) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  return v > kMax ? kMax : v < kMin ? kMin : static_cast<int64_t>(v);
}

}  // namespace zlm::sqlite
