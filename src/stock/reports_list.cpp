#include "stock/reports_list.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "billing/billing.h"
#include "core/clock.h"
#include "core/utf8.h"
#include "stock/internal.h"

namespace zlm::stock {

namespace {

// Figures as StockReport rounds them, from the opening rows' sum and the
// kept line totals (in thousandths).
void setFigures(StockFigure& f, double opening, int64_t in, int64_t out) {
  f.Opening = billing::RoundQty(opening);
  f.In = billing::RoundQty(static_cast<double>(in) / 1000);
  f.Out = billing::RoundQty(static_cast<double>(out) / 1000);
  f.Stock = billing::RoundQty(f.Opening + f.In - f.Out);
}

// Whether the query asks for every leaf item of the sector.
bool wholeList(const items::ItemQuery& query) {
  if (query.Fold || !query.ParentID.empty() || !query.GroupID.empty()) return false;
  if (!core::TrimSpace(query.Q).empty()) return false;
  for (const auto& [id, value] : query.Attrs)
    if (!value.empty()) return false;
  return true;
}

// Leaves in list the rows keep answers true for, with their ids and keys.
void keepOnly(StockFigureList& list, const std::function<bool(const StockFigure&)>& keep) {
  StockFigureList kept;
  for (std::size_t k = 0; k < list.Rows.size(); ++k) {
    if (!keep(list.Rows[k])) continue;
    kept.Rows.push_back(list.Rows[k]);
    kept.IDs.Bytes.append(list.IDs.At(k));
    kept.IDs.Close();
    kept.Keys.Bytes.append(list.Keys.At(k));
    kept.Keys.Close();
  }
  list = std::move(kept);
}

// Each text of texts, end to end as SortKeys holds them.
std::vector<std::string_view> viewsOf(const SortKeys& texts) {
  std::vector<std::string_view> out(texts.size());
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = texts.At(k);
  return out;
}

// Every leaf item: the rows are read alone, and the kept line totals and
// the opening rows of all items in one pass over each table, found by the
// row's place instead of one index search per row for each.
StockFigureList wholeListFigures(sqlite::Conn& q, std::string_view sector, const items::ItemQuery& query,
                                 const std::function<bool(const StockFigure&)>& keep) {
  const items::SqlWhere where = items::ItemWhere(q, sector, query);
  sqlite::Stmt st =
      q.prepare("SELECT i.id, i.stockable, i.cost, i.price, i.grp, i.name, i.rowid FROM items i WHERE " + where.sql);
  items::BindArgs(st, where.args);
  StockFigureList out;
  while (st.next()) {
    StockFigure& f = out.Rows.emplace_back();
    out.IDs.Bytes.append(st.view(0));
    out.IDs.Close();
    f.Stockable = st.int64(1) != 0;
    f.Cost = st.int64(2);
    f.Price = st.int64(3);
    AppendNocaseKey(out.Keys.Bytes, st.view(4));
    AppendNocaseKey(out.Keys.Bytes, st.view(5));
    AppendIntKey(out.Keys.Bytes, st.int64(6));
    out.Keys.Close();
  }
  const std::size_t n = out.Rows.size();
  ItemPlaces places(n);
  places.AddAll(viewsOf(out.IDs));
  std::vector<std::pair<int64_t, int64_t>> moved(n);
  std::vector<double> opening(n, 0);
  {
    // The kept totals are read first and their items found together.
    sqlite::Stmt m = q.query("SELECT item_id, qin, qout FROM item_line_sums");
    SortKeys ids;
    std::vector<std::pair<int64_t, int64_t>> sums;
    while (m.next()) {
      ids.Bytes.append(m.view(0));
      ids.Close();
      sums.emplace_back(m.int64(1), m.int64(2));
    }
    const std::vector<uint32_t> at = places.FindAll(viewsOf(ids));
    for (std::size_t r = 0; r < at.size(); ++r)
      if (at[r] != ItemPlaces::kNone) moved[at[r]] = sums[r];
  }
  {
    sqlite::Stmt o = q.query("SELECT item_id, SUM(qty) FROM opening_stock GROUP BY item_id");
    while (o.next()) {
      const uint32_t k = places.Find(o.view(0));
      if (k != ItemPlaces::kNone) opening[k] = o.real(1);
    }
  }
  for (std::size_t k = 0; k < n; ++k) setFigures(out.Rows[k], opening[k], moved[k].first, moved[k].second);
  if (keep) keepOnly(out, keep);
  return out;
}

}  // namespace

StockFigureList StockFigureRows(sqlite::Conn& q, std::string_view sector, const items::ItemQuery& query,
                                const std::function<bool(const StockFigure&)>& keep) {
  if (wholeList(query)) return wholeListFigures(q, sector, query, keep);
  const items::SqlWhere where = items::ItemWhere(q, sector, query);
  // A part of the list: each item's lines are summed as they are written
  // (item_line_sums, in thousandths), so a row reads them with one lookup; a folded row adds its
  // variants' figures to its own. The rows come in table order; each keeps
  // a key of its group text and name (then the rowid, as the full list
  // orders rows that tie), so only the rows asked for need be sorted.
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
  StockFigureList out;
  StockFigure f;
  while (st.next()) {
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
    setFigures(f, opening, in, outQty);
    if (keep && !keep(f)) continue;
    out.Rows.push_back(f);
    out.IDs.Bytes.append(st.view(0));
    out.IDs.Close();
    AppendNocaseKey(out.Keys.Bytes, st.view(7));
    AppendNocaseKey(out.Keys.Bytes, st.view(8));
    AppendIntKey(out.Keys.Bytes, st.int64(9));
    out.Keys.Close();
  }
  return out;
}

std::vector<StockFigure> StockFigureList::Span(std::size_t from, std::size_t to) const {
  std::vector<StockFigure> out;
  for (const uint32_t k : Keys.SortedSpan(from, to)) {
    out.push_back(Rows[k]);
    out.back().ID = IDs.At(k);
  }
  return out;
}

std::vector<StockFigure> StockFigures(sqlite::Conn& q, std::string_view sector, const items::ItemQuery& query) {
  StockFigureList list = StockFigureRows(q, sector, query);
  std::vector<StockFigure> out;
  out.reserve(list.Rows.size());
  for (const uint32_t k : list.Keys.Sorted()) {
    out.push_back(list.Rows[k]);
    out.back().ID = list.IDs.At(k);
  }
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
