#pragma once
// A random stock history written straight into the rows, as saving leaves
// them: items (the last one kept out of stock) with opening rows, then bills
// of every side on them, one to four lines each. The tests that check stock
// as of a date against the rows summed afresh add what cancelling, editing
// and retyping do to stored rows on top.
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "sqlite/db.h"
#include "stockbook/stockbook.h"

namespace zlm::testing {

struct StockHistory {
  int Items = 6;
  int Bills = 40;
  int UndatedBill = -1;  // the bill left without a date, if any
};

// rng draws every number; day() gives a bill's or opening row's date.
template <class Day>
void WriteStockHistory(sqlite::Conn& tx, std::mt19937& rng, Day day, const StockHistory& h) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Quantities in whole thousandths, as every save stores them.
  auto qty = [&] { return static_cast<double>(1 + pick(20000)) / 1000; };
  for (int i = 0; i < h.Items; ++i) {
    tx.exec(
        "INSERT INTO items (id, sector, name, price, cost, stockable, created_at, updated_at) "
        "VALUES (?, 'retail', ?, 100, ?, ?, 't', 't')",
        "i" + std::to_string(i), "Item " + std::to_string(i), 40 + pick(60), i == h.Items - 1 ? 0 : 1);
    for (int k = pick(3); k > 0; --k)
      tx.exec("INSERT INTO opening_stock (item_id, qty, rate, date) VALUES (?, ?, ?, ?)", "i" + std::to_string(i),
              qty(), 10 + pick(500), day());
  }
  const char* types[] = {"sale", "purchase", "sale_return", "purchase_return", "purchase_challan"};
  for (int n = 0; n < h.Bills; ++n) {
    const std::string vtype = types[pick(5)], id = "s" + std::to_string(n);
    const int in = vtype == "purchase" || vtype == "purchase_challan" || vtype == "sale_return" ? 1 : -1;
    tx.exec(
        "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, "
        "taxable, tax, round_off, total, paid, due, created_at, vtype) "
        "VALUES (?, 'T', ?, ?, 'retail', 'inclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', ?)",
        id, n + 1, n == h.UndatedBill ? std::string() : day(), vtype);
    for (int ln = 1; ln <= 1 + pick(4); ++ln)
      tx.exec(
          "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
          "taxable, tax, amount, stock_qty) VALUES (?, ?, ?, 'x', 'PCS', 1, 100, 0, 0, 0, ?, 0, 0, ?)",
          id, ln, "i" + std::to_string(pick(h.Items)), 100 + pick(90000), in * qty());
  }
}

// Each stockable item's value with its opening rows dated on or before
// openAsOf and the lines of bills dated before `before` (none when empty),
// summed from the bills and their lines as stored, with no kept total and
// no line's copy of its bill's date or side.
inline std::map<std::string, int64_t> ItemValuesFromBills(sqlite::Conn& q, const std::string& openAsOf,
                                                          const std::string& before) {
  sqlite::Stmt st = q.query(
      "SELECT i.id, i.cost, COALESCE(b.net, 0), COALESCE(b.inq, 0), COALESCE(b.inv, 0), COALESCE(o.q, 0), "
      "COALESCE(o.v, 0) FROM items i "
      "LEFT JOIN (SELECT l.item_id, SUM(l.stock_qty) AS net, "
      "  SUM(CASE WHEN l.stock_qty > 0 AND substr(s.vtype, 1, 8) = 'purchase' THEN l.stock_qty END) AS inq, "
      "  SUM(CASE WHEN l.stock_qty > 0 AND substr(s.vtype, 1, 8) = 'purchase' THEN l.taxable END) AS inv "
      "  FROM sales s CROSS JOIN sale_lines l ON l.sale_id = s.id "
      "  WHERE l.stock_qty <> 0 AND s.bill_date < ?2 GROUP BY l.item_id) b ON b.item_id = i.id "
      "LEFT JOIN (SELECT item_id, SUM(qty) AS q, SUM(qty * rate) AS v FROM opening_stock WHERE date <= ?1 "
      "  GROUP BY item_id) o ON o.item_id = i.id WHERE i.stockable = 1",
      openAsOf, before);
  std::map<std::string, int64_t> out;
  while (st.next()) {
    const double qty = std::round((st.real(2) + st.real(5)) * 1000) / 1000;
    out[st.text(0)] = stockbook::AvgValue(st.int64(1), qty, st.real(5), st.real(6), st.real(3), st.real(4));
  }
  return out;
}

}  // namespace zlm::testing
