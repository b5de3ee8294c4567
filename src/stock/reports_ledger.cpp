#include "stock/reports_ledger.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "accounts/period.h"
#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "items/groups.h"
#include "items/items.h"
#include "items/search.h"
#include "stock/internal.h"
#include "stockbook/stockbook.h"

namespace zlm::stock {
namespace {

using billing::RoundQty;

double fromMilli(int64_t milli) { return static_cast<double>(milli) / 1000; }

// Every movement of one item up to `to`: its opening rows (kind 0) and its
// moving lines with their bill, in the order of the books.
constexpr const char* kItemMoves =
    " FROM stock_moves m LEFT JOIN sales s ON m.kind = 1 AND s.id = m.sale_id "
    "WHERE m.item_id = ?1 AND m.day <= ?2 "
    "ORDER BY m.kind, m.day, m.at, m.sale_id, m.seq";

// Per stockable item of the condition: its name, group, parent and size; its
// opening rows and lines come from their own reads, joined here by item. The
// rows come in table order with what orders them (the parent's name or the
// item's own, size order, creation) and are sorted by SortKeys::AddItemOrder.
constexpr const char* kSummaryHead =
    " FROM items i LEFT JOIN items p ON i.parent_id <> '' AND p.id = i.parent_id "
    "WHERE i.stockable = 1 AND ";

const core::FieldTable<ItemLedgerRow>& itemLedgerRowFields() {
  using core::Field;
  using R = ItemLedgerRow;
  static const core::FieldTable<R> table{
      Field("date", &R::Date), Field("id", &R::ID),       Field("type", &R::Type),
      Field("no", &R::No),     Field("party", &R::Party), Field("in", &R::In),
      Field("out", &R::Out),   Field("rate", &R::Rate),   Field("balance", &R::Balance),
  };
  return table;
}

const core::FieldTable<ItemLedger>& itemLedgerFields() {
  using core::Field;
  using R = ItemLedger;
  static const core::FieldTable<R> table{
      Field("id", &R::ID),           Field("name", &R::Name),   Field("unit", &R::Unit),
      Field("group", &R::Group),     Field("from", &R::From),   Field("to", &R::To),
      Field("opening", &R::Opening), Field("in", &R::In),       Field("out", &R::Out),
      Field("closing", &R::Closing), Field("total", &R::Total), Field("rows", &R::Rows, itemLedgerRowFields()),
  };
  return table;
}

const core::FieldTable<StockSumRow>& sumRowFields() {
  using core::Field;
  using R = StockSumRow;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("i.id"),
      Field("name", &R::Name).column("i.name"),
      Field("group", &R::Group).column("i.grp"),
      Field("unit", &R::Unit).column("i.unit"),
      Field("opening", &R::Opening),
      Field("in", &R::In),
      Field("out", &R::Out),
      Field("closing", &R::Closing),
      Field("parentId", &R::ParentID).column("i.parent_id").omitEmpty(),
      Field("parent", &R::Parent).column("COALESCE(p.name, '')").omitEmpty(),
      Field("size", &R::Size).column("i.size").omitEmpty(),
      Field("colour", &R::Colour).column("i.colour").omitEmpty(),
  };
  return table;
}

const core::FieldTable<StockSummary>& stockSummaryFields() {
  using core::Field;
  using R = StockSummary;
  static const core::FieldTable<R> table{
      Field("groupId", &R::GroupID),
      Field("group", &R::Group),
      Field("from", &R::From),
      Field("to", &R::To),
      Field("rows", &R::Rows, sumRowFields()),
      Field("total", &R::Total, sumRowFields()),
  };
  return table;
}

}  // namespace

const core::FieldTable<ItemOrder>& itemOrderFields() {
  using core::Field;
  using R = ItemOrder;
  static const core::FieldTable<R> table{
      Field("name", &R::Name).column("COALESCE(p.name, i.name)"),
      Field("sizeSort", &R::SizeSort).column("i.size_sort"),
      Field("created", &R::Created).column("i.created_at"),
      Field("rowId", &R::RowID).column("i.rowid"),
  };
  return table;
}

void ItemTexts::put(std::string_view t) {
  if (t.size() > UINT32_MAX) throw core::InvalidError("An item's text is too long for a stock report.");
  const auto n = static_cast<uint32_t>(t.size());
  texts_.append(reinterpret_cast<const char*>(&n), sizeof n);
  texts_.append(t);
}

std::string_view ItemTexts::text(std::size_t at) const {
  uint32_t n = 0;
  std::memcpy(&n, texts_.data() + at, sizeof n);
  return std::string_view(texts_).substr(at + sizeof n, n);
}

namespace {

// The stock summary's rows in report order, handed to each; `count` learns
// how many there will be before the first.
StockSummary summaryRows(sqlite::Conn& q, std::string_view sector, std::string_view groupID, std::string_view from,
                         std::string_view to, const std::function<void(std::size_t)>& count,
                         const std::function<void(StockSumRow&&)>& each) {
  const accounts::Period p = accounts::SettlePeriod(from, to);
  StockSummary out;
  out.GroupID = std::string(groupID);
  out.From = p.From;
  out.To = p.To;
  if (!groupID.empty()) {
    const items::GroupTree groups = items::LoadGroups(q, sector, false);
    const auto g = groups.find(std::string(groupID));
    if (g == groups.end()) throw core::NotFoundError();
    out.Group = g->second.Name;
  }
  items::ItemQuery query;
  query.GroupID = std::string(groupID);
  const items::SqlWhere where = items::ItemWhere(q, sector, query);
  // The rows' texts are kept packed as they are read, and their figures sit
  // in flat tables by the row's place, found from the item id.
  ItemTexts heads;
  SortKeys keys;
  {
    sqlite::Stmt st = q.prepare("SELECT " + sumRowFields().Columns() + ", " + itemOrderFields().Columns() +
                                kSummaryHead + "(" + where.sql + ")");
    items::BindArgs(st, where.args);
    StockSumRow r;
    ItemOrder order;
    while (st.next()) {
      const sqlite::StmtRow row(st);
      sumRowFields().ReadColumns(row, r);
      itemOrderFields().ReadColumns(row, order, sumRowFields().ColumnCount());
      keys.AddItemOrder(r.Group, r.ParentID, order);
      heads.add(r);
    }
  }
  const std::size_t n = heads.size();
  ItemPlaces places(n);
  for (std::size_t k = 0; k < n; ++k) places.Add(heads.id(k));
  // Each row's place is its index among the heads, an item being listed once.
  const std::vector<stockbook::PeriodQty> moved =
      stockbook::QtyOverPeriod(q, places, p.From, p.To, core::AddDays(p.To, 1));
  count(n);
  double tOpen = 0, tIn = 0, tOut = 0, tClose = 0;
  for (const uint32_t k : keys.Sorted()) {
    StockSumRow r;
    heads.get(k, r);
    const stockbook::PeriodQty& m = moved[k];
    r.Opening = RoundQty(m.Opening + fromMilli(m.Before));
    r.In = RoundQty(fromMilli(m.In));
    r.Out = RoundQty(fromMilli(m.Out));
    r.Closing = RoundQty(r.Opening + r.In - r.Out);
    tOpen += r.Opening;
    tIn += r.In;
    tOut += r.Out;
    tClose += r.Closing;
    each(std::move(r));
  }
  out.Total.Opening = RoundQty(tOpen);
  out.Total.In = RoundQty(tIn);
  out.Total.Out = RoundQty(tOut);
  out.Total.Closing = RoundQty(tClose);
  return out;
}

}  // namespace

const core::FieldTable<LedgerMove>& ledgerMoveFields() {
  using core::Field;
  using R = LedgerMove;
  static const core::FieldTable<R> table{
      Field("opening", &R::Opening).column("m.kind = 0"),
      Field("date", &R::Date).column("m.day"),
      Field("id", &R::ID).column("m.sale_id"),
      Field("type", &R::Type).column("CASE WHEN m.kind = 0 THEN 'opening' ELSE s.vtype END"),
      Field("no", &R::No).column("CASE WHEN m.kind = 0 THEN '' ELSE s.series || '-' || s.bill_no END"),
      Field("party", &R::Party).column("COALESCE(s.party_name, '')"),
      Field("qty", &R::Qty).column("m.qty"),
      Field("rate", &R::Rate).column("m.rate"),
  };
  return table;
}

SerialMove serialMoveOf(LedgerMove&& m) {
  SerialMove out;
  out.Date = std::move(m.Date);
  out.ID = std::move(m.ID);
  out.Type = std::move(m.Type);
  out.No = std::move(m.No);
  out.Party = std::move(m.Party);
  out.In = m.Opening || m.Qty > 0;
  return out;
}

ItemLedgerRow ledgerRowOf(LedgerMove&& m) {
  ItemLedgerRow r;
  r.Date = std::move(m.Date);
  r.ID = std::move(m.ID);
  r.Type = std::move(m.Type);
  r.No = std::move(m.No);
  r.Party = std::move(m.Party);
  if (m.Qty > 0)
    r.In = RoundQty(m.Qty);
  else
    r.Out = RoundQty(-m.Qty);
  r.Rate = m.Rate;
  return r;
}

core::Json ItemLedgerRowJson(const ItemLedgerRow& r) {
  core::Json o;
  itemLedgerRowFields().Write(r, o);
  return o;
}

ItemLedger EachItemLedgerRow(sqlite::Conn& q, std::string_view itemID, std::string_view from, std::string_view to,
                             const std::function<void(ItemLedgerRow&&)>& each) {
  const accounts::Period p = accounts::SettlePeriod(from, to);
  if (itemID.empty()) throw core::NotFoundError();
  const items::Item it = items::GetItem(q, itemID);
  ItemLedger out;
  out.ID = it.ID;
  out.Name = it.Name;
  out.Unit = it.Unit;
  out.Group = it.Group;
  out.From = p.From;
  out.To = p.To;
  // Opening rows come first and lines by date, so the opening is whole by
  // the first line of the period and each row's balance is known as it is read.
  double opening = 0, balance = 0, in = 0, outQty = 0;
  bool opened = false;
  int64_t count = 0;
  sqlite::Stmt st = q.query("SELECT " + ledgerMoveFields().Columns() + kItemMoves, itemID, p.To);
  while (st.next()) {
    LedgerMove m;
    ledgerMoveFields().ReadColumns(sqlite::StmtRow(st), m);
    if (m.Opening || m.Date < p.From) {
      opening += m.Qty;
      continue;
    }
    if (!opened) {
      opened = true;
      balance = RoundQty(opening);
    }
    balance = RoundQty(balance + m.Qty);
    ItemLedgerRow r = ledgerRowOf(std::move(m));
    r.Balance = balance;
    in += r.In;
    outQty += r.Out;
    ++count;
    each(std::move(r));
  }
  out.Opening = RoundQty(opening);
  out.In = RoundQty(in);
  out.Out = RoundQty(outQty);
  out.Closing = opened ? balance : out.Opening;
  out.Total = count;
  return out;
}

ItemLedger ItemLedgerOf(sqlite::Conn& q, std::string_view itemID, std::string_view from, std::string_view to,
                        const store::Page& page) {
  std::vector<ItemLedgerRow> rows;
  ItemLedger out = EachItemLedgerRow(q, itemID, from, to, [&rows](ItemLedgerRow&& r) { rows.push_back(std::move(r)); });
  const auto [a, b] = page.span(rows.size());
  out.Rows.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(a)),
                  std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(b)));
  return out;
}

core::Json ItemLedgerJson(const ItemLedger& l) {
  core::Json o;
  itemLedgerFields().Write(l, o);
  return o;
}

StockSummary EachStockSummaryRow(sqlite::Conn& q, std::string_view sector, std::string_view groupID,
                                 std::string_view from, std::string_view to,
                                 const std::function<void(StockSumRow&&)>& each) {
  return summaryRows(q, sector, groupID, from, to, [](std::size_t) {}, each);
}

StockSummary StockSummaryOf(sqlite::Conn& q, std::string_view sector, std::string_view groupID, std::string_view from,
                            std::string_view to) {
  std::vector<StockSumRow> rows;
  StockSummary out = summaryRows(
      q, sector, groupID, from, to, [&rows](std::size_t n) { rows.reserve(n); },
      [&rows](StockSumRow&& r) { rows.push_back(std::move(r)); });
  out.Rows = std::move(rows);
  return out;
}

core::Json StockSummaryJson(const StockSummary& s) {
  core::Json o;
  stockSummaryFields().Write(s, o);
  return o;
}

}  // namespace zlm::stock
