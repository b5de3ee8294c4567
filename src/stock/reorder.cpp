#include "stock/reorder.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "billing/billing.h"
#include "core/fields.h"
#include "items/search.h"

namespace zlm::stock {

namespace {

// A reorder row, read from the per-item figures "r"; the order follows.
const core::FieldTable<ReorderRow>& reorderFields() {
  using core::Field;
  using R = ReorderRow;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("r.id"),
      Field("name", &R::Name).column("r.name"),
      Field("group", &R::Group).column("r.grp"),
      Field("location", &R::Location).column("r.location"),
      Field("unit", &R::Unit).column("r.unit"),
      Field("stock", &R::Stock).column("r.stock"),
      Field("minQty", &R::MinQty).column("r.min_qty"),
      Field("maxQty", &R::MaxQty).column("r.max_qty"),
      Field("order", &R::Order),
      Field("cost", &R::Cost).column("r.cost"),
      Field("supplier", &R::Supplier).column("r.supplier"),
      Field("sold30", &R::Sold30).column("r.sold30"),
  };
  return table;
}

}  // namespace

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
      "SELECT " + reorderFields().Columns() +
      " FROM (SELECT i.id, i.name, i.grp, i.location, i.unit, i.min_qty, i.max_qty, i.cost, "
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
    reorderFields().ReadColumns(sqlite::StmtRow(st), r);
    r.Stock = billing::RoundQty(r.Stock);
    r.Sold30 = billing::RoundQty(r.Sold30);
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

core::Json ReorderRowJson(const ReorderRow& r) {
  core::Json out;
  reorderFields().Write(r, out);
  return out;
}

}  // namespace zlm::stock
