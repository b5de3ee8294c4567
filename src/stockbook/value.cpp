#include "stockbook/stockbook.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "core/fields.h"
#include "core/stock_worth.h"
#include "sqlite/exact_sum.h"

namespace zlm::stockbook {
namespace {

double roundAway(double v) { return std::round(v); }

int64_t sat(__int128 v) { return sqlite::Saturated(v); }

// One stockable item's row of the stock value: its cost, the quantities its
// lines moved (in thousandths) and their incoming value, and its opening.
struct StockRow {
  int64_t Cost = 0;
  int64_t NetMilli = 0;  // net quantity moved by lines
  int64_t InMilli = 0;   // quantity brought in by purchase-side lines
  double InValue = 0;    // their value
  double OpenQty = 0, OpenValue = 0;
};

// Stock per stockable item before a day (?2): the item's opening rows dated
// on or before ?1 and the lines that move stock on bills dated before ?2.
// Each item's lines are kept summed as they are written (item_line_sums, in
// thousandths, so every sum is exact in any order): the lines before a day
// are those totals less the lines dated on or after it, read by date through
// sale_lines_day, so a statement up to the last day reads almost no line.
// Incoming quantity and value are those of purchase-side lines bringing
// goods in (buy, the bill type's copy on its lines).
const core::FieldTable<StockRow>& stockItemFields() {
  using S = StockRow;
  static const core::FieldTable<S> t{
      core::Field("cost", &S::Cost).column("i.cost"),
      core::Field("netMilli", &S::NetMilli).column("COALESCE(n.qin - n.qout, 0) - COALESCE(late.q, 0)"),
      core::Field("inMilli", &S::InMilli).column("COALESCE(n.bqty, 0) - COALESCE(late.bq, 0)"),
      core::Field("inValue", &S::InValue).column("COALESCE(n.bval, 0) - COALESCE(late.bv, 0)"),
      core::Field("openQty", &S::OpenQty).column("COALESCE(SUM(o.qty), 0)"),
      core::Field("openValue", &S::OpenValue).column("COALESCE(SUM(o.qty * o.rate), 0)"),
  };
  return t;
}

// The opening rows are summed item by item as the items are walked in rowid
// order (one probe of their item index each, with no sorting and no index
// built over them for the query); an item's other columns are the same on
// each of its rows.
// Each item's rows are added in the order of that index, as a grouping of
// the opening rows alone would add them.
const std::string& stockItemsSql() {
  static const std::string sql =
      "SELECT " + stockItemFields().Columns() +
      " FROM items i LEFT JOIN item_line_sums n ON n.item_id = i.id "
      "LEFT JOIN (SELECT item_id, SUM(CAST(round(stock_qty * 1000) AS INTEGER)) AS q, "
      "    SUM(CASE WHEN stock_qty > 0 AND buy THEN CAST(round(stock_qty * 1000) AS INTEGER) ELSE 0 END) AS bq, "
      "    exact_sum(CASE WHEN stock_qty > 0 AND buy THEN taxable ELSE 0 END) AS bv "
      "  FROM sale_lines INDEXED BY sale_lines_day WHERE stock_qty <> 0 AND day >= ?2 GROUP BY item_id) late "
      "  ON late.item_id = i.id "
      "LEFT JOIN opening_stock o ON o.item_id = i.id AND o.date <= ?1 "
      "WHERE i.stockable = 1 GROUP BY i.rowid";
  return sql;
}

// The same without any line (no day given): the opening rows alone. An item
// without one has no stock and so no value.
const core::FieldTable<StockRow>& openingItemFields() {
  using S = StockRow;
  static const core::FieldTable<S> t{
      core::Field("cost", &S::Cost).column("i.cost"),         core::Field("netMilli", &S::NetMilli).column("0"),
      core::Field("inMilli", &S::InMilli).column("0"),        core::Field("inValue", &S::InValue).column("0"),
      core::Field("openQty", &S::OpenQty).column("o.q"),      core::Field("openValue", &S::OpenValue).column("o.v"),
  };
  return t;
}

// Each item's opening rows dated on or before ?1: quantity, value and first
// date, summed by SQLite in the order of the item index.
constexpr const char* kOpeningByItem =
    "SELECT item_id, SUM(qty) AS q, SUM(qty * rate) AS v, MIN(date) AS first_day FROM opening_stock "
    "WHERE date <= ?1 GROUP BY item_id";

const std::string& openingItemsSql() {
  static const std::string sql = "SELECT " + openingItemFields().Columns() + " FROM (" + kOpeningByItem +
                                 ") o CROSS JOIN items i ON i.id = o.item_id WHERE i.stockable = 1";
  return sql;
}

}  // namespace

int64_t AvgValue(int64_t cost, double qty, double openQty, double openValue, double inQty, double inValue) {
  return core::AverageWorth(cost, qty, openQty, openValue, inQty, inValue);
}

namespace {

// The stock value over the rows of stockItemsSql or openingItemsSql, read by
// their table; with master, also the value of the opening rows alone (as
// openingItemsSql would give it), from the same rows.
int64_t sumStock(sqlite::Stmt& st, const core::FieldTable<StockRow>& fields, int64_t* master) {
  __int128 sum = 0, open = 0;
  StockRow r;
  while (st.next()) {
    fields.ReadColumns(sqlite::StmtRow(st), r);
    // Line quantities come in thousandths.
    const double inQty = static_cast<double>(r.InMilli) / 1000;
    const double qty = core::StockQty(r.NetMilli, r.OpenQty);
    sum += AvgValue(r.Cost, qty, r.OpenQty, r.OpenValue, inQty, r.InValue);
    if (master) open += AvgValue(r.Cost, roundAway(r.OpenQty * 1000) / 1000, r.OpenQty, r.OpenValue, 0, 0);
  }
  if (master) *master = sat(open);
  return sat(sum);
}

}  // namespace

int64_t StockValue(sqlite::Conn& q, std::string_view openAsOf, std::string_view before) {
  if (before.empty()) {
    sqlite::Stmt st = q.query(openingItemsSql(), openAsOf);
    return sumStock(st, openingItemFields(), nullptr);
  }
  sqlite::Stmt st = q.query(stockItemsSql(), openAsOf, before);
  return sumStock(st, stockItemFields(), nullptr);
}

int64_t StockValueAndOpening(sqlite::Conn& q, std::string_view openAsOf, std::string_view before, int64_t& opening) {
  if (before.empty()) {
    opening = StockValue(q, openAsOf, "");
    return opening;
  }
  sqlite::Stmt st = q.query(stockItemsSql(), openAsOf, before);
  return sumStock(st, stockItemFields(), &opening);
}

std::vector<OpeningRows> OpeningAsOf(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view asOf,
                                     std::unordered_map<uint32_t, std::map<std::string, LotSum>>* lots) {
  std::vector<OpeningRows> out(places.size());
  {
    sqlite::Stmt st = q.query(kOpeningByItem, asOf);
    while (st.next()) {
      const uint32_t place = places.Find(st.view(0));
      if (place == core::ItemPlaces::kNone) continue;
      OpeningRows& o = out[place];
      o.Qty = st.real(1);
      o.Value = st.real(2);
      o.FirstDay = st.text(3);
    }
  }
  if (!lots) return out;
  sqlite::Stmt st =
      q.query("SELECT item_id, batch, qty, expiry FROM opening_stock WHERE batch <> '' AND date <= ?", asOf);
  while (st.next()) {
    const uint32_t place = places.Find(st.view(0));
    if (place == core::ItemPlaces::kNone) continue;
    LotSum& l = (*lots)[place][st.text(1)];
    l.Qty += st.real(2);
    l.Expiry = std::max(l.Expiry, st.text(3));
  }
  return out;
}

}  // namespace zlm::stockbook
