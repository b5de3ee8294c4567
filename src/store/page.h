#pragma once
// The paging of one list or report request, applied the same way by every
// list to its full row list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zlm::store {

struct Page {
  int64_t Offset = 0;  // rows to skip; below 0 counts as 0
  int64_t Limit = 0;   // most rows to give; 0 or below means all

  // The first and one past the last row taken of a list of n rows.
  std::pair<std::size_t, std::size_t> span(std::size_t n) const {
    const std::size_t from = std::min<std::size_t>(n, static_cast<std::size_t>(std::max<int64_t>(Offset, 0)));
    if (Limit <= 0) return {from, n};
    return {from, std::min<std::size_t>(n, from + static_cast<std::size_t>(Limit))};
  }
};

}  // namespace zlm::store
