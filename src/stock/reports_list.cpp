#include "stock/reports_list.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <unordered_map>

#include "billing/billing.h"
#include "core/clock.h"
#include "stock/reports_internal.h"

namespace zlm::stock {

std::vector<StockFigure> StockFigures(sqlite::Conn& q, std::string_view sector, const items::ItemQuery& query) {
  const items::SqlWhere where = items::ItemWhere(q, sector, query);
  // Each item's lines are summed as they are written (item_line_sums, in
  // thousandths), so a row reads them with one lookup; a folded row adds its
  // variants' figures to its own. The rows come in table order with their
  // group text and name, and are sorted on those here (then on the
  // rowid, as the full list orders rows that tie).
  std::string sql =
      "SELECT i.id, i.stockable, i.cost, i.price, COALESCE(o.q, 0), COALESCE(n.qin, 0), COALESCE(n.qout, 0), i.grp, "
      "i.name, i.rowid";
  if (query.Fold) {
    sql +=
        ", COALESCE((SELECT SUM(co.qty) FROM items c CROSS JOIN opening_stock co ON co.item_id = c.id "
        "  WHERE c.parent_id = i.id), 0), "
        "COALESCE((SELECT SUM(cn.qin) FROM items c CROSS JOIN item_line_sums cn ON cn.item_id = c.id "
        "  WHERE c.parent_id = i.id), 0), "
        "COALESCE((SELECT SUM(cn.qout) FROM items c CROSS JOIN item_line_sums cn ON cn.item_id = c.id "
        "  WHERE c.parent_id = i.id), 0)";
  }
  sql +=
      " FROM items i LEFT JOIN item_line_sums n ON n.item_id = i.id "
      "LEFT JOIN (SELECT item_id, SUM(qty) AS q FROM opening_stock GROUP BY item_id) o ON o.item_id = i.id "
      "WHERE " +
      where.sql;
  sqlite::Stmt st = q.prepare(sql);
  items::BindArgs(st, where.args);
  // Read rows stay where they are (a deque never moves them) until they go
  // to the answer in order.
  std::deque<StockFigure> read;
  SortKeys keys;
  while (st.next()) {
    StockFigure& f = read.emplace_back();
    f.ID = st.text(0);
    f.Stockable = st.int64(1) != 0;
    f.Cost = st.int64(2);
    f.Price = st.int64(3);
    double opening = st.real(4);
    int64_t in = st.int64(5), outQty = st.int64(6);
    if (query.Fold) {
      opening += st.real(10);
      in += st.int64(11);
      outQty += st.int64(12);
    }
    f.Opening = billing::RoundQty(opening);
    f.In = billing::RoundQty(static_cast<double>(in) / 1000);
    f.Out = billing::RoundQty(static_cast<double>(outQty) / 1000);
    f.Stock = billing::RoundQty(f.Opening + f.In - f.Out);
    AppendNocaseKey(keys.Bytes, st.view(7));
    AppendNocaseKey(keys.Bytes, st.view(8));
    AppendIntKey(keys.Bytes, st.int64(9));
    keys.Close();
  }
  std::vector<StockFigure> out;
  out.reserve(read.size());
  for (const uint32_t k : keys.Sorted()) out.push_back(std::move(read[k]));
  return out;
}

std::vector<StockRow> StockRowsOf(sqlite::Conn& q, const std::vector<StockFigure>& figures) {
  if (figures.empty()) return {};
  nlohmann::json list = nlohmann::json::array();
  for (const StockFigure& f : figures) list.push_back(f.ID);
  sqlite::Stmt st = q.prepare("SELECT " + std::string(items::ItemColumns()) +
                              " FROM items i WHERE i.id IN (SELECT value FROM json_each(?1))");
  st.bind(1, list.dump());
  const std::string today = core::LocalDate(core::ProgramClock().now());
  std::unordered_map<std::string, items::Item> by;
  while (st.next()) {
    items::Item it;
    items::ScanItem(st, it, today);
    it.Opening.reset();
    FillSizeStock(q, it);
    by.emplace(it.ID, std::move(it));
  }
  std::vector<StockRow> out;
  out.reserve(figures.size());
  for (const StockFigure& f : figures) {
    auto it = by.find(f.ID);
    if (it == by.end()) continue;
    StockRow r;
    r.item = std::move(it->second);
    r.Opening = f.Opening;
    r.In = f.In;
    r.Out = f.Out;
    r.Stock = f.Stock;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zlm::stock
