#include "stock/reports_value.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "accounts/chart.h"
#include "accounts/postings.h"
#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "items/groups.h"
#include "sqlite/exact_sum.h"
#include "stock/internal.h"

namespace zlm::stock {
namespace {

using billing::RoundQty;

// Every stockable item of the sector (?1) with its parent; its opening rows
// and lines come from the stock book (OpeningAsOf, LineSumsAsOn). ?2 is a
// JSON array of item group ids, or NULL for every group. The rows come in table order with what orders them and are
// sorted by SortKeys::AddItemOrder (by the parent's name, the item's own when it has none); "+" keeps the planner off
// the sector index, since nearly every item is of the shop's sector and a scan reads the table in order instead of
// looking each row up through the index.
constexpr const char* kValueItems =
    " FROM items i "
    "LEFT JOIN items p ON i.parent_id <> '' AND p.id = i.parent_id "
    "WHERE +i.sector = ?1 AND i.stockable = 1 "
    "  AND (?2 IS NULL OR i.group_id IN (SELECT value FROM json_each(?2)))";

// A row of the valuation, and the columns of the items "i" (their parent
// "p") its own fields are read from.
const core::FieldTable<StockValueRow>& stockValueRowFields() {
  using core::Field;
  using R = StockValueRow;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("i.id"),
      Field("name", &R::Name).column("i.name"),
      Field("group", &R::Group).column("i.grp"),
      Field("unit", &R::Unit).column("i.unit"),
      Field("qty", &R::Qty),
      Field("rate", &R::Rate),
      Field("value", &R::Value),
      Field("price", &R::Price).column("i.price"),
      Field("saleValue", &R::SaleValue),
      Field("expired", &R::Expired).omitEmpty(),
      Field("expiredValue", &R::ExpiredValue).omitEmpty(),
      Field("lastSold", &R::LastSold).omitEmpty(),
      Field("idle", &R::Idle).omitEmpty(),
      Field("parentId", &R::ParentID).column("i.parent_id").omitEmpty(),
      Field("parent", &R::Parent).column("COALESCE(p.name, '')").omitEmpty(),
      Field("size", &R::Size).column("i.size").omitEmpty(),
      Field("colour", &R::Colour).column("i.colour").omitEmpty(),
  };
  return table;
}

// What a row of kValueItems gives the valuation beside the row's own
// fields and what orders the row: the cost.
struct ValueFacts {
  int64_t Cost = 0;
};

const core::FieldTable<ValueFacts>& valueFactsFields() {
  using core::Field;
  using R = ValueFacts;
  static const core::FieldTable<R> table{
      Field("cost", &R::Cost).column("i.cost"),
  };
  return table;
}

// The rows of kValueItems as read, kept small: their texts packed, their
// numbers in a short record.
class ValueItems {
 public:
  // The row's fields that a valuation row shows, and its facts.
  void add(const StockValueRow& row, const ValueFacts& facts) {
    texts_.add(row);
    numbers_.push_back({row.Price, facts.Cost});
  }
  std::size_t size() const { return texts_.size(); }
  // The id of row k; it stays valid while no row is added.
  std::string_view id(std::size_t k) const { return texts_.id(k); }
  // Row k's own fields into row, and its facts.
  void get(std::size_t k, StockValueRow& row, ValueFacts& facts) const {
    texts_.get(k, row);
    row.Price = numbers_[k].price;
    facts.Cost = numbers_[k].cost;
  }

 private:
  struct Numbers {
    int64_t price, cost;
  };
  ItemTexts texts_;
  std::vector<Numbers> numbers_;
};

// The quantity of each placed item in batches whose expiry has passed by
// the as-on date: positive batch balances (of opening rows and lines), a
// month expiry lasting through its month.
std::vector<double> expiredQty(const ItemPlaces& places, std::string_view asOn, const PlacedLineSums& lines) {
  std::vector<double> out(places.size(), 0);
  for (const auto& [place, lots] : lines.Lots)
    for (const auto& [batch, l] : lots)
      if (l.Qty > 0 && !l.Expiry.empty() && l.Expiry < asOn.substr(0, l.Expiry.size())) out[place] += l.Qty;
  return out;
}

int64_t roundPaise(double v) { return static_cast<int64_t>(std::round(v)); }

std::string checkedDate(std::string_view d) {
  if (!core::IsDate(d)) throw core::InvalidError(core::Format("Date %q is not valid", d));
  return std::string(d);
}

// The group and every group under it, at any depth.
std::set<std::string> groupAndBelow(const items::GroupTree& tree, const std::string& top) {
  std::set<std::string> out = {top};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [id, g] : tree)
      if (!g.ParentID.empty() && out.count(g.ParentID) && out.insert(id).second) grew = true;
  }
  return out;
}

// Whether the group is `top` or lies under it, looking at no more than 20 groups.
bool under(const std::map<std::string, std::string>& parentOf, std::string group, std::string_view top) {
  for (int seen = 0; seen < 20 && !group.empty(); ++seen) {
    if (group == top) return true;
    const auto it = parentOf.find(group);
    if (it == parentOf.end()) return false;
    group = it->second;
  }
  return false;
}

int64_t atLeast0(__int128 v) { return v < 0 ? 0 : sqlite::Saturated(v); }

// v less its margin of pct percent (the margin rounded half up), at least 0.
int64_t lessMargin(int64_t v, int64_t pct) {
  const __int128 margin = (static_cast<__int128>(v) * pct + 50) / 100;
  return atLeast0(static_cast<__int128>(v) - margin);
}

int64_t clampPct(int64_t p) { return p < 1 ? 0 : std::min<int64_t>(p, 100); }

// The valuation's rows in report order, handed to each; `count` learns
// before the first how many there can be at most.
StockValue valueRows(sqlite::Conn& q, std::string_view sector, std::string_view groupID, std::string_view asOn,
                     const std::function<void(std::size_t)>& count, const std::function<void(StockValueRow&&)>& each) {
  StockValue out;
  out.AsOn = asOn.empty() ? core::LocalDate(core::ProgramClock().now()) : checkedDate(asOn);
  out.GroupID = std::string(groupID);
  std::optional<std::string> groupSet;
  if (!groupID.empty()) {
    const items::GroupTree tree = items::LoadGroups(q, sector, false);
    const auto g = tree.find(out.GroupID);
    if (g == tree.end()) throw core::NotFoundError();
    out.Group = g->second.Name;
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& id : groupAndBelow(tree, out.GroupID)) ids.push_back(id);
    groupSet = ids.dump();
  }
  const std::string cutoff = core::AddDays(out.AsOn, -kIdleDays);
  __int128 value = 0, sale = 0, bank = 0, expired = 0, idle = 0;
  std::map<std::string, std::size_t> groupAt;
  std::vector<std::array<__int128, 3>> groupSums;
  // Each row's place among those read is where its line sums go.
  ValueItems read;
  SortKeys keys;
  {
    sqlite::Stmt st = q.query("SELECT " + stockValueRowFields().Columns() + ", " + valueFactsFields().Columns() + ", " +
                                  itemOrderFields().Columns() + kValueItems,
                              sector, groupSet);
    StockValueRow item;
    ValueFacts facts;
    ItemOrder order;
    while (st.next()) {
      const sqlite::StmtRow row(st);
      stockValueRowFields().ReadColumns(row, item);
      valueFactsFields().ReadColumns(row, facts, stockValueRowFields().ColumnCount());
      itemOrderFields().ReadColumns(row, order, stockValueRowFields().ColumnCount() + valueFactsFields().ColumnCount());
      keys.AddItemOrder(item.Group, item.ParentID, order);
      read.add(item, facts);
    }
  }
  ItemPlaces places(read.size());
  for (std::size_t k = 0; k < read.size(); ++k) places.Add(read.id(k));
  PlacedLineSums lines = stockbook::LineSumsAsOn(q, places, out.AsOn, true);
  const std::vector<stockbook::OpeningRows> opening = stockbook::OpeningAsOf(q, places, out.AsOn, &lines.Lots);
  const std::vector<double> expiredOf = expiredQty(places, out.AsOn, lines);
  count(read.size());
  ValueFacts facts;
  for (const uint32_t k : keys.Sorted()) {
    const ItemLineSums& l = lines.Items[k];
    const stockbook::OpeningRows& o = opening[k];
    const double openQty = o.Qty;
    const double qty = RoundQty(openQty + l.In - l.Out);
    if (qty == 0) continue;
    StockValueRow r;
    read.get(k, r, facts);
    r.Qty = qty;
    r.LastSold = l.LastSale;
    if (qty < 0) {
      ++out.Total.Minus;
      each(std::move(r));
      continue;
    }
    r.Value = stockbook::AvgValue(facts.Cost, qty, openQty, o.Value, l.BoughtQty, static_cast<double>(l.BoughtValue));
    r.Rate = roundPaise(static_cast<double>(r.Value) / qty);
    r.SaleValue = billing::Value(r.Price, qty);
    const double exp = expiredOf[k];
    if (exp > 0) {
      r.Expired = RoundQty(std::min(exp, qty));
      r.ExpiredValue = roundPaise(r.Expired * static_cast<double>(r.Value) / qty);
    }
    std::string first = l.FirstDay;
    if (first.empty() || (!o.FirstDay.empty() && o.FirstDay < first)) first = o.FirstDay;
    r.Idle = !first.empty() && first < cutoff && (r.LastSold.empty() || r.LastSold < cutoff);
    r.Bank = r.Price > 0 ? std::min(r.Value, r.SaleValue) : r.Value;
    ++out.Total.Items;
    value += r.Value;
    sale += r.SaleValue;
    bank += r.Bank;
    expired += r.ExpiredValue;
    if (r.Idle) idle += r.Value;
    auto [at, fresh] = groupAt.try_emplace(r.Group, out.Groups.size());
    if (fresh) {
      out.Groups.push_back({r.Group});
      groupSums.push_back({0, 0, 0});
    }
    ++out.Groups[at->second].Items;
    groupSums[at->second][0] += r.Value;
    groupSums[at->second][1] += r.SaleValue;
    groupSums[at->second][2] += r.Bank;
    each(std::move(r));
  }
  for (std::size_t k = 0; k < out.Groups.size(); ++k) {
    out.Groups[k].Value = sqlite::Saturated(groupSums[k][0]);
    out.Groups[k].SaleValue = sqlite::Saturated(groupSums[k][1]);
    out.Groups[k].Bank = sqlite::Saturated(groupSums[k][2]);
  }
  out.Total.Value = sqlite::Saturated(value);
  out.Total.SaleValue = sqlite::Saturated(sale);
  out.Total.Bank = sqlite::Saturated(bank);
  out.Total.ExpiredValue = sqlite::Saturated(expired);
  out.Total.IdleValue = sqlite::Saturated(idle);
  return out;
}

}  // namespace

StockValue EachStockValueRow(sqlite::Conn& q, std::string_view sector, std::string_view groupID, std::string_view asOn,
                             const std::function<void(StockValueRow&&)>& each) {
  return valueRows(q, sector, groupID, asOn, [](std::size_t) {}, each);
}

StockValue StockValueOf(sqlite::Conn& q, std::string_view sector, std::string_view groupID, std::string_view asOn) {
  std::vector<StockValueRow> rows;
  StockValue out = valueRows(
      q, sector, groupID, asOn, [&rows](std::size_t n) { rows.reserve(n); },
      [&rows](StockValueRow&& r) { rows.push_back(std::move(r)); });
  out.Rows = std::move(rows);
  return out;
}

namespace {

const core::FieldTable<StockValueGroup>& stockValueGroupFields() {
  using core::Field;
  using R = StockValueGroup;
  static const core::FieldTable<R> table{
      Field("name", &R::Name),           Field("items", &R::Items), Field("value", &R::Value),
      Field("saleValue", &R::SaleValue), Field("bank", &R::Bank),
  };
  return table;
}

const core::FieldTable<StockValueTotal>& stockValueTotalFields() {
  using core::Field;
  using R = StockValueTotal;
  static const core::FieldTable<R> table{
      Field("items", &R::Items),
      Field("value", &R::Value),
      Field("saleValue", &R::SaleValue),
      Field("bank", &R::Bank),
      Field("expiredValue", &R::ExpiredValue),
      Field("idleValue", &R::IdleValue),
      Field("minus", &R::Minus),
  };
  return table;
}

const core::FieldTable<StockValue>& stockValueFields() {
  using core::Field;
  using R = StockValue;
  static const core::FieldTable<R> table{
      Field("asOn", &R::AsOn),
      Field("groupId", &R::GroupID),
      Field("group", &R::Group),
      Field("idleDays", &R::IdleDays),
      Field("rows", &R::Rows, stockValueRowFields()),
      Field("groups", &R::Groups, stockValueGroupFields()),
      Field("total", &R::Total, stockValueTotalFields()),
  };
  return table;
}

}  // namespace

core::Json StockValueJson(const StockValue& v) {
  core::Json o;
  stockValueFields().Write(v, o);
  return o;
}

BankBooks BankBooksOn(sqlite::Conn& q, std::string_view asOn) {
  BankBooks b;
  b.AsOn = checkedDate(asOn);
  std::map<std::string, std::string> parentOf;
  for (const accounts::AccountGroup& g : accounts::AccountGroups(q)) parentOf[g.ID] = g.ParentID;
  const std::map<std::string, int64_t> moves = accounts::Movements(q, "", b.AsOn, accounts::SplitsGST(q));
  __int128 debtors = 0, creditors = 0;
  for (const accounts::LedgerInfo& l : accounts::Ledgers(q, b.AsOn)) {
    if (l.Kind != "party") continue;
    const auto m = moves.find(l.ID);
    const __int128 balance = static_cast<__int128>(l.Opening) + (m == moves.end() ? 0 : m->second);
    if (balance > 0 && under(parentOf, l.Group, "debtors")) debtors += balance;
    if (balance < 0 && under(parentOf, l.Group, "creditors")) creditors -= balance;
  }
  b.Debtors = sqlite::Saturated(debtors);
  b.Creditors = sqlite::Saturated(creditors);
  const int64_t old = q.oneInt(
                           "SELECT exact_sum(due) FROM standing_vouchers WHERE vtype = 'sale' AND due > 0 "
                           "AND party_id IS NOT NULL AND party_id <> '' AND bill_date < ?",
                           core::AddDays(b.AsOn, -90))
                          .value_or(0);
  b.Old = std::min(old, b.Debtors);
  return b;
}

BankStatement MakeBankStatement(const StockValue& v, const BankBooks& b, int64_t stockMargin, int64_t debtMargin,
                                int64_t limit) {
  BankStatement s;
  s.Books = b;
  s.StockMargin = clampPct(stockMargin);
  s.DebtMargin = clampPct(debtMargin);
  s.Limit = std::max<int64_t>(limit, 0);
  s.Stock = v.Total.Bank;
  s.Expired = std::min(s.Stock, v.Total.ExpiredValue);
  s.Eligible = s.Stock - s.Expired;
  s.Paid = atLeast0(static_cast<__int128>(s.Eligible) - b.Creditors);
  s.StockDP = lessMargin(s.Paid, s.StockMargin);
  s.GoodDebts = sqlite::Saturated(static_cast<__int128>(b.Debtors) - b.Old);
  s.DebtDP = lessMargin(s.GoodDebts, s.DebtMargin);
  s.DP = sqlite::Saturated(static_cast<__int128>(s.StockDP) + s.DebtDP);
  s.Available = s.Limit > 0 ? std::min(s.Limit, s.DP) : s.DP;
  return s;
}

namespace {

const core::FieldTable<BankBooks>& bankBooksFields() {
  using core::Field;
  using R = BankBooks;
  static const core::FieldTable<R> table{
      Field("asOn", &R::AsOn),
      Field("debtors", &R::Debtors),
      Field("old", &R::Old),
      Field("creditors", &R::Creditors),
  };
  return table;
}

// The books' date alone, for a statement without the book debts.
const core::FieldTable<BankBooks>& bankDayFields() {
  static const core::FieldTable<BankBooks> table{core::Field("asOn", &BankBooks::AsOn)};
  return table;
}

// What the stock gives, whatever the books say.
const core::FieldTable<BankStatement>& stockPowerFields() {
  using core::Field;
  using R = BankStatement;
  static const core::FieldTable<R> table{
      Field("stockMargin", &R::StockMargin),
      Field("debtMargin", &R::DebtMargin),
      Field("limit", &R::Limit),
      Field("stock", &R::Stock),
      Field("expired", &R::Expired),
      Field("eligible", &R::Eligible),
  };
  return table;
}

// The figures that depend on the book debts.
const core::FieldTable<BankStatement>& drawingPowerFields() {
  using core::Field;
  using R = BankStatement;
  static const core::FieldTable<R> table{
      Field("paid", &R::Paid),     Field("stockDP", &R::StockDP), Field("goodDebts", &R::GoodDebts),
      Field("debtDP", &R::DebtDP), Field("dp", &R::DP),           Field("available", &R::Available),
  };
  return table;
}

}  // namespace

core::Json BankStatementJson(const BankStatement& s, bool withBooks) {
  core::Json o;
  (withBooks ? bankBooksFields() : bankDayFields()).Write(s.Books, o);
  stockPowerFields().Write(s, o);
  if (withBooks) drawingPowerFields().Write(s, o);
  return o;
}

}  // namespace zlm::stock
