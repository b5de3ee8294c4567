#include "stock/reports_lots.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "items/items.h"
#include "items/lots.h"
#include "items/search.h"
#include "stock/internal.h"

namespace zlm::stock {
namespace {

using billing::RoundQty;

// Per batch of the report's items: its dates and what came in and went out.
constexpr const char* kBatchRows =
    " FROM (SELECT item_id, batch, MAX(mfg) AS mfg, MAX(expiry) AS expiry, "
    "        SUM(CASE WHEN qty > 0 THEN qty ELSE 0 END) AS qin, -SUM(CASE WHEN qty < 0 THEN qty ELSE 0 END) AS qout "
    "      FROM stock_moves WHERE batch <> '' GROUP BY item_id, batch) m "
    "JOIN items i ON i.id = m.item_id WHERE ";
constexpr const char* kBatchOrder = " ORDER BY m.expiry = '', m.expiry, i.name COLLATE NOCASE, m.batch";

// The movements of a history in the order of the books: opening rows
// first, then lines by bill date, creation, the bill's storage order and
// line number.
constexpr const char* kHistoryOrder = " ORDER BY m.kind, m.day, m.at, s.rowid, m.seq";

// The moves of every serial of the report's items (or of one item).
constexpr const char* kSerialMoves =
    " FROM stock_moves m JOIN items i ON i.id = m.item_id LEFT JOIN sales s ON m.kind = 1 AND s.id = m.sale_id "
    "WHERE m.serials <> '' AND (?1 = '' OR m.item_id = ?1) AND ";

bool contains(const std::string& hay, const std::string& needle) {
  return needle.empty() || hay.find(needle) != std::string::npos;
}

template <class Row>
std::vector<Row> pageOf(std::vector<Row>& all, const store::Page& page) {
  const auto [a, b] = page.span(all.size());
  return {std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(a)),
          std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(b))};
}

void addTo(LotCount& c, const BatchRow& r) {
  ++c.Batches;
  c.Qty += r.Stock;
  c.Value += r.Value;
}

const core::FieldTable<LotCount>& lotCountFields() {
  using core::Field;
  using R = LotCount;
  static const core::FieldTable<R> table{
      Field("batches", &R::Batches),
      Field("qty", &R::Qty, nullptr, [](const double& v, core::Json& out) { out = RoundQty(v); }),
      Field("value", &R::Value),
  };
  return table;
}

// A batch row's columns: "in" and "out" are read unrounded, and the figures
// that follow from them are worked out after.
const core::FieldTable<BatchRow>& batchRowFields() {
  using core::Field;
  using R = BatchRow;
  static const core::FieldTable<R> table{
      Field("itemId", &R::ItemID).column("i.id"),
      Field("item", &R::Item).column("i.name"),
      Field("group", &R::Group).column("i.grp"),
      Field("unit", &R::Unit).column("i.unit"),
      Field("batch", &R::Batch).column("m.batch"),
      Field("mfg", &R::Mfg).column("m.mfg"),
      Field("expiry", &R::Expiry).column("m.expiry"),
      Field("days", &R::Days),
      Field("in", &R::In).column("m.qin"),
      Field("out", &R::Out).column("m.qout"),
      Field("stock", &R::Stock),
      Field("value", &R::Value),
      Field("expired", &R::Expired),
      Field("soon", &R::Soon),
  };
  return table;
}

// What a batch row is found and valued by, beside its own columns.
struct BatchItem {
  std::string Barcode;
  int64_t Rate = 0;  // the item's cost, or its price without one
};

const core::FieldTable<BatchItem>& batchItemFields() {
  using core::Field;
  using R = BatchItem;
  static const core::FieldTable<R> table{
      Field("barcode", &R::Barcode).column("i.barcode"),
      Field("rate", &R::Rate).column("CASE WHEN i.cost > 0 THEN i.cost ELSE i.price END"),
  };
  return table;
}

// The serials a move carries and their item, beside the move itself.
struct SerialsMoved {
  std::string Serials, ItemID, Item, Group;
};

const core::FieldTable<SerialsMoved>& serialsMovedFields() {
  using core::Field;
  using R = SerialsMoved;
  static const core::FieldTable<R> table{
      Field("serials", &R::Serials).column("m.serials"),
      Field("itemId", &R::ItemID).column("i.id"),
      Field("item", &R::Item).column("i.name"),
      Field("group", &R::Group).column("i.grp"),
  };
  return table;
}

// The dates a batch's move carries.
struct BatchDates {
  std::string Mfg, Expiry;
};

const core::FieldTable<BatchDates>& batchDatesFields() {
  using core::Field;
  using R = BatchDates;
  static const core::FieldTable<R> table{
      Field("mfg", &R::Mfg).column("m.mfg"),
      Field("expiry", &R::Expiry).column("m.expiry"),
  };
  return table;
}

// One serial's trail: its row, running count and moves.
struct SerialTrail {
  SerialRow row;
  int64_t count = 0;
  std::vector<SerialMove> moves;
};

// The trails of the serials of the sector's items (or of one item). With
// wanted set, only that serial's trails, with their moves; without, every
// serial's, its moves counted but not kept, so a long past is never held.
std::vector<SerialTrail> serialTrails(sqlite::Conn& q, std::string_view sector, std::string_view itemID,
                                      const std::string* wanted = nullptr) {
  const items::SqlWhere where = items::ItemWhere(q, sector, items::ItemQuery{});
  sqlite::Stmt st = q.prepare("SELECT " + ledgerMoveFields().Columns() + ", " + serialsMovedFields().Columns() +
                              kSerialMoves + "(" + where.sql + ")" + kHistoryOrder);
  st.bind(1, itemID);
  for (std::size_t k = 0; k < where.args.size(); ++k) st.bind(static_cast<int>(k + 2), where.args[k]);
  std::vector<SerialTrail> out;
  std::map<std::pair<std::string, std::string>, std::size_t> at;
  while (st.next()) {
    const sqlite::StmtRow row(st);
    LedgerMove lm;
    ledgerMoveFields().ReadColumns(row, lm);
    SerialsMoved sm;
    serialsMovedFields().ReadColumns(row, sm, ledgerMoveFields().ColumnCount());
    SerialMove m = serialMoveOf(std::move(lm));
    for (const std::string& serial : items::SplitSerials(sm.Serials)) {
      if (wanted && serial != *wanted) continue;
      auto [it, fresh] = at.try_emplace({sm.ItemID, serial}, out.size());
      if (fresh) {
        SerialTrail t;
        t.row.Serial = serial;
        t.row.ItemID = sm.ItemID;
        t.row.Item = sm.Item;
        t.row.Group = sm.Group;
        out.push_back(std::move(t));
      }
      SerialTrail& t = out[it->second];
      t.count += m.In ? 1 : -1;
      (m.In ? t.row.Came : t.row.Went) = m;
      ++t.row.Moves;
      if (wanted) t.moves.push_back(m);
    }
  }
  for (SerialTrail& t : out) t.row.InStock = t.count > 0;
  return out;
}

const core::FieldTable<SerialMove>& serialMoveFields() {
  using core::Field;
  using R = SerialMove;
  static const core::FieldTable<R> table{
      Field("date", &R::Date), Field("id", &R::ID),       Field("type", &R::Type),
      Field("no", &R::No),     Field("party", &R::Party), Field("in", &R::In),
  };
  return table;
}

// A move or null.
core::TableField<SerialRow> moveOrNull(std::string name, std::optional<SerialMove> SerialRow::*m) {
  return core::Field(std::move(name), m, nullptr, [](const std::optional<SerialMove>& v, core::Json& out) {
    if (v)
      serialMoveFields().Write(*v, out);
    else
      out = nullptr;
  });
}

const core::FieldTable<SerialRow>& serialRowFields() {
  using core::Field;
  using R = SerialRow;
  static const core::FieldTable<R> table{
      Field("serial", &R::Serial), Field("itemId", &R::ItemID),   Field("item", &R::Item),
      Field("group", &R::Group),   Field("inStock", &R::InStock), moveOrNull("came", &R::Came),
      moveOrNull("went", &R::Went), Field("moves", &R::Moves),
  };
  return table;
}

const core::FieldTable<BatchReport>& batchReportFields() {
  using core::Field;
  using R = BatchReport;
  static const core::FieldTable<R> table{
      Field("status", &R::Status),
      Field("days", &R::Days),
      Field("today", &R::Today),
      Field("stock", &R::Stock, lotCountFields()),
      Field("soon", &R::Soon, lotCountFields()),
      Field("expired", &R::Expired, lotCountFields()),
      Field("total", &R::Total),
      Field("sum", &R::Sum, batchRowFields()),
      Field("rows", &R::Rows, batchRowFields()),
  };
  return table;
}

const core::FieldTable<BatchHistory>& batchHistoryFields() {
  using core::Field;
  using R = BatchHistory;
  static const core::FieldTable<R> table{
      Field("itemId", &R::ItemID),
      Field("item", &R::Item),
      Field("unit", &R::Unit),
      Field("batch", &R::Batch),
      Field("mfg", &R::Mfg),
      Field("expiry", &R::Expiry),
      Field("in", &R::In),
      Field("out", &R::Out),
      Field("stock", &R::Stock),
      // The ledger's rows are written as the item ledger writes them.
      Field("rows", &R::Rows, nullptr,
            [](const std::vector<ItemLedgerRow>& rows, core::Json& out) {
              out = core::Json::array();
              for (const ItemLedgerRow& r : rows) out.push_back(ItemLedgerRowJson(r));
            }),
  };
  return table;
}

const core::FieldTable<SerialReport>& serialReportFields() {
  using core::Field;
  using R = SerialReport;
  static const core::FieldTable<R> table{
      Field("status", &R::Status), Field("inStock", &R::InStock),         Field("out", &R::Out),
      Field("total", &R::Total),   Field("rows", &R::Rows, serialRowFields()),
  };
  return table;
}

}  // namespace

BatchReport EachBatchRow(sqlite::Conn& q, std::string_view sector, std::string_view search, std::string_view status,
                         int64_t days, const std::function<void(BatchRow&&)>& each) {
  BatchReport out;
  out.Status = status == "all" || status == "soon" || status == "expired" ? std::string(status) : "stock";
  out.Days = days >= 1 && days <= 3650 ? static_cast<int>(days) : 90;
  const core::Time now = core::ProgramClock().now();
  out.Today = core::LocalDate(now);
  const std::string needle = core::ToLower(core::TrimSpace(search));
  const items::SqlWhere where = items::ItemWhere(q, sector, items::ItemQuery{});
  sqlite::Stmt st = q.prepare("SELECT " + batchRowFields().Columns() + ", " + batchItemFields().Columns() + kBatchRows +
                              "(" + where.sql + ")" + kBatchOrder);
  items::BindArgs(st, where.args);
  int64_t kept = 0;
  double sumIn = 0, sumOut = 0, sumStock = 0;
  while (st.next()) {
    const sqlite::StmtRow row(st);
    BatchRow r;
    batchRowFields().ReadColumns(row, r);
    BatchItem item;
    batchItemFields().ReadColumns(row, item, batchRowFields().ColumnCount());
    if (!needle.empty() && !contains(core::ToLower(r.Item + '\0' + r.Batch + '\0' + r.Group), needle) &&
        item.Barcode != search) {
      continue;
    }
    const double qin = r.In, qout = r.Out;
    r.In = RoundQty(qin);
    r.Out = RoundQty(qout);
    r.Stock = RoundQty(qin - qout);
    r.Value = r.Stock > 0 ? billing::Value(item.Rate, r.Stock) : 0;
    int left = 0;
    if (items::DaysLeft(r.Expiry, now, left)) {
      r.Days = left;
      r.Expired = left < 0;
      r.Soon = left >= 0 && left <= out.Days;
    }
    if (r.Stock > 0) {
      addTo(out.Stock, r);
      if (r.Expired) addTo(out.Expired, r);
      if (r.Soon) addTo(out.Soon, r);
    }
    const bool keep =
        out.Status == "all" || (r.Stock > 0 && (out.Status == "stock" || (out.Status == "soon" && r.Soon) ||
                                                (out.Status == "expired" && r.Expired)));
    if (!keep) continue;
    sumIn += r.In;
    sumOut += r.Out;
    sumStock += r.Stock;
    out.Sum.Value += r.Value;
    ++kept;
    each(std::move(r));
  }
  out.Sum.In = RoundQty(sumIn);
  out.Sum.Out = RoundQty(sumOut);
  out.Sum.Stock = RoundQty(sumStock);
  out.Total = kept;
  return out;
}

BatchReport BatchReportOf(sqlite::Conn& q, std::string_view sector, std::string_view search, std::string_view status,
                          int64_t days, const store::Page& page) {
  std::vector<BatchRow> kept;
  BatchReport out =
      EachBatchRow(q, sector, search, status, days, [&kept](BatchRow&& r) { kept.push_back(std::move(r)); });
  out.Rows = pageOf(kept, page);
  return out;
}

core::Json BatchReportJson(const BatchReport& r) {
  core::Json o;
  batchReportFields().Write(r, o);
  return o;
}

BatchHistory EachBatchHistoryRow(sqlite::Conn& q, std::string_view itemID, std::string_view batch,
                                 const std::function<void(ItemLedgerRow&&)>& each) {
  const items::Item it = items::GetItem(q, itemID);
  BatchHistory h;
  h.ItemID = it.ID;
  h.Item = it.Name;
  h.Unit = it.Unit;
  h.Batch = items::TidyBatch(batch);
  sqlite::Stmt st = q.query("SELECT " + ledgerMoveFields().Columns() + ", " + batchDatesFields().Columns() +
                                " FROM stock_moves m LEFT JOIN sales s ON m.kind = 1 AND s.id = m.sale_id "
                                "WHERE m.item_id = ?1 AND m.batch = ?2 AND m.batch <> ''" +
                                kHistoryOrder,
                            it.ID, h.Batch);
  double in = 0, out = 0;
  bool any = false;
  while (st.next()) {
    const sqlite::StmtRow row(st);
    LedgerMove m;
    ledgerMoveFields().ReadColumns(row, m);
    BatchDates dates;
    batchDatesFields().ReadColumns(row, dates, ledgerMoveFields().ColumnCount());
    if (m.Qty > 0)
      in += m.Qty;
    else
      out -= m.Qty;
    ItemLedgerRow r = ledgerRowOf(std::move(m));
    r.Balance = RoundQty(in - out);
    h.Mfg = std::max(h.Mfg, dates.Mfg);
    h.Expiry = std::max(h.Expiry, dates.Expiry);
    any = true;
    each(std::move(r));
  }
  if (!any) throw core::NotFoundError();
  h.In = RoundQty(in);
  h.Out = RoundQty(out);
  h.Stock = RoundQty(in - out);
  return h;
}

BatchHistory BatchHistoryOf(sqlite::Conn& q, std::string_view itemID, std::string_view batch) {
  std::vector<ItemLedgerRow> rows;
  BatchHistory h = EachBatchHistoryRow(q, itemID, batch, [&rows](ItemLedgerRow&& r) { rows.push_back(std::move(r)); });
  h.Rows = std::move(rows);
  return h;
}

core::Json BatchHistoryJson(const BatchHistory& h) {
  core::Json o;
  batchHistoryFields().Write(h, o);
  return o;
}

SerialReport SerialReportOf(sqlite::Conn& q, std::string_view sector, std::string_view search, std::string_view status,
                            std::string_view itemID, const store::Page& page) {
  SerialReport out;
  out.Status = status == "all" || status == "out" ? std::string(status) : "stock";
  const std::string needle = core::ToLower(core::TrimSpace(search));
  struct Kept {
    SerialRow row;
    bool exact;
    std::string item;
  };
  std::vector<Kept> kept;
  for (SerialTrail& t : serialTrails(q, sector, itemID)) {
    const std::string serial = core::ToLower(t.row.Serial), item = core::ToLower(t.row.Item);
    if (!needle.empty() && !contains(serial, needle) && !contains(item, needle)) continue;
    ++(t.row.InStock ? out.InStock : out.Out);
    if (out.Status == "stock" && !t.row.InStock) continue;
    if (out.Status == "out" && t.row.InStock) continue;
    kept.push_back({std::move(t.row), !needle.empty() && serial == needle, item});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.exact != b.exact) return a.exact;
    if (a.item != b.item) return a.item < b.item;
    return a.row.Serial < b.row.Serial;
  });
  out.Total = static_cast<int64_t>(kept.size());
  const auto [a, b] = page.span(kept.size());
  for (std::size_t k = a; k < b; ++k) out.Rows.push_back(std::move(kept[k].row));
  return out;
}

core::Json SerialReportJson(const SerialReport& r) {
  core::Json o;
  serialReportFields().Write(r, o);
  return o;
}

SerialHistory SerialHistoryOf(sqlite::Conn& q, std::string_view sector, std::string_view itemID,
                              std::string_view serial) {
  const std::string wanted = core::TrimSpace(serial);
  for (SerialTrail& t : serialTrails(q, sector, itemID, &wanted)) {
    if (t.row.Serial != wanted) continue;
    return {std::move(t.row), std::move(t.moves)};
  }
  throw core::NotFoundError();
}

core::Json SerialHistoryJson(const SerialHistory& h) {
  // The serial's row with its moves beside it.
  core::Json o;
  serialRowFields().Write(h.Head, o);
  core::Json& rows = o["rows"] = core::Json::array();
  for (const SerialMove& m : h.Rows) serialMoveFields().Write(m, rows.emplace_back());
  return o;
}

}  // namespace zlm::stock
