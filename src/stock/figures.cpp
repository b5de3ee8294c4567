#include "stock/figures.h"

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "billing/billing.h"
#include "core/clock.h"
#include "core/fields.h"

namespace zlm::stock {

void EachStockRow(sqlite::Conn& c, std::string_view sector, const items::ItemQuery& query,
                  const std::function<void(StockRow&&)>& each) {
  items::SqlWhere where = items::ItemWhere(c, sector, query);
  // The members whose stock a row sums: the item, and with Fold its variants.
  std::string m = query.Fold ? "IN (SELECT i.id UNION ALL SELECT c.id FROM items c WHERE c.parent_id = i.id)" : "= i.id";
  auto sum = [&](const char* figure) {
    return "COALESCE((SELECT SUM(k." + std::string(figure) + ") FROM item_stock k WHERE k.item_id " + m + "), 0)";
  };
  std::string sql = "SELECT " + std::string(items::ItemColumns()) + ", " + sum("opening") + ", " + sum("stock_in") +
                    ", " + sum("stock_out") + " FROM items i WHERE " + where.sql +
                    " ORDER BY i.grp COLLATE NOCASE, i.name COLLATE NOCASE, i.rowid";
  auto st = c.prepare(sql);
  items::BindArgs(st, where.args);
  std::string today = core::LocalDate(core::ProgramClock().now());
  int first = st.columns() - 3;
  while (st.next()) {
    StockRow r;
    items::ScanItem(st, r.item, today);
    r.item.Opening.reset();
    FillSizeStock(c, r.item);
    r.Opening = billing::RoundQty(st.real(first));
    r.In = billing::RoundQty(st.real(first + 1));
    r.Out = billing::RoundQty(st.real(first + 2));
    r.Stock = billing::RoundQty(r.Opening + r.In - r.Out);
    each(std::move(r));
  }
}

std::vector<StockRow> StockReport(sqlite::Conn& c, std::string_view sector, const items::ItemQuery& query) {
  std::vector<StockRow> out;
  EachStockRow(c, sector, query, [&out](StockRow&& r) { out.push_back(std::move(r)); });
  return out;
}

namespace {

// What a stock row adds to its item's members.
const core::FieldTable<StockRow>& stockRowFields() {
  using core::Field;
  using R = StockRow;
  static const core::FieldTable<R> table{
      Field("opening", &R::Opening),
      Field("in", &R::In),
      Field("out", &R::Out),
      Field("stock", &R::Stock),
  };
  return table;
}

}  // namespace

core::Json StockRowJSON(const StockRow& r) {
  core::Json out = items::ItemJSON(r.item);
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
