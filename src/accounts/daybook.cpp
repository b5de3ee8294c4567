#include "accounts/daybook.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounts/internal.h"
#include "accounts/period.h"
#include "accounts/postings.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "sqlite/exact_sum.h"
#include "stockbook/stockbook.h"

namespace zlm::accounts {
namespace {

constexpr int kBookWalk = 20;

// The field tables below also name the columns their rows are read from.
const core::FieldTable<DayVoucher>& dayVoucherFields();
const core::FieldTable<DayVoucher>& entryKindFields();
const core::FieldTable<DayEntry>& dayEntryFields();
const core::FieldTable<MoneyAccount>& moneyAccountFields();

int64_t clamp64(__int128 v) { return sqlite::Saturated(v); }

// Lets a map keyed by text be asked with a view, without a copy.
struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

double round3d(double v) { return std::round(v * 1000) / 1000; }

// The place of a voucher type in the list of types; unknown types last.
int typeRank(std::string_view vtype) {
  static constexpr std::string_view kTypes[] = {"sale",
                                                "sale_order",
                                                "sale_challan",
                                                "purchase",
                                                "purchase_order",
                                                "purchase_challan",
                                                "sale_return",
                                                "sale_challan_return",
                                                "purchase_return",
                                                "purchase_challan_return"};
  for (std::size_t i = 0; i < std::size(kTypes); ++i)
    if (kTypes[i] == vtype) return static_cast<int>(i);
  return static_cast<int>(std::size(kTypes));
}

int kindRank(std::string_view kind) {
  static constexpr std::string_view kKinds[] = {"receipt", "payment", "contra", "journal"};
  for (std::size_t i = 0; i < std::size(kKinds); ++i)
    if (kKinds[i] == kind) return static_cast<int>(i);
  return static_cast<int>(std::size(kKinds));
}

// The first of cash_in_hand and bank_accounts met walking up from a group
// (the group itself included, at most kBookWalk groups), or "".
std::string moneyRoot(const std::unordered_map<std::string, std::string>& parents, std::string group) {
  for (int seen = 0; seen < kBookWalk && !group.empty(); ++seen) {
    if (group == "cash_in_hand" || group == "bank_accounts") return group;
    auto it = parents.find(group);
    if (it == parents.end()) return "";
    group = it->second;
  }
  return "";
}

// The stock of a period by top-level item group, and the value of all of it
// at the start and at the end.
struct BookStock {
  std::vector<DayStock> Groups;
  int64_t OpeningValue = 0, ClosingValue = 0;
};

// Every stockable item's stock at the end of the period and its value at
// the start and the end (the stock book's), summed by top-level item group.
BookStock bookStock(sqlite::Conn& q, std::string_view from, std::string_view to) {
  // Each item group's top-level group (at most kBookWalk moves up); an item
  // whose group is unknown, or that has none, goes to the row without one.
  // Each group an item names is walked once, not once per item.
  struct Group {
    std::string Name, Parent;
  };
  std::unordered_map<std::string, Group, ViewHash, std::equal_to<>> groups;
  {
    sqlite::Stmt st = q.query("SELECT id, name, COALESCE(parent_id, '') FROM item_groups");
    while (st.next()) groups[st.text(0)] = {st.text(1), st.text(2)};
  }
  std::map<std::string, DayStock> byTop;
  DayStock none;
  bool anyNone = false;
  std::unordered_map<std::string, DayStock*, ViewHash, std::equal_to<>> rowOf;
  auto rowFor = [&](std::string_view group) -> DayStock* {
    if (auto r = rowOf.find(group); r != rowOf.end()) return r->second;
    std::string at(group);
    auto g = groups.find(at);
    for (int moves = 0; g != groups.end() && !g->second.Parent.empty() && moves < kBookWalk; ++moves) {
      at = g->second.Parent;
      g = groups.find(at);
    }
    DayStock* d = &none;
    if (g != groups.end()) {
      auto [pos, made] = byTop.try_emplace(at);
      d = &pos->second;
      if (made) {
        d->GroupID = at;
        d->Name = g->second.Name;
      }
    }
    rowOf.emplace(std::string(group), d);
    return d;
  };

  BookStock out;
  __int128 openingValue = 0, closingValue = 0;
  // From the totals kept at the last mark up to the period, the groups come
  // summed and only the items moved since the mark one by one: their moves,
  // and what they were worth at the start where it differs from the end.
  std::map<std::string, int64_t, std::less<>> qtyOf;  // thousandths, by top-level group
  const auto kept = stockbook::GroupsOverPeriod(q, from, to, AddDays(to, 1), [&](const stockbook::ItemPeriod& item) {
    openingValue += static_cast<__int128>(item.StartValue) - item.Value;
    DayStock* d = rowFor(item.GroupID);
    d->In += item.In;
    d->Out += item.Out;
  });
  if (kept) {
    for (const stockbook::GroupStock& g : *kept) {
      closingValue += g.Value;
      DayStock* d = rowFor(g.GroupID);
      if (d == &none) anyNone = true;
      d->Items += g.Items;
      qtyOf[d->GroupID] += g.QtyMilli;
      d->Value = clamp64(static_cast<__int128>(d->Value) + g.Value);
      d->OutOfStock += g.Empty;
    }
    openingValue += closingValue;
    for (auto& [id, d] : byTop) d.Qty = static_cast<double>(qtyOf[id]) / 1000;
    none.Qty = static_cast<double>(qtyOf[""]) / 1000;
  } else {
    stockbook::EachItemOverPeriod(q, from, to, AddDays(to, 1), [&](const stockbook::ItemPeriod& item) {
      closingValue += item.Value;
      openingValue += item.StartValue;
      DayStock* d = rowFor(item.GroupID);
      if (d == &none) anyNone = true;
      ++d->Items;
      d->Qty += item.Qty;
      d->Value = clamp64(static_cast<__int128>(d->Value) + item.Value);
      d->In += item.In;
      d->Out += item.Out;
      if (item.Qty <= 0) ++d->OutOfStock;
    });
  }
  out.OpeningValue = clamp64(openingValue);
  out.ClosingValue = clamp64(closingValue);
  for (auto& [id, d] : byTop) out.Groups.push_back(std::move(d));
  std::stable_sort(out.Groups.begin(), out.Groups.end(),
                   [](const DayStock& a, const DayStock& b) { return a.Name < b.Name; });
  if (anyNone) out.Groups.push_back(std::move(none));
  for (DayStock& d : out.Groups) {
    d.Qty = round3d(d.Qty);
    d.In = round3d(d.In);
    d.Out = round3d(d.Out);
  }
  return out;
}

// The postings to parties dated as cond says of each row's date ("> ?1",
// say), by the rules that reach a party, read by date through the indexes
// of the bills, payments and voucher lines with a party and of the
// cancelled bills: each row's party id and amount.
std::string partyRowsSql(std::string_view cond) {
  const std::string c(cond);
  return "SELECT party_id, sg * (total - walkin_adjusted) AS a FROM ledger_vouchers "
         "  WHERE party_id IS NOT NULL AND posts AND bill_date " +
         c +
         " UNION ALL SELECT party_id, -(sg * (total - walkin_adjusted)) FROM ledger_vouchers "
         "  WHERE NOT standing AND cancelled <> '' AND cancelled " +
         c +
         " AND party_id IS NOT NULL AND posts "
         "UNION ALL SELECT party_id, -(sg * amount) FROM sale_payments "
         "  WHERE party_id IS NOT NULL AND books AND day " +
         c +
         " UNION ALL SELECT party_id, sg * refund FROM ledger_vouchers "
         "  WHERE NOT standing AND cancelled <> '' AND cancelled " +
         c +
         " AND refund <> 0 AND party_id IS NOT NULL "
         "UNION ALL SELECT substr(account, 3), amount + CASE WHEN tax > 0 AND itc = 0 THEN tax ELSE 0 END "
         "  FROM entry_lines WHERE substr(account, 1, 2) = 'p:' AND day " +
         c;
}

// Each party's postings up to a date, read from whichever end of the bills'
// dates is nearer to it: the rows from the first bill up to the date, or the
// kept totals over all time (party_sums) less the rows after it. The rows
// come one by one and are summed here by party: grouping them in SQL would
// sort every row first. They are held by the party's id, which the rows of
// bills and payments carry as it is ("p:" and the id is its ledger key).
class PartyMoves {
 public:
  PartyMoves(sqlite::Conn& q, std::string_view date);

  // Debit less credit of a party; 0 for one nothing was posted to.
  int64_t of(std::string_view partyID) const {
    auto it = sums_.find(partyID);
    if (it == sums_.end()) return 0;
    const int64_t rows = clamp64(it->second.Rows);
    return lessAfter_ ? clamp64(static_cast<__int128>(it->second.Kept) - rows) : rows;
  }

 private:
  struct Sums {
    int64_t Kept = 0;   // the kept total, when read from the far end
    __int128 Rows = 0;  // the rows read
  };

  Sums& at(std::string_view partyID) {
    auto it = sums_.find(partyID);
    if (it == sums_.end()) it = sums_.emplace(std::string(partyID), Sums{}).first;
    return it->second;
  }

  bool lessAfter_ = false;
  std::unordered_map<std::string, Sums, ViewHash, std::equal_to<>> sums_;
};

PartyMoves::PartyMoves(sqlite::Conn& q, std::string_view date) {
  // Every posting on or before the date, by the rules that reach a party: a
  // bill's total less what it took over from the cash customer (and its
  // reversal on cancelling), the payments on it, money given back on
  // cancelling, and money voucher lines. The payments are read alone, each
  // carrying its bill's date, sign and party, and so are the lines on
  // parties, each carrying its voucher's date, through their own index;
  // cancelled bills come through theirs.
  static const std::string upTo =
      "SELECT 'p:' || party_id AS key, sg * (total - walkin_adjusted) AS a FROM ledger_vouchers "
      "  WHERE party_id IS NOT NULL AND posts AND +bill_date <= ?1 "
      "UNION ALL SELECT 'p:' || party_id, -sg * (total - walkin_adjusted) FROM ledger_vouchers "
      "  WHERE NOT standing AND cancelled <> '' AND cancelled <= ?1 AND party_id IS NOT NULL AND posts "
      "UNION ALL SELECT 'p:' || party_id, -sg * amount FROM sale_payments "
      "  WHERE party_id IS NOT NULL AND books AND day <= ?1 "
      "UNION ALL SELECT 'p:' || party_id, sg * refund FROM ledger_vouchers "
      "  WHERE NOT standing AND cancelled <> '' AND cancelled <= ?1 AND refund <> 0 AND party_id IS NOT NULL "
      "UNION ALL SELECT account, amount + CASE WHEN tax > 0 AND itc = 0 THEN tax ELSE 0 END "
      "  FROM entry_lines WHERE substr(account, 1, 2) = 'p:' AND day <= ?1";
  // The same rules posted after the date, read by date through the indexes
  // of the bills, payments and voucher lines with a party and of the
  // cancelled bills, each row by its party's id.
  static const std::string after = partyRowsSql("> ?1");
  {
    // Apart, each is one step into the bill-date index; asked together they
    // would walk all of it.
    sqlite::Stmt st = q.query("SELECT (SELECT min(bill_date) FROM sales), (SELECT max(bill_date) FROM sales)");
    if (st.next() && !st.isNull(0)) {
      const auto first = core::DayNumber(st.view(0)), last = core::DayNumber(st.view(1));
      const auto day = core::DayNumber(date);
      lessAfter_ = first && last && day && *last - *day <= *day - *first;
    }
  }
  if (!lessAfter_) {
    // Its rows name ledger keys, each "p:" and a party's id.
    sqlite::Stmt rows = q.query(upTo, date);
    while (rows.next()) at(rows.view(0).substr(2)).Rows += rows.int64(1);
    return;
  }
  sqlite::Stmt rows = q.query(after, date);
  while (rows.next()) at(rows.view(0)).Rows += rows.int64(1);
  sqlite::Stmt kept = q.query("SELECT key, amount FROM party_sums");
  while (kept.next())
    if (const std::string_view key = kept.view(0); key.starts_with("p:")) at(key.substr(2)).Kept = kept.int64(1);
}

// What the parties stood at on a date: the balances owed to the shop and by
// it, each summed, and the parties under income or expense groups (their
// postings are heads of the profit) in the order Ledgers lists them.
struct PartyStanding {
  __int128 Receivable = 0, Payable = 0;
  std::vector<LedgerInfo> Heads;
};

// The parties under income or expense groups, in the order Ledgers lists
// them, found through the parties' index on their group.
void revenueParties(sqlite::Conn& q, std::vector<LedgerInfo>& heads) {
  sqlite::Stmt st = q.query(
      "SELECT id, CASE WHEN name = '' THEN mobile ELSE name END, group_id FROM parties WHERE group_id IN "
      "(SELECT id FROM account_groups WHERE nature IN ('income', 'expense')) ORDER BY rowid");
  while (st.next()) heads.push_back({"p:" + st.text(0), st.text(1), st.text(2), "party", 0});
}

// A party's balance is its opening (dated on or before the date, and not
// under an income or expense group) and its postings up to the date. Read
// from the kept totals at the last mark up to the date (party_mark_totals):
// only the parties posted to from the mark up to the date, or whose opening
// is dated in between, are taken out of them and counted again. Without
// such a mark, only what each party's balance needs is read of it, but
// every party is read.
PartyStanding partyStanding(sqlite::Conn& q, std::string_view date, const std::map<std::string, AccountGroup>& groups) {
  std::unordered_map<std::string, bool, ViewHash, std::equal_to<>> revenue;
  for (const auto& [id, g] : groups) revenue.emplace(id, g.Nature == "income" || g.Nature == "expense");
  PartyStanding out;
  std::string mark;
  {
    sqlite::Stmt st = q.query(
        "SELECT mark, receivable, payable FROM party_mark_totals WHERE mark <= ?1 ORDER BY mark DESC LIMIT 1",
        AddDays(date, 1));
    if (st.next()) {
      mark = st.text(0);
      out.Receivable = st.int64(1);
      out.Payable = st.int64(2);
    }
  }
  if (!mark.empty()) {
    std::unordered_map<std::string, __int128, ViewHash, std::equal_to<>> moved;
    {
      static const std::string sql = partyRowsSql("BETWEEN ?1 AND ?2");
      sqlite::Stmt rows = q.query(sql, mark, date);
      while (rows.next()) {
        const std::string_view id = rows.view(0);
        auto it = moved.find(id);
        if (it == moved.end()) it = moved.emplace(std::string(id), 0).first;
        it->second += rows.int64(1);
      }
    }
    core::Json ids = core::Json::array();
    for (const auto& [id, sum] : moved) ids.push_back(id);
    // Each moved party's balance at the mark, as the totals hold it, gives
    // way to its balance on the date.
    sqlite::Stmt st = q.query(
        "SELECT p.id, p.group_id, p.opening, p.opening_date, "
        "  COALESCE((SELECT amount FROM party_mark_sums s WHERE s.mark = ?1 AND s.party_id = p.id), 0) "
        "FROM parties p WHERE p.id IN (SELECT value FROM json_each(?3) "
        "  UNION ALL SELECT id FROM parties WHERE opening_date >= ?1 AND opening_date <= ?2)",
        mark, date, ids.dump());
    while (st.next()) {
      const auto r = revenue.find(st.view(1));
      const bool head = r != revenue.end() && r->second;
      const std::string_view openedOn = st.view(3);
      const int64_t opening = st.int64(2), kept = st.int64(4);
      const __int128 atMark = static_cast<__int128>(kept) + (!head && openedOn < mark ? opening : 0);
      __int128 onDate = static_cast<__int128>(kept) + (!head && openedOn <= date ? opening : 0);
      if (auto m = moved.find(st.view(0)); m != moved.end()) onDate += m->second;
      out.Receivable += (onDate > 0 ? onDate : 0) - (atMark > 0 ? atMark : 0);
      out.Payable += (onDate < 0 ? -onDate : 0) - (atMark < 0 ? -atMark : 0);
    }
    revenueParties(q, out.Heads);
    return out;
  }
  const PartyMoves moves(q, date);
  sqlite::Stmt st = q.query(
      "SELECT id, group_id, opening, opening_date, CASE WHEN name = '' THEN mobile ELSE name END "
      "FROM parties ORDER BY rowid");
  while (st.next()) {
    const std::string_view id = st.view(0), group = st.view(1);
    const auto r = revenue.find(group);
    const bool head = r != revenue.end() && r->second;
    __int128 balance = moves.of(id);
    if (!head && st.view(3) <= date) balance += st.int64(2);
    if (balance > 0)
      out.Receivable += balance;
    else
      out.Payable -= balance;
    if (head) out.Heads.push_back({"p:" + std::string(id), st.text(4), std::string(group), "party", 0});
  }
  return out;
}

}  // namespace

DayBook DayBookOf(sqlite::Conn& q, std::string_view from, std::string_view to) {
  std::string end(to);
  if (end.empty()) end = core::LocalDate(core::ProgramClock().now());
  const Period p = SettlePeriod(from.empty() ? std::string_view(end) : from, end);
  DayBook b;
  b.Date = b.To = p.To;
  b.From = p.From;

  {
    static const std::string sql = "SELECT " + dayVoucherFields().Columns() +
                                   " FROM standing_vouchers WHERE bill_date >= ?1 AND bill_date <= ?2 "
                                   "AND vtype <> 'stock_audit' GROUP BY vtype, converted_to <> ''";
    sqlite::Stmt st = q.query(sql, p.From, p.To);
    while (st.next()) dayVoucherFields().ReadColumns(sqlite::StmtRow(st), b.Vouchers.emplace_back());
    std::stable_sort(b.Vouchers.begin(), b.Vouchers.end(), [](const DayVoucher& x, const DayVoucher& y) {
      const int a = typeRank(x.VType), c = typeRank(y.VType);
      return a != c ? a < c : (!x.Done && y.Done);
    });
  }
  {
    static const std::string sql =
        "SELECT " + entryKindFields().Columns() + " FROM entries WHERE date >= ?1 AND date <= ?2 GROUP BY kind";
    sqlite::Stmt st = q.query(sql, p.From, p.To);
    while (st.next()) entryKindFields().ReadColumns(sqlite::StmtRow(st), b.Entries.emplace_back());
    std::stable_sort(b.Entries.begin(), b.Entries.end(),
                     [](const DayVoucher& x, const DayVoucher& y) { return kindRank(x.VType) < kindRank(y.VType); });
  }
  b.Cancelled =
      q.oneInt("SELECT count(*) FROM sales WHERE cancelled <> '' AND cancelled >= ?1 AND cancelled <= ?2", p.From, p.To)
          .value_or(0);

  b.Groups = AccountGroups(q);
  std::map<std::string, AccountGroup> groups;
  std::unordered_map<std::string, std::string> parents;
  for (const AccountGroup& g : b.Groups) {
    groups[g.ID] = g;
    parents[g.ID] = g.ParentID;
  }

  const bool split = SplitsGST(q);
  // The accounts, then the parties whose postings are heads of the profit.
  std::vector<LedgerInfo> ledgers = AccountLedgers(q, p.To);
  // Parties are summed to the end of the period and each money ledger to
  // the day before it, so no other ledger's earlier postings are read.
  PartyStanding parties = partyStanding(q, p.To, groups);
  std::move(parties.Heads.begin(), parties.Heads.end(), std::back_inserter(ledgers));
  const std::string dayBefore = AddDays(p.From, -1);
  const std::map<std::string, DrCr> period = Postings(q, p.From, p.To, split);
  std::vector<std::pair<bool, DayLedger>> money;  // (under cash in hand, ledger)
  for (const LedgerInfo& l : ledgers) {
    if (l.Kind == "party") continue;
    const std::string root = moneyRoot(parents, l.Group);
    if (root.empty()) continue;
    const __int128 opening = static_cast<__int128>(l.Opening) + PostedUpTo(q, l.ID, dayBefore, split);
    DrCr pp;
    if (auto it = period.find(l.ID); it != period.end()) pp = it->second;
    DayLedger d{l.ID, l.Name, l.Group, clamp64(opening), pp.Dr, pp.Cr, clamp64(opening + pp.Dr - pp.Cr)};
    money.emplace_back(root == "cash_in_hand", std::move(d));
  }
  std::stable_sort(money.begin(), money.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first;
    return x.second.ID < y.second.ID;
  });
  for (auto& [cash, d] : money) b.Money.push_back(std::move(d));
  b.Receivable = clamp64(parties.Receivable);
  b.Payable = clamp64(parties.Payable);

  BookStock stock = bookStock(q, p.From, p.To);
  std::map<std::string, int64_t> nets;
  for (const auto& [key, v] : period) nets[key] = clamp64(static_cast<__int128>(v.Dr) - v.Cr);
  ProfitRows pr = ProfitRowsOf(nets, stock.OpeningValue, stock.ClosingValue, groups, ledgers);
  b.GrossProfit = pr.Gross;
  b.NetProfit = pr.Net;
  for (FinRow& r : pr.Rows)
    if (r.ID != "sales" && r.ID != "purchase") b.Heads.push_back(std::move(r));
  b.Stock = std::move(stock.Groups);
  return b;
}

DayEntries EachDayEntry(sqlite::Conn& q, std::string_view from, std::string_view to,
                        const std::vector<std::string>& types, const std::function<void(DayEntry&&)>& each) {
  std::string end(to);
  if (end.empty()) end = core::LocalDate(core::ProgramClock().now());
  const Period p = SettlePeriod(from.empty() ? std::string_view(end) : from, end);
  DayEntries out;
  out.From = p.From;
  out.To = p.To;

  // The name of a ledger key: an account's name, a party's (its mobile
  // without one), else nothing.
  auto keyName = [](const std::string& k) {
    return "COALESCE((SELECT a.name FROM accounts a WHERE a.id = " + k +
           "), (SELECT CASE WHEN pt.name = '' THEN pt.mobile ELSE pt.name END FROM parties pt "
           "WHERE substr(" +
           k + ", 1, 2) = 'p:' AND pt.id = substr(" + k + ", 3)), '')";
  };
  // Each column is named as the field table reads it.
  static const std::string sql =
      "SELECT " + dayEntryFields().Columns() +
      " FROM ("
      "SELECT 'sale' AS src, s.id AS id, s.bill_date AS d, s.created_at AS t, s.vtype AS type, "
      "  s.series || '-' || s.bill_no AS no, "
      "  CASE WHEN s.party_name = '' THEN s.party_mobile ELSE s.party_name END AS party, "
      "  COALESCE((SELECT l.name FROM sale_lines l WHERE l.sale_id = s.id ORDER BY l.ln LIMIT 1), '') AS head, "
      "  '' AS head_id, (SELECT count(*) FROM sale_lines l WHERE l.sale_id = s.id) AS lines, s.note AS note, "
      "  COALESCE((SELECT group_concat(mode, ',') FROM (SELECT mode FROM sale_payments "
      "    WHERE sale_id = s.id GROUP BY mode ORDER BY min(ln))), '') AS modes, '' AS mode_name, "
      "  s.user_name AS user_name, s.cancelled AS cancelled, "
      "  COALESCE((SELECT c.series || '-' || c.bill_no FROM sales c WHERE c.id = s.converted_to), '') "
      "    AS converted_to, s.total AS amount, "
      "  s.sg * (SELECT exact_sum(amount) FROM sale_payments WHERE sale_id = s.id) AS money, s.due AS due "
      "FROM sales s WHERE s.bill_date >= ?1 AND s.bill_date <= ?2 AND s.vtype <> 'stock_audit' "
      "UNION ALL "
      "SELECT 'entry', e.id, e.date, e.created_at, e.kind, e.series || '-' || e.no, e.party_name, "
      "  " +
      keyName("h.account") +
      ", COALESCE(h.account, ''), "
      "  (SELECT count(*) FROM typed_entry_lines l WHERE l.entry_id = e.id), e.narration, "
      "  e.money, " +
      keyName("e.money") +
      ", e.user_name, '', '', e.total, "
      "  CASE e.kind WHEN 'receipt' THEN e.total - e.tds WHEN 'payment' THEN -(e.total - e.tds) ELSE 0 END, 0 "
      "FROM entries e LEFT JOIN entry_lines h ON h.entry_id = e.id AND h.ln = 1 "
      "WHERE e.date >= ?1 AND e.date <= ?2"
      ") WHERE ?3 = '[]' OR type IN (SELECT value FROM json_each(?3)) ORDER BY d, t, id";
  core::Json wanted = core::Json::array();
  for (const std::string& t : types)
    if (!t.empty()) wanted.push_back(t);
  sqlite::Stmt st = q.query(sql, p.From, p.To, wanted.dump());
  int64_t count = 0;
  __int128 in = 0, outSum = 0;
  while (st.next()) {
    DayEntry e;
    dayEntryFields().ReadColumns(sqlite::StmtRow(st), e);
    if (e.Src == "entry" && e.Party.empty() && e.HeadID.starts_with("p:")) e.Party = e.Head;
    if (e.Cancelled.empty()) {
      if (e.Money > 0)
        in += e.Money;
      else
        outSum -= e.Money;
    }
    ++count;
    each(std::move(e));
  }
  out.Total = count;
  out.In = clamp64(in);
  out.Out = clamp64(outSum);
  return out;
}

DayEntries DayEntriesOf(sqlite::Conn& q, std::string_view from, std::string_view to, const store::Page& page,
                        const std::vector<std::string>& types) {
  std::vector<DayEntry> rows;
  DayEntries out = EachDayEntry(q, from, to, types, [&rows](DayEntry&& e) { rows.push_back(std::move(e)); });
  const auto [a, b] = page.span(rows.size());
  out.Rows.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(a)),
                  std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(b)));
  return out;
}

std::vector<MoneyAccount> MoneyAccounts(sqlite::Conn& q) {
  std::unordered_map<std::string, std::string> parents;
  for (const AccountGroup& g : AccountGroups(q)) parents[g.ID] = g.ParentID;
  std::vector<MoneyAccount> out;
  static const std::string sql = "SELECT " + moneyAccountFields().Columns() + " FROM accounts ORDER BY rowid";
  sqlite::Stmt st = q.query(sql);
  while (st.next()) {
    MoneyAccount m;
    moneyAccountFields().ReadColumns(sqlite::StmtRow(st), m);
    const std::string root = moneyRoot(parents, m.GroupID);
    if (root.empty()) continue;
    m.Bank = root == "bank_accounts";
    out.push_back(std::move(m));
  }
  std::stable_sort(out.begin(), out.end(), [](const MoneyAccount& x, const MoneyAccount& y) {
    if (x.Bank != y.Bank) return !x.Bank;
    if ((x.ID == "cash") != (y.ID == "cash")) return x.ID == "cash";
    return core::ToLower(x.Name) < core::ToLower(y.Name);
  });
  return out;
}

CashBook EachCashBookRow(sqlite::Conn& q, std::string_view id, std::string_view from, std::string_view to,
                         const LedgerVisitor& each) {
  CashBook c;
  c.Accounts = MoneyAccounts(q);
  std::string key(id);
  if (key.empty() && !c.Accounts.empty()) key = c.Accounts.front().ID;
  const bool known =
      std::any_of(c.Accounts.begin(), c.Accounts.end(), [&](const MoneyAccount& m) { return m.ID == key; });
  if (!known) throw core::InvalidError("Choose a cash or bank account for the cash book");
  // The days are summed from the rows as they pass; the first row of a day
  // opens it at the balance before it.
  int64_t balance = 0;
  c.Book = EachLedgerRow(q, key, from, to, false, [&](const Ledger& head, LedgerRow&& r) {
    if (c.Days.empty()) balance = head.Opening;
    if (c.Days.empty() || c.Days.back().Date != r.Date) c.Days.push_back({r.Date, balance, 0, 0, balance, 0});
    CashDay& d = c.Days.back();
    d.In = clamp64(static_cast<__int128>(d.In) + r.Dr);
    d.Out = clamp64(static_cast<__int128>(d.Out) + r.Cr);
    d.Closing = r.Balance;
    ++d.Count;
    balance = r.Balance;
    each(head, std::move(r));
  });
  return c;
}

CashBook CashBookOf(sqlite::Conn& q, std::string_view id, std::string_view from, std::string_view to,
                    const store::Page& page) {
  std::vector<LedgerRow> rows;
  CashBook c =
      EachCashBookRow(q, id, from, to, [&rows](const Ledger&, LedgerRow&& r) { rows.push_back(std::move(r)); });
  const auto [a, b] = page.span(rows.size());
  c.Book.Rows.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(a)),
                     std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(b)));
  return c;
}

const core::FieldTable<DayLedger>& dayLedgerFields() {
  using core::Field;
  using R = DayLedger;
  static const core::FieldTable<R> table{
      Field("id", &R::ID), Field("name", &R::Name), Field("groupId", &R::GroupID), Field("opening", &R::Opening),
      Field("in", &R::In), Field("out", &R::Out),   Field("closing", &R::Closing),
  };
  return table;
}

namespace {

const core::FieldTable<DayVoucher>& dayVoucherFields() {
  using core::Field;
  using R = DayVoucher;
  // The columns are those of a group of the standing bills.
  static const core::FieldTable<R> table{
      Field("vtype", &R::VType).column("vtype"),
      Field("done", &R::Done).omitEmpty().column("converted_to <> ''"),
      Field("count", &R::Count).column("count(*)"),
      Field("total", &R::Total).column("exact_sum(total)"),
      Field("paid", &R::Paid).column("exact_sum(paid)"),
      Field("adjusted", &R::Adjusted).column("exact_sum(CASE WHEN exchange = '' THEN adjusted ELSE 0 END)"),
      Field("exchanged", &R::Exchanged).omitEmpty().column("exact_sum(CASE WHEN exchange <> '' THEN adjusted ELSE 0 END)"),
      Field("due", &R::Due).column("exact_sum(due)"),
  };
  return table;
}

// A group of the money vouchers of one kind, read into a voucher row; the
// figures a voucher has none of stay 0.
const core::FieldTable<DayVoucher>& entryKindFields() {
  using core::Field;
  using R = DayVoucher;
  static const core::FieldTable<R> table{
      Field("vtype", &R::VType).column("kind"),
      Field("count", &R::Count).column("count(*)"),
      Field("total", &R::Total).column("exact_sum(total)"),
  };
  return table;
}

// A head of income or expense: its amount only.
const core::FieldTable<FinRow>& headFields() {
  using core::Field;
  using R = FinRow;
  static const core::FieldTable<R> table{
      Field("id", &R::ID),     Field("name", &R::Name),     Field("groupId", &R::GroupID),
      Field("kind", &R::Kind), Field("amount", &R::Amount),
  };
  return table;
}

const core::FieldTable<DayStock>& dayStockFields() {
  using core::Field;
  using R = DayStock;
  static const core::FieldTable<R> table{
      Field("groupId", &R::GroupID), Field("name", &R::Name),
      Field("items", &R::Items),     Field("qty", &R::Qty),
      Field("value", &R::Value),     Field("in", &R::In),
      Field("out", &R::Out),         Field("outOfStock", &R::OutOfStock),
  };
  return table;
}

const core::FieldTable<DayBook>& dayBookFields() {
  using core::Field;
  using R = DayBook;
  static const core::FieldTable<R> table{
      Field("date", &R::Date),
      Field("from", &R::From),
      Field("to", &R::To),
      Field("vouchers", &R::Vouchers, dayVoucherFields()),
      Field("entries", &R::Entries, dayVoucherFields()),
      Field("cancelled", &R::Cancelled),
      Field("money", &R::Money, dayLedgerFields()),
      Field("heads", &R::Heads, headFields()),
      Field("groups", &R::Groups, accountGroupFields()),
      Field("stock", &R::Stock, dayStockFields()),
      Field("grossProfit", &R::GrossProfit),
      Field("netProfit", &R::NetProfit),
      Field("receivable", &R::Receivable),
      Field("payable", &R::Payable),
  };
  return table;
}

const core::FieldTable<DayEntry>& dayEntryFields() {
  using core::Field;
  using R = DayEntry;
  static const core::FieldTable<R> table{
      Field("src", &R::Src).column("src"),
      Field("id", &R::ID).column("id"),
      Field("date", &R::Date).column("d"),
      Field("time", &R::Time).column("t"),
      Field("type", &R::Type).column("type"),
      Field("no", &R::No).column("no"),
      Field("party", &R::Party).column("party"),
      Field("head", &R::Head).column("head"),
      Field("headId", &R::HeadID).column("head_id"),
      Field("lines", &R::Lines).column("lines"),
      Field("note", &R::Note).column("note"),
      Field("modes", &R::Modes).column("modes"),
      Field("modeName", &R::ModeName).column("mode_name"),
      Field("user", &R::User).column("user_name"),
      Field("cancelled", &R::Cancelled).column("cancelled"),
      Field("convertedTo", &R::ConvertedTo).omitEmpty().column("converted_to"),
      Field("amount", &R::Amount).column("amount"),
      Field("money", &R::Money).column("money"),
      Field("due", &R::Due).column("due"),
  };
  return table;
}

const core::FieldTable<DayEntries>& dayEntriesFields() {
  using core::Field;
  using R = DayEntries;
  static const core::FieldTable<R> table{
      Field("from", &R::From),   Field("to", &R::To), Field("rows", &R::Rows, dayEntryFields()),
      Field("total", &R::Total), Field("in", &R::In), Field("out", &R::Out),
  };
  return table;
}

const core::FieldTable<CashDay>& cashDayFields() {
  using core::Field;
  using R = CashDay;
  static const core::FieldTable<R> table{
      Field("date", &R::Date), Field("opening", &R::Opening), Field("in", &R::In),
      Field("out", &R::Out),   Field("closing", &R::Closing), Field("count", &R::Count),
  };
  return table;
}

const core::FieldTable<MoneyAccount>& moneyAccountFields() {
  using core::Field;
  using R = MoneyAccount;
  static const core::FieldTable<R> table{Field("id", &R::ID).column("id"), Field("name", &R::Name).column("name"),
                                         Field("groupId", &R::GroupID).column("group_id"), Field("bank", &R::Bank)};
  return table;
}

// What a cash book adds to its ledger's own members.
const core::FieldTable<CashBook>& cashBookFields() {
  using core::Field;
  using R = CashBook;
  static const core::FieldTable<R> table{
      Field("days", &R::Days, cashDayFields()),
      Field("accounts", &R::Accounts, moneyAccountFields()),
  };
  return table;
}

}  // namespace

core::Json DayLedgerJson(const DayLedger& d) {
  core::Json out;
  dayLedgerFields().Write(d, out);
  return out;
}

core::Json DayBookJson(const DayBook& b) {
  core::Json out;
  dayBookFields().Write(b, out);
  return out;
}

core::Json DayEntriesJson(const DayEntries& e) {
  core::Json out;
  dayEntriesFields().Write(e, out);
  return out;
}

core::Json CashBookJson(const CashBook& c) {
  core::Json out = LedgerJson(c.Book);
  out.erase("periods");
  cashBookFields().Write(c, out);
  return out;
}

}  // namespace zlm::accounts
