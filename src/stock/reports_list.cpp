#include "stock/reports_list.h"

#include <nlohmann/json.hpp>

#include <unordered_map>

#include "billing/billing.h"
#include "core/clock.h"

namespace zlm::stock {

std::vector<StockFigure> StockFigures(sqlite::Conn& q, std::string_view sector, const items::ItemQuery& query) {
  const items::SqlWhere where = items::ItemWhere(q, sector, query);
  // The lines are summed once over the item index of sale_lines (it holds
  // both columns read), the opening rows once; both joined by item.
  sqlite::Stmt st = q.prepare(
      "SELECT i.id, i.stockable, i.cost, i.price, COALESCE(o.q, 0), COALESCE(l.qin, 0), COALESCE(l.qout, 0) "
      "FROM items i "
      "LEFT JOIN (SELECT item_id, SUM(CASE WHEN stock_qty > 0 THEN stock_qty END) AS qin, "
      "    -SUM(CASE WHEN stock_qty < 0 THEN stock_qty END) AS qout "
      "  FROM sale_lines INDEXED BY sale_lines_item WHERE stock_qty <> 0 GROUP BY item_id) l ON l.item_id = i.id "
      "LEFT JOIN (SELECT item_id, SUM(qty) AS q FROM opening_stock GROUP BY item_id) o ON o.item_id = i.id "
      "WHERE " +
      where.sql + " ORDER BY i.grp COLLATE NOCASE, i.name COLLATE NOCASE");
  items::BindArgs(st, where.args);
  std::vector<StockFigure> out;
  while (st.next()) {
    StockFigure f;
    f.ID = st.text(0);
    f.Stockable = st.int64(1) != 0;
    f.Cost = st.int64(2);
    f.Price = st.int64(3);
    f.Opening = billing::RoundQty(st.real(4));
    f.In = billing::RoundQty(st.real(5));
    f.Out = billing::RoundQty(st.real(6));
    f.Stock = billing::RoundQty(f.Opening + f.In - f.Out);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<StockRow> StockRowsOf(sqlite::Conn& q, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  nlohmann::json list = ids;
  sqlite::Stmt st = q.prepare("SELECT " + std::string(items::ItemColumns()) +
                              ", k.opening, k.stock_in, k.stock_out FROM items i JOIN item_stock k ON k.item_id = i.id "
                              "WHERE i.id IN (SELECT value FROM json_each(?1))");
  st.bind(1, list.dump());
  const std::string today = core::localDate(core::clock().now());
  const int first = st.columns() - 3;
  std::unordered_map<std::string, StockRow> by;
  while (st.next()) {
    StockRow r;
    items::ScanItem(st, r.item, today);
    r.item.Opening.reset();
    FillSizeStock(q, r.item);
    r.Opening = billing::RoundQty(st.real(first));
    r.In = billing::RoundQty(st.real(first + 1));
    r.Out = billing::RoundQty(st.real(first + 2));
    r.Stock = billing::RoundQty(r.Opening + r.In - r.Out);
    by.emplace(r.item.ID, std::move(r));
  }
  std::vector<StockRow> out;
  out.reserve(ids.size());
  for (const auto& id : ids)
    if (auto it = by.find(id); it != by.end()) out.push_back(std::move(it->second));
  return out;
}

}  // namespace zlm::stock
