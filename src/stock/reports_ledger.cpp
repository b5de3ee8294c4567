#include "stock/reports_ledger.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/period.h"
#include "billing/billing.h"
#include "core/errors.h"
#include "items/groups.h"
#include "items/items.h"
#include "items/search.h"
#include "stock/reports_internal.h"

namespace zlm::stock {
namespace {

using billing::RoundQty;

// Every movement of one item up to `to`: its opening rows (kind 0) and its
// moving lines with their bill, in the order of the books.
constexpr const char* kItemMoves =
    "SELECT m.kind, m.day, m.sale_id, s.vtype, s.series, s.bill_no, s.party_name, m.qty, m.rate "
    "FROM stock_moves m LEFT JOIN sales s ON m.kind = 1 AND s.id = m.sale_id "
    "WHERE m.item_id = ?1 AND m.day <= ?2 "
    "ORDER BY m.kind, m.day, m.at, m.sale_id, m.seq";

// Per stockable item of the condition: its name, group, parent and size; its
// opening rows and lines come from their own reads, joined here by item.
constexpr const char* kSummaryHead =
    "SELECT i.id, i.name, i.grp, i.unit, i.parent_id, COALESCE(p.name, ''), i.size, i.colour "
    "FROM items i LEFT JOIN items p ON i.parent_id <> '' AND p.id = i.parent_id "
    "WHERE i.stockable = 1 AND ";
constexpr const char* kSummaryOrder =
    " ORDER BY i.grp COLLATE NOCASE, COALESCE(p.name, i.name) COLLATE NOCASE, i.parent_id, i.size_sort, "
    "i.created_at";

void putIfSet(core::Json& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

}  // namespace

core::Json ItemLedgerRowJSON(const ItemLedgerRow& r) {
  core::Json o = core::Json::object();
  o["date"] = r.Date;
  o["id"] = r.ID;
  o["type"] = r.Type;
  o["no"] = r.No;
  o["party"] = r.Party;
  o["in"] = r.In;
  o["out"] = r.Out;
  o["rate"] = r.Rate;
  o["balance"] = r.Balance;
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
  sqlite::Stmt st = q.query(kItemMoves, itemID, p.To);
  while (st.next()) {
    const double qty = st.real(7);
    if (st.int64(0) == 0 || st.text(1) < p.From) {
      opening += qty;
      continue;
    }
    if (!opened) {
      opened = true;
      balance = RoundQty(opening);
    }
    ItemLedgerRow r;
    r.Date = st.text(1);
    r.ID = st.text(2);
    r.Type = st.text(3);
    r.No = st.text(4) + "-" + std::to_string(st.int64(5));
    r.Party = st.text(6);
    const double rawIn = qty > 0 ? qty : 0, rawOut = qty > 0 ? 0 : -qty;
    balance = RoundQty(balance + rawIn - rawOut);
    r.Balance = balance;
    r.In = RoundQty(rawIn);
    r.Out = RoundQty(rawOut);
    r.Rate = st.int64(8);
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
  ItemLedger out =
      EachItemLedgerRow(q, itemID, from, to, [&rows](ItemLedgerRow&& r) { rows.push_back(std::move(r)); });
  const auto [a, b] = page.span(rows.size());
  out.Rows.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(a)),
                  std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(b)));
  return out;
}

core::Json ItemLedgerJSON(const ItemLedger& l) {
  core::Json o = core::Json::object();
  o["id"] = l.ID;
  o["name"] = l.Name;
  o["unit"] = l.Unit;
  o["group"] = l.Group;
  o["from"] = l.From;
  o["to"] = l.To;
  o["opening"] = l.Opening;
  o["in"] = l.In;
  o["out"] = l.Out;
  o["closing"] = l.Closing;
  o["total"] = l.Total;
  core::Json rows = core::Json::array();
  for (const auto& r : l.Rows) rows.push_back(ItemLedgerRowJSON(r));
  o["rows"] = std::move(rows);
  return o;
}

StockSummary EachStockSummaryRow(sqlite::Conn& q, std::string_view sector, std::string_view groupID,
                                 std::string_view from, std::string_view to,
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
  // The lines dated before `from` are opening, those of the period in and
  // out; every opening row dated up to `to` is opening.
  const std::unordered_map<std::string, ItemLineSums> lines = periodSums(q, p.From, p.To);
  std::unordered_map<std::string, double> openRows;
  {
    sqlite::Stmt o = q.query("SELECT item_id, SUM(qty) FROM opening_stock WHERE date <= ?1 GROUP BY item_id", p.To);
    while (o.next()) openRows.emplace(o.text(0), o.real(1));
  }
  sqlite::Stmt st = q.prepare(std::string(kSummaryHead) + "(" + where.sql + ")" + kSummaryOrder);
  items::BindArgs(st, where.args);
  double tOpen = 0, tIn = 0, tOut = 0, tClose = 0;
  const ItemLineSums none;
  while (st.next()) {
    StockSumRow r;
    r.ID = st.text(0);
    r.Name = st.text(1);
    r.Group = st.text(2);
    r.Unit = st.text(3);
    const auto l = lines.find(r.ID);
    const ItemLineSums& sums = l == lines.end() ? none : l->second;
    const auto o = openRows.find(r.ID);
    r.Opening = RoundQty((o == openRows.end() ? 0 : o->second) + sums.Before);
    r.In = RoundQty(sums.In);
    r.Out = RoundQty(sums.Out);
    r.Closing = RoundQty(r.Opening + r.In - r.Out);
    r.ParentID = st.text(4);
    r.Parent = st.text(5);
    r.Size = st.text(6);
    r.Colour = st.text(7);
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

StockSummary StockSummaryOf(sqlite::Conn& q, std::string_view sector, std::string_view groupID, std::string_view from,
                            std::string_view to) {
  std::vector<StockSumRow> rows;
  StockSummary out =
      EachStockSummaryRow(q, sector, groupID, from, to, [&rows](StockSumRow&& r) { rows.push_back(std::move(r)); });
  out.Rows = std::move(rows);
  return out;
}

namespace {

core::Json sumRowJSON(const StockSumRow& r) {
  core::Json o = core::Json::object();
  o["id"] = r.ID;
  o["name"] = r.Name;
  o["group"] = r.Group;
  o["unit"] = r.Unit;
  o["opening"] = r.Opening;
  o["in"] = r.In;
  o["out"] = r.Out;
  o["closing"] = r.Closing;
  putIfSet(o, "parentId", r.ParentID);
  putIfSet(o, "parent", r.Parent);
  putIfSet(o, "size", r.Size);
  putIfSet(o, "colour", r.Colour);
  return o;
}

}  // namespace

core::Json StockSummaryJSON(const StockSummary& s) {
  core::Json o = core::Json::object();
  o["groupId"] = s.GroupID;
  o["group"] = s.Group;
  o["from"] = s.From;
  o["to"] = s.To;
  core::Json rows = core::Json::array();
  for (const auto& r : s.Rows) rows.push_back(sumRowJSON(r));
  o["rows"] = std::move(rows);
  o["total"] = sumRowJSON(s.Total);
  return o;
}

}  // namespace zlm::stock
