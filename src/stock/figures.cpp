#include "stock/figures.h"

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "billing/billing.h"
#include "core/clock.h"
#include "core/fields.h"

namespace zlm::stock {

namespace {

// What a stock row adds to its item's members: the sums read beside the item
// "i" over the item's members (the item, and with fold its variants).
core::FieldTable<StockRow> stockRowTable(bool fold) {
  using core::Field;
  using R = StockRow;
  const std::string members =
      fold ? "IN (SELECT i.id UNION ALL SELECT c.id FROM items c WHERE c.parent_id = i.id)" : "= i.id";
  auto sum = [&](const char* figure) {
    return "COALESCE((SELECT SUM(k." + std::string(figure) + ") FROM item_stock k WHERE k.item_id " + members + "), 0)";
  };
  return core::FieldTable<R>{
      Field("opening", &R::Opening).column(sum("opening")),
      Field("in", &R::In).column(sum("stock_in")),
      Field("out", &R::Out).column(sum("stock_out")),
      Field("stock", &R::Stock),
  };
}

const core::FieldTable<StockRow>& stockRowFields(bool fold = false) {
  static const core::FieldTable<StockRow> own = stockRowTable(false), folded = stockRowTable(true);
  return fold ? folded : own;
}

}  // namespace

void EachStockRow(sqlite::Conn& c, std::string_view sector, const items::ItemQuery& query,
                  const std::function<void(StockRow&&)>& each) {
  items::SqlWhere where = items::ItemWhere(c, sector, query);
  const core::FieldTable<StockRow>& sums = stockRowFields(query.Fold);
  std::string sql = "SELECT " + std::string(items::ItemColumns()) + ", " + sums.Columns() + " FROM items i WHERE " +
                    where.sql + " ORDER BY i.grp COLLATE NOCASE, i.name COLLATE NOCASE, i.rowid";
  auto st = c.prepare(sql);
  items::BindArgs(st, where.args);
  std::string today = core::LocalDate(core::ProgramClock().now());
  const int first = st.columns() - sums.ColumnCount();
  while (st.next()) {
    StockRow r;
    items::ScanItem(st, r.item, today);
    r.item.Opening.reset();
    FillSizeStock(c, r.item);
    sums.ReadColumns(sqlite::StmtRow(st), r, first);
    r.Opening = billing::RoundQty(r.Opening);
    r.In = billing::RoundQty(r.In);
    r.Out = billing::RoundQty(r.Out);
    r.Stock = billing::RoundQty(r.Opening + r.In - r.Out);
    each(std::move(r));
  }
}

std::vector<StockRow> StockReport(sqlite::Conn& c, std::string_view sector, const items::ItemQuery& query) {
  std::vector<StockRow> out;
  EachStockRow(c, sector, query, [&out](StockRow&& r) { out.push_back(std::move(r)); });
  return out;
}

core::Json StockRowJson(const StockRow& r) {
  core::Json out = items::ItemJson(r.item);
  stockRowFields().Write(r, out);
  return out;
}

void FillSizeStock(sqlite::Conn& c, items::Item& it) {
  if (!it.Sizes) return;
  for (auto& s : *it.Sizes) {
    if (s.ID.empty()) continue;
    auto st = c.query("SELECT qty FROM item_stock WHERE item_id = ?", s.ID);
    s.Stock = st.next() ? billing::RoundQty(st.real(0)) : 0;
  }
}

void FillSizeStock(sqlite::Conn& c, std::vector<items::Item>& list) {
  for (auto& it : list) FillSizeStock(c, it);
}

}  // namespace zlm::stock
