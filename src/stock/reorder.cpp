#include "stock/reorder.h"

#include <algorithm>

#include "billing/billing.h"
#include "items/search.h"

namespace zlm::stock {

std::vector<ReorderRow> ReorderReport(sqlite::Conn& q, std::string_view sector, const ReorderQuery& query,
                                      std::string_view today) {
  items::ItemQuery iq;
  iq.Q = query.Q;
  iq.GroupID = query.GroupID;
  iq.Fold = true;
  items::SqlWhere where = items::ItemWhere(q, sector, iq);
  std::vector<std::string> args = where.args;
  std::string cond = where.sql + " AND i.stockable = 1 AND i.min_qty > 0";
  if (!query.Location.empty()) {
    cond += " AND i.location = ? COLLATE NOCASE";
    args.push_back(query.Location);
  }
  // The item and every variant of it, active or not.
  const std::string members = "IN (SELECT i.id UNION ALL SELECT c.id FROM items c WHERE c.parent_id = i.id)";
  std::string show;
  if (query.Show == "all")
    show = "1";
  else if (query.Show == "out")
    show = "ROUND(r.stock, 3) <= 0";
  else
    show = "ROUND(r.stock, 3) <= r.min_qty";
  const std::string sql =
      "SELECT r.id, r.name, r.grp, r.location, r.unit, r.stock, r.min_qty, r.max_qty, r.cost, r.supplier, r.sold30 "
      "FROM (SELECT i.id, i.name, i.grp, i.location, i.unit, i.min_qty, i.max_qty, i.cost, "
      "COALESCE((SELECT SUM(k.qty) FROM item_stock k WHERE k.item_id " +
      members +
      "), 0) AS stock, "
      "COALESCE((SELECT s.party_name FROM sale_lines l JOIN standing_vouchers s ON s.id = l.sale_id "
      "WHERE l.item_id " +
      members +
      " AND s.vtype = 'purchase' ORDER BY s.bill_date DESC, s.created_at DESC "
      "LIMIT 1), '') AS supplier, "
      "COALESCE((SELECT SUM((l.qty + l.free) * l.per) FROM sale_lines l JOIN standing_vouchers s ON s.id = l.sale_id "
      "WHERE l.item_id " +
      members +
      " AND s.vtype = 'sale' AND s.bill_date >= date(?, '-30 days')), 0) AS sold30 "
      "FROM items i WHERE " +
      cond + ") r WHERE " + show + " ORDER BY r.stock > 0, CAST(r.stock AS REAL) / r.min_qty, r.name COLLATE NOCASE";
  sqlite::Stmt st = q.prepare(sql);
  st.bind(1, today);
  int n = 1;
  for (const auto& a : args) st.bind(++n, a);
  std::vector<ReorderRow> out;
  while (st.next()) {
    ReorderRow r;
    r.ID = st.text(0);
    r.Name = st.text(1);
    r.Group = st.text(2);
    r.Location = st.text(3);
    r.Unit = st.text(4);
    r.Stock = billing::RoundQty(st.real(5));
    r.MinQty = st.real(6);
    r.MaxQty = st.real(7);
    r.Cost = st.int64(8);
    r.Supplier = st.text(9);
    r.Sold30 = billing::RoundQty(st.real(10));
    r.Order = r.Stock <= r.MinQty ? billing::RoundQty(std::max(r.MaxQty, r.MinQty) - r.Stock) : 0;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> Locations(sqlite::Conn& q, std::string_view sector) {
  sqlite::Stmt st = q.query(
      "SELECT DISTINCT location FROM items WHERE sector = ? AND active = 1 AND location <> '' "
      "ORDER BY location COLLATE NOCASE LIMIT 500",
      sector);
  std::vector<std::string> out;
  while (st.next()) out.push_back(st.text(0));
  return out;
}

core::Json ReorderRowJSON(const ReorderRow& r) {
  return core::Json{{"id", r.ID},       {"name", r.Name},   {"group", r.Group},       {"location", r.Location},
                    {"unit", r.Unit},   {"stock", r.Stock}, {"minQty", r.MinQty},     {"maxQty", r.MaxQty},
                    {"order", r.Order}, {"cost", r.Cost},   {"supplier", r.Supplier}, {"sold30", r.Sold30}};
}

}  // namespace zlm::stock
