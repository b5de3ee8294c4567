#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "stock/reports_internal.h"

namespace zlm::stock {
namespace {

// Lookups by a row's text without making a string of it first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// A YYYY-MM-DD date as the number YYYYMMDD, which orders as the text does; 0
// for any other text.
int dayNumber(std::string_view d) {
  if (d.size() != 10) return 0;
  int n = 0;
  for (std::size_t k : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (d[k] < '0' || d[k] > '9') return 0;
    n = n * 10 + (d[k] - '0');
  }
  return n;
}

std::string dayText(int n) {
  if (n <= 0) return "";
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", n / 10000 % 10000, n / 100 % 100, n % 100);
  return b;
}

struct Sums {
  double before = 0, in = 0, out = 0, boughtQty = 0;
  __int128 boughtValue = 0;
  int lastSale = 0, firstDay = 0;
};

}  // namespace

LineSums lineSums(sqlite::Conn& q, std::string_view from, std::string_view to, bool withLots) {
  struct Bill {
    std::string day;  // as stored, compared with from
    int number = 0;
    bool purchase = false;
  };
  TextMap<Bill> bills;
  {
    sqlite::Stmt st = q.query(
        "SELECT id, bill_date, substr(vtype, 1, 8) = 'purchase' FROM sales NOT INDEXED WHERE bill_date <= ?", to);
    while (st.next()) {
      std::string day = st.text(1);
      const int n = dayNumber(day);
      bills.emplace(st.text(0), Bill{std::move(day), n, st.int64(2) != 0});
    }
  }
  TextMap<std::size_t> at;
  std::vector<std::string> ids;
  std::vector<Sums> sums;
  LineSums out;
  // The lines in storage order: a plain scan, never an index of a few
  // columns followed by a lookup of each row.
  sqlite::Stmt st = q.query(
      "SELECT sale_id, item_id, stock_qty, taxable, batch, expiry FROM sale_lines NOT INDEXED WHERE stock_qty <> 0");
  while (st.next()) {
    const auto b = bills.find(st.view(0));
    if (b == bills.end()) continue;
    const std::string_view item = st.view(1);
    auto a = at.find(item);
    if (a == at.end()) {
      a = at.emplace(std::string(item), sums.size()).first;
      ids.emplace_back(item);
      sums.emplace_back();
    }
    Sums& s = sums[a->second];
    const double qty = st.real(2);
    const Bill& bill = b->second;
    if (bill.day < from) {
      s.before += qty;
    } else if (qty > 0) {
      s.in += qty;
    } else {
      s.out -= qty;
    }
    if (qty > 0 && bill.purchase) {
      s.boughtQty += qty;
      s.boughtValue += st.int64(3);
    }
    if (qty < 0 && !bill.purchase) s.lastSale = std::max(s.lastSale, bill.number);
    if (bill.number != 0 && (s.firstDay == 0 || bill.number < s.firstDay)) s.firstDay = bill.number;
    if (withLots && !st.view(4).empty()) {
      LotSum& l = out.Lots[ids[a->second]][std::string(st.view(4))];
      l.Qty += qty;
      if (st.view(5) > l.Expiry) l.Expiry = std::string(st.view(5));
    }
  }
  out.Items.reserve(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const Sums& s = sums[k];
    out.Items.emplace(std::move(ids[k]), ItemLineSums{s.before, s.in, s.out, s.boughtQty, s.boughtValue,
                                                      dayText(s.lastSale), dayText(s.firstDay)});
  }
  return out;
}

}  // namespace zlm::stock
