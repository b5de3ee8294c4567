#include "accounts/ledgers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "accounts/chart.h"
#include "accounts/period.h"
#include "accounts/postings.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "sqlite/exact_sum.h"

namespace zlm::accounts {
namespace {

// A walk up the group tree looks at no more groups than this.
constexpr int kGroupWalk = 20;

// The field tables below also name the columns their rows are read from.
const core::FieldTable<LedgerLine>& ledgerLineFields();
const core::FieldTable<LedgerRow>& ledgerRowFields();

int64_t ledgerSat(__int128 v) { return sqlite::Saturated(v); }

// Which posting rules can reach a key, so the statement of a ledger reads
// only the row sets that may hold its postings.
struct KeyClass {
  bool party = false;      // "p:" keys: the party's own bills and voucher lines
  bool billRules = false;  // sales, purchase, tax, round-off, charges, RCM and advance-tax ledgers
  bool lineTax = false;    // the tax ledgers voucher lines post to
  bool walkin = false;     // the cash customer: walk-in payments and the bills that take them over
};

KeyClass classOf(std::string_view key) {
  KeyClass c;
  c.party = key.starts_with("p:");
  c.walkin = key == "cash_customer";
  const bool tax = key.ends_with("_out") || key.ends_with("_in") || key == "rcm_payable";
  c.lineTax = !c.party && tax;
  c.billRules = !c.party && (tax || key == "sales" || key == "purchase" || key == "round_off" || key == "charges" ||
                             key == "gst_advance");
  return c;
}

// The ledger a refund was given from, stored with it as the postings read it.
constexpr const char* kRefundLedger = "CASE WHEN refund_ledger <> '' THEN refund_ledger ELSE refund_mode END";

// What a voucher line l posts on its own head: its amount, with its tax when
// the tax gives no input credit.
constexpr const char* kLineAmount = "l.amount + CASE WHEN l.tax > 0 AND l.itc = 0 THEN l.tax ELSE 0 END";

constexpr const char* kLedgerTaxStem = "CASE gs WHEN 2 THEN 'igst' WHEN 1 THEN 'cgst' ELSE 'tax' END";

// A ledger that only payments, refunds and its own voucher lines reach (a
// money ledger, an expense head): no bill of the period posts to it.
bool moneyLike(const KeyClass& c) { return !c.party && !c.walkin && !c.billRules && !c.lineTax; }

// What the statement of a key's postings gives: every row with its
// document; only each row's date and amount (for a money-like key, without
// looking a row up with its document); or their sum.
enum class Shape { kRows, kDays, kSum };

// The rows of one ledger key, one per posting, by the rules of the derived
// postings: ?1 and ?2 the period, ?3 the key, ?4 the GST split flag (and, for
// the sum of a key that is not a party's, ?5 the month of ?2). Columns:
// src, id, type, no, date, created_at, party, what, mode, note, amount, seq
// (the rule's order within its document). wide writes the bill date with a
// unary plus so a long period scans the bills once instead of walking the
// date index; a party's bills come through the party index either way.
std::string ledgerRowsSql(const KeyClass& c, bool wide, Shape shape) {
  const bool sumOnly = shape == Shape::kSum;
  // Rows without their documents: each payment and voucher line from its own
  // copy of its document's date and sign, through the index that holds both.
  const bool bare = sumOnly || (shape == Shape::kDays && moneyLike(c));
  const std::string d = wide || c.party ? "+bill_date" : "bill_date";
  const std::string mine = c.party ? " AND party_id = substr(?3, 3)" : "";
  const std::string cols =
      "id, vtype, series || '-' || bill_no AS no, created_at, party_name, party_id, sg, side, posts, taxable, tax, "
      "round_off, extra, rcm, adv_tax, total, refund, refund_mode, refund_ledger, walkin_adjusted, "
      "CASE WHEN ?4 AND tax_system = 'gst' THEN CASE WHEN igst = 1 THEN 2 ELSE 1 END ELSE 0 END AS gs";
  // Only a party's ledger, the bill-rule ledgers and the cash customer read
  // the bills of the period; any other ledger meets bills only through their
  // payments.
  const bool bills = c.party || c.billRules || c.walkin;
  // A sum of a key that only payments, refunds and its own voucher lines
  // reach (a money ledger, an expense head) reads its whole months before ?5
  // from the kept postings.
  const bool keptLines = sumOnly && moneyLike(c);
  std::string s = "WITH ";
  if (bills)
    s += "dated AS MATERIALIZED (SELECT bill_date AS d, " + cols + " FROM ledger_vouchers WHERE " + d + " >= ?1 AND " +
         d + " <= ?2 AND (ledger_effect <> 0 OR party_id IS NOT NULL)" + mine + "), ";
  // cancelled <> '' is the term of the cancelled bills' own index, so the few
  // cancelled bills are read through it rather than by scanning every bill.
  s += "undone AS MATERIALIZED (SELECT cancelled AS d, " + cols +
       " FROM ledger_vouchers WHERE NOT standing AND cancelled <> '' AND cancelled >= ?1 AND cancelled <= ?2" + mine +
       "), ";
  std::string parts;
  auto add = [&parts](const std::string& sel) { parts += (parts.empty() ? "" : " UNION ALL ") + sel; };
  if (bills) {
    s += "posting AS (SELECT 'bill' AS what, sg AS k, * FROM dated WHERE posts "
         "UNION ALL SELECT 'cancel', -sg, * FROM undone WHERE posts), ";
    if (c.party) {
      // Rule 10 reaches a party, less what its bill took over from the cash
      // customer.
      add("SELECT 'sale' AS src, id, vtype AS type, no, d, created_at, party_name AS party, what, '' AS mode, "
          "'' AS note, 'p:' || party_id AS key, k * total AS amount, 10 AS seq FROM posting "
          "WHERE party_id IS NOT NULL");
      add("SELECT 'sale', id, vtype, no, d, created_at, party_name, what, '', '', 'p:' || party_id, "
          "-k * walkin_adjusted, 11 FROM posting WHERE party_id IS NOT NULL AND walkin_adjusted <> 0");
    } else if (c.walkin) {
      add("SELECT 'sale' AS src, id, vtype AS type, no, d, created_at, party_name AS party, what, '' AS mode, "
          "'' AS note, 'cash_customer' AS key, k * walkin_adjusted AS amount, 10 AS seq FROM posting "
          "WHERE walkin_adjusted <> 0");
    } else {
      s += "rules(r) AS (VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9)), ";
      add(std::string("SELECT 'sale', id, vtype, no, d, created_at, party_name, what, '', '', ") +
          "CASE r WHEN 1 THEN CASE side WHEN 1 THEN 'sales' ELSE 'purchase' END "
          "WHEN 2 THEN " +
          kLedgerTaxStem +
          " || CASE side WHEN 1 THEN '_out' ELSE '_in' END "
          "WHEN 3 THEN CASE side WHEN 1 THEN 'sgst_out' ELSE 'sgst_in' END WHEN 4 THEN 'round_off' "
          "WHEN 5 THEN 'charges' WHEN 6 THEN 'rcm_payable' WHEN 7 THEN " +
          kLedgerTaxStem +
          " || '_out' "
          "WHEN 8 THEN 'sgst_out' ELSE 'gst_advance' END, "
          "CASE r WHEN 1 THEN -k * taxable WHEN 2 THEN -k * CASE WHEN gs = 1 THEN tax / 2 ELSE tax END "
          "WHEN 3 THEN -k * (tax - tax / 2) WHEN 4 THEN -k * round_off WHEN 5 THEN -k * extra "
          "WHEN 6 THEN k * tax WHEN 7 THEN k * CASE WHEN gs = 1 THEN adv_tax / 2 ELSE adv_tax END "
          "WHEN 8 THEN k * (adv_tax - adv_tax / 2) ELSE -k * adv_tax END, r "
          "FROM posting CROSS JOIN rules WHERE (r <> 3 OR gs = 1) AND (r <> 5 OR extra <> 0) AND (r <> 6 OR rcm = 1) "
          "AND (r NOT IN (7, 9) OR adv_tax <> 0) AND (r <> 8 OR (adv_tax <> 0 AND gs = 1))");
    }
  }
  // Rules 11 and 12: payments taken or made on the period's bills, on the
  // ledger stored with each.
  const std::string pay = "SELECT 'sale', b.id, b.vtype, b.no, b.d, b.created_at, b.party_name, 'pay', p.mode, '', ";
  if (c.party) {
    add(pay + "'p:' || b.party_id, -b.sg * p.amount, 12 FROM dated b CROSS JOIN sale_payments p ON p.sale_id = b.id");
  } else if (c.walkin) {
    // Payments on vouchers without a party that were made into another, each
    // carrying its bill's date and sign, through their own index.
    add("SELECT 'sale', b.id, b.vtype, b.series || '-' || b.bill_no, p.day, b.created_at, b.party_name, 'pay', "
        "p.mode, '', ?3, -p.sg * p.amount, 12 FROM sale_payments p CROSS JOIN sales b ON b.id = p.sale_id "
        "WHERE p.walkin AND p.books AND p.day >= ?1 AND p.day <= ?2");
  } else if (sumOnly) {
    // A sum needs no bill: each payment carries its bill's date, sign and
    // whether it reaches the books. The whole months before ?5 (the month of
    // the end, YYYY-MM) come from the kept monthly totals; only that month's
    // payments are read one by one. A sum always runs from the first day.
    // For a key that only payments, refunds and its own voucher lines reach,
    // the kept postings of each month are exactly its payments and its lines,
    // so they stand for both; a tax ledger's kept months also hold the tax
    // of other heads' lines, which it reads from the lines themselves.
    if (keptLines)
      add("SELECT 'sale', '', '', '', month, '', '', 'pay', '', '', key, dr - cr, 11 FROM ledger_month_sums "
          "WHERE key = ?3 AND month < ?5");
    else
      add("SELECT 'sale', '', '', '', month, '', '', 'pay', '', '', ledger, amount, 11 FROM money_month_sums "
          "WHERE ledger = ?3 AND month < ?5");
    add("SELECT 'sale', '', '', '', p.day, '', '', 'pay', '', '', ?3, p.sg * p.amount, 11 FROM sale_payments p "
        "WHERE (CASE WHEN p.ledger <> '' THEN p.ledger ELSE p.mode END) = ?3 AND p.books AND p.day >= ?5 "
        "AND p.day <= ?2");
  } else if (bare) {
    add("SELECT 'sale', '', '', '', p.day, '', '', 'pay', '', '', ?3, p.sg * p.amount, 11 FROM sale_payments p "
        "WHERE (CASE WHEN p.ledger <> '' THEN p.ledger ELSE p.mode END) = ?3 AND p.books AND p.day >= ?1 "
        "AND p.day <= ?2");
  } else {
    add("SELECT 'sale', b.id, b.vtype, b.series || '-' || b.bill_no, p.day, b.created_at, b.party_name, 'pay', "
        "p.mode, '', ?3, p.sg * p.amount, 11 FROM sale_payments p CROSS JOIN sales b ON b.id = p.sale_id "
        "WHERE (CASE WHEN p.ledger <> '' THEN p.ledger ELSE p.mode END) = ?3 AND p.books AND p.day >= ?1 "
        "AND p.day <= ?2");
  }
  // Rules 13 and 14: money given back on cancelling a bill.
  const std::string refund = "SELECT 'sale', id, vtype, no, d, created_at, party_name, 'refund', refund_mode, '', ";
  if (c.party) {
    add(refund + "'p:' || party_id, sg * refund, 14 FROM undone WHERE refund <> 0");
  } else {
    add(refund + kRefundLedger + ", -sg * refund, 13 FROM undone WHERE refund <> 0");
  }
  // Rules 15 to 18: voucher lines; a line's tax without input credit stays
  // in its head. Only the tax ledgers need lines of other accounts.
  const std::string entry =
      "SELECT 'entry', e.id, e.kind, e.series || '-' || e.no, e.date, e.created_at, e.party_name, 'entry', '', "
      "e.narration, ";
  if (c.lineTax) {
    s += "vlines AS MATERIALIZED (SELECT e.id, e.kind, e.series, e.no, e.date, e.created_at, e.party_name, "
         "e.narration, l.ln, l.account, l.amount, l.tax, l.itc, l.rcm, e.gst_split AS gs "
         "FROM entries e CROSS JOIN entry_lines l ON l.entry_id = e.id WHERE e.date >= ?1 AND e.date <= ?2), ";
    add(entry + "e.account, e.amount + CASE WHEN e.tax > 0 AND e.itc = 0 THEN e.tax ELSE 0 END, 15 FROM vlines e");
    add(entry + kLedgerTaxStem +
        " || CASE WHEN e.tax < 0 THEN '_out' ELSE '_in' END, "
        "CASE WHEN gs = 1 THEN e.tax / 2 ELSE e.tax END, 16 FROM vlines e "
        "WHERE e.tax < 0 OR (e.tax > 0 AND e.itc = 1)");
    add(entry +
        "CASE WHEN e.tax < 0 THEN 'sgst_out' ELSE 'sgst_in' END, e.tax - e.tax / 2, 17 FROM vlines e "
        "WHERE gs = 1 AND (e.tax < 0 OR (e.tax > 0 AND e.itc = 1))");
    add(entry + "'rcm_payable', -e.tax, 18 FROM vlines e WHERE e.rcm = 1 AND e.tax > 0");
  } else if (bare) {
    // The key's own lines as one range of the account's lines by their copy
    // of the voucher's date, none looked up with its voucher: for a sum of a
    // key whose earlier months are kept, those of the month of ?5 only.
    add(std::string("SELECT 'entry', '', '', '', l.day, '', '', 'entry', '', '', l.account, ") + kLineAmount +
        ", 15 FROM entry_lines l WHERE l.account = ?3 AND l.day >= " + (keptLines ? "?5" : "?1") +
        " AND l.day <= ?2");
  } else {
    // The key's own lines of the period, by the account's lines' index on
    // their copy of the voucher's date; only those are looked up with their
    // voucher.
    add(entry + "l.account, " + kLineAmount +
        ", 15 FROM entry_lines l CROSS JOIN entries e ON e.id = l.entry_id "
        "WHERE l.account = ?3 AND l.day >= ?1 AND l.day <= ?2");
  }
  s += "moves(src, id, type, no, d, created_at, party, what, mode, note, key, amount, seq) AS (" + parts + ") ";
  return s;
}

int classBits(const KeyClass& c) {
  return (c.party ? 1 : 0) | (c.billRules ? 2 : 0) | (c.lineTax ? 4 : 0) | (c.walkin ? 8 : 0);
}

// The rows of the period in order, and, for a start, the sum of what was
// posted before it.
const std::string& rowsSql(const KeyClass& c, bool wide) {
  static const auto* cache = [] {
    auto* m = new std::map<int, std::string>;
    for (int i = 0; i < 32; ++i) {
      KeyClass k{(i & 1) != 0, (i & 2) != 0, (i & 4) != 0, (i & 8) != 0};
      (*m)[i] = ledgerRowsSql(k, (i & 16) != 0, Shape::kRows) + "SELECT " + ledgerRowFields().Columns() +
                ", amount FROM moves WHERE key = ?3 AND amount <> 0 ORDER BY d, created_at, id, seq";
    }
    return m;
  }();
  return cache->at(classBits(c) | (wide ? 16 : 0));
}

// Of a money-like key (moneyLike): the date and amount of each row of the
// period, in no order, none looked up with its bill or voucher.
const std::string& daysSql() {
  static const std::string sql = ledgerRowsSql(KeyClass{}, true, Shape::kDays) +
                                 "SELECT d, amount FROM moves WHERE key = ?3 AND amount <> 0";
  return sql;
}

const std::string& beforeSql(const KeyClass& c) {
  static const auto* cache = [] {
    auto* m = new std::map<int, std::string>;
    for (int i = 0; i < 16; ++i) {
      KeyClass k{(i & 1) != 0, (i & 2) != 0, (i & 4) != 0, (i & 8) != 0};
      (*m)[i] = ledgerRowsSql(k, true, Shape::kSum) + "SELECT exact_sum(amount) FROM moves WHERE key = ?3";
    }
    return m;
  }();
  return cache->at(classBits(c));
}

struct LedgerHead {
  std::string Name, Group;
  int64_t Opening = 0;
  std::string OpeningDate;
  std::string Kind;
};

// A ledger's head as its party or account row gives it, under the same
// column names for either.
const core::FieldTable<LedgerHead>& ledgerHeadFields() {
  using core::Field;
  using R = LedgerHead;
  static const core::FieldTable<R> table{
      Field("name", &R::Name).column("name"),
      Field("group", &R::Group).column("group_id"),
      Field("opening", &R::Opening).column("opening"),
      Field("openingDate", &R::OpeningDate).column("opening_date"),
      Field("kind", &R::Kind).column("kind"),
  };
  return table;
}

LedgerHead ledgerHeadOf(sqlite::Conn& q, std::string_view key) {
  static const std::string partySql = "SELECT " + ledgerHeadFields().Columns() +
                                      " FROM (SELECT CASE WHEN name = '' THEN mobile ELSE name END AS name, group_id, "
                                      "opening, opening_date, 'party' AS kind FROM parties WHERE id = ?)";
  static const std::string accountSql = "SELECT " + ledgerHeadFields().Columns() +
                                        " FROM (SELECT name, group_id, opening, opening_date, 'account' AS kind "
                                        "FROM accounts WHERE id = ?)";
  sqlite::Stmt st = key.starts_with("p:") ? q.query(partySql, key.substr(2)) : q.query(accountSql, key);
  if (!st.next()) throw core::NotFoundError();
  LedgerHead h;
  ledgerHeadFields().ReadColumns(sqlite::StmtRow(st), h);
  return h;
}

// The name of a ledger key as the voucher heads show it.
constexpr const char* kKeyName =
    "COALESCE((SELECT a.name FROM accounts a WHERE a.id = %s), "
    "(SELECT CASE WHEN p.name = '' THEN p.mobile ELSE p.name END FROM parties p "
    "WHERE substr(%s, 1, 2) = 'p:' AND p.id = substr(%s, 3)), %s)";

// Every head of the vouchers, in line order.
std::unordered_map<std::string, std::vector<LedgerRef>> voucherHeadsOf(sqlite::Conn& q,
                                                                       const std::set<std::string>& ids) {
  std::unordered_map<std::string, std::vector<LedgerRef>> out;
  if (ids.empty()) return out;
  core::Json arr = core::Json::array();
  for (const auto& id : ids) arr.push_back(id);
  static const std::string sql = "SELECT l.entry_id, l.account, " +
                                 core::Format(kKeyName, "l.account", "l.account", "l.account", "l.account") +
                                 " FROM json_each(?1) j CROSS JOIN entry_lines l ON l.entry_id = j.value "
                                 "ORDER BY l.entry_id, l.ln";
  sqlite::Stmt st = q.query(sql, arr.dump());
  while (st.next()) out[st.text(0)].push_back({st.text(1), st.text(2)});
  return out;
}

// The numbers of the bills each money voucher settles, oldest bill first, so
// a ledger reads "Receipt RV-1 against SL-2, SL-23".
std::unordered_map<std::string, std::vector<std::string>> voucherBillsOf(sqlite::Conn& q,
                                                                         const std::set<std::string>& ids) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  if (ids.empty()) return out;
  core::Json arr = core::Json::array();
  for (const auto& id : ids) arr.push_back(id);
  static const std::string sql =
      "SELECT b.entry_id, s.series || '-' || s.bill_no FROM json_each(?1) j "
      "CROSS JOIN entry_bills b ON b.entry_id = j.value JOIN sales s ON s.id = b.sale_id "
      "ORDER BY b.entry_id, s.bill_date, s.created_at, s.id";
  sqlite::Stmt st = q.query(sql, arr.dump());
  while (st.next()) out[st.text(0)].push_back(st.text(1));
  return out;
}

double ledgerRound3(double v) { return std::round(v * 1000) / 1000; }

void ledgerLines(sqlite::Conn& q, std::vector<LedgerRow>& rows, std::size_t from, std::size_t to) {
  std::set<std::string> ids;
  for (std::size_t i = from; i < to; ++i)
    if (rows[i].Src == "sale" && (rows[i].What == "bill" || rows[i].What == "cancel")) ids.insert(rows[i].ID);
  if (ids.empty()) return;
  core::Json arr = core::Json::array();
  for (const auto& id : ids) arr.push_back(id);
  static const std::string sql = "SELECT l.sale_id, " + ledgerLineFields().Columns() +
                                 " FROM json_each(?1) j CROSS JOIN sale_lines l ON l.sale_id = j.value "
                                 "ORDER BY l.sale_id, l.ln";
  sqlite::Stmt st = q.query(sql, arr.dump());
  std::unordered_map<std::string, std::vector<LedgerLine>> lines;
  while (st.next()) {
    LedgerLine& line = lines[st.text(0)].emplace_back();
    ledgerLineFields().ReadColumns(sqlite::StmtRow(st), line, 1);
    line.Qty = ledgerRound3(line.Qty);
    line.Free = ledgerRound3(line.Free);
  }
  for (std::size_t i = from; i < to; ++i) {
    LedgerRow& r = rows[i];
    if (r.Src != "sale" || (r.What != "bill" && r.What != "cancel")) continue;
    auto it = lines.find(r.ID);
    if (it != lines.end()) r.Lines = it->second;
  }
}

bool ledgerRevenue(std::string_view n) { return n == "income" || n == "expense"; }

}  // namespace

std::vector<LedgerPeriod> LedgerPeriods(const std::vector<LedgerRow>& rows, int64_t opening, std::string_view from,
                                        std::string_view to, std::string_view fold) {
  std::vector<LedgerPeriod> out;
  if (fold == "day") {
    for (const LedgerRow& r : rows) {
      if (out.empty() || out.back().From != r.Date) out.push_back({r.Date, r.Date});
      LedgerPeriod& p = out.back();
      ++p.Count;
      p.Dr = ledgerSat(static_cast<__int128>(p.Dr) + r.Dr);
      p.Cr = ledgerSat(static_cast<__int128>(p.Cr) + r.Cr);
      p.Balance = r.Balance;
    }
    return out;
  }
  std::string start(from);
  if (start.empty()) {
    if (rows.empty()) return out;
    start = rows.front().Date;
  }
  if (!core::IsDate(start) || !core::IsDate(to)) return out;
  std::string first = start.substr(0, 8) + "01";
  int64_t balance = opening;
  std::size_t i = 0;
  for (; first <= to; first = core::AddMonths(first, 1)) {
    LedgerPeriod p;
    p.From = std::max(first, start);
    p.To = std::min(core::AddDays(core::AddMonths(first, 1), -1), std::string(to));
    p.Balance = balance;
    for (; i < rows.size() && rows[i].Date <= p.To; ++i) {
      ++p.Count;
      p.Dr = ledgerSat(static_cast<__int128>(p.Dr) + rows[i].Dr);
      p.Cr = ledgerSat(static_cast<__int128>(p.Cr) + rows[i].Cr);
      p.Balance = rows[i].Balance;
    }
    balance = p.Balance;
    out.push_back(std::move(p));
  }
  return out;
}

int64_t PostedUpTo(sqlite::Conn& q, std::string_view key, std::string_view date, bool gstSplit) {
  const KeyClass c = classOf(key);
  // A day's month splits the payments of a money ledger: before it from the
  // kept totals, from its first day on one by one (any text shorter than a
  // month is its own month, so the two sides still cover every payment once).
  // Only a money ledger's sum reads the month (?5).
  sqlite::Stmt st = c.party || c.walkin ? q.query(beforeSql(c), "", date, key, gstSplit ? 1 : 0)
                                        : q.query(beforeSql(c), "", date, key, gstSplit ? 1 : 0, date.substr(0, 7));
  return st.next() && !st.isNull(0) ? st.int64(0) : 0;
}

namespace {

// Completes rows of the ledger key: each voucher row's other heads and the
// bills it settles, and with lines each bill row's lines.
void finishRows(sqlite::Conn& q, std::string_view key, std::vector<LedgerRow>& rows, bool lines) {
  std::set<std::string> entryIDs;
  for (const LedgerRow& r : rows)
    if (r.Src == "entry") entryIDs.insert(r.ID);
  const auto heads = voucherHeadsOf(q, entryIDs);
  const auto settled = voucherBillsOf(q, entryIDs);
  for (LedgerRow& r : rows) {
    if (r.Src != "entry") continue;
    if (auto b = settled.find(r.ID); b != settled.end()) r.Against = b->second;
    auto it = heads.find(r.ID);
    if (it == heads.end()) continue;
    std::vector<LedgerRef> others;
    for (const LedgerRef& ref : it->second)
      if (ref.ID != key) others.push_back(ref);
    if (!others.empty()) r.Others = std::move(others);
  }
  if (lines) ledgerLines(q, rows, 0, rows.size());
}

// A ledger handing its rows out completes and hands them this many at a time.
constexpr std::size_t kRowBatch = 512;

// LedgerIn, or with each (no page, no fold) EachLedgerRow.
Ledger ledgerOf(sqlite::Conn& q, std::string_view key, std::string_view from, std::string_view to,
                const store::Page& page, bool lines, std::string_view fold,
                const LedgerVisitor* each) {
  if (fold != "" && fold != "day" && fold != "month") throw core::InvalidError("Choose a daily or monthly ledger");
  const Period p = SettlePeriod(from, to);
  const LedgerHead h = ledgerHeadOf(q, key);
  const bool revenue = ledgerRevenue(q.oneText("SELECT nature FROM account_groups WHERE id = ?", h.Group).value_or(""));

  Ledger l;
  l.ID = std::string(key);
  l.Name = h.Name;
  l.GroupID = h.Group;
  l.Kind = h.Kind;
  l.From = p.From;
  l.To = p.To;
  __int128 opening = !revenue && h.OpeningDate <= p.To ? h.Opening : 0;

  const bool split = SplitsGST(q);
  const KeyClass c = classOf(key);
  // What was posted before the start is summed in the database; the rows of
  // the period come one by one.
  if (!revenue && !p.From.empty()) opening += PostedUpTo(q, key, core::AddDays(p.From, -1), split);
  l.Opening = ledgerSat(opening);

  // Every row counts in the balance, the totals and a fold. A fold keeps
  // every row's date and amounts; rows answered one by one keep only the
  // page, so a year of a busy ledger makes no row it will not answer.
  const bool folded = fold == "day" || fold == "month";
  const std::size_t first = static_cast<std::size_t>(std::max<int64_t>(page.Offset, 0));
  const std::size_t last = page.Limit <= 0 ? std::numeric_limits<std::size_t>::max() : first + static_cast<std::size_t>(page.Limit);
  __int128 balance = l.Opening, dr = 0, cr = 0;
  std::size_t count = 0;
  // Counts a row of the period in the balance and the totals; answers the
  // row to fill when it is kept, else null.
  auto post = [&](int64_t amount, bool keep) -> LedgerRow* {
    balance += amount;
    const int64_t rowDr = amount > 0 ? amount : 0;
    const int64_t rowCr = amount > 0 ? 0 : ledgerSat(-static_cast<__int128>(amount));
    dr += rowDr;
    cr += rowCr;
    if (!keep) return nullptr;
    LedgerRow& r = l.Rows.emplace_back();
    r.Dr = rowDr;
    r.Cr = rowCr;
    r.Balance = ledgerSat(balance);
    return &r;
  };
  // The rows kept so far, completed and handed to each.
  auto handOut = [&] {
    finishRows(q, key, l.Rows, lines);
    std::vector<LedgerRow> rows = std::move(l.Rows);
    l.Rows.clear();
    for (LedgerRow& r : rows) (*each)(l, std::move(r));
  };
  // The rows of the period dated from a to b in order, the first of them
  // the count-th of the period with the balance before it. The row's own
  // fields come first, the date leading them; the amount follows.
  auto readRows = [&](std::string_view a, std::string_view b) {
    sqlite::Stmt st = q.query(rowsSql(c, WideRange(p.From, p.To)), a, b, key, split ? 1 : 0);
    const int amountAt = ledgerRowFields().ColumnCount();
    for (; st.next(); ++count) {
      LedgerRow* r = post(st.int64(amountAt), folded || (count >= first && count < last));
      if (!r) continue;
      if (folded) {
        r->Date = st.text(0);
        continue;
      }
      ledgerRowFields().ReadColumns(sqlite::StmtRow(st), *r);
      if (each && l.Rows.size() == kRowBatch) handOut();
    }
  };
  if (moneyLike(c) && (folded || first > 0 || last != std::numeric_limits<std::size_t>::max())) {
    // A money ledger's long period has many rows and a page shows few: the
    // date and amount of every row come from the indexes of the payments
    // and the voucher lines alone, which give the totals, a fold and where
    // each day's rows start; only the days the page falls on are read again
    // with their bills and vouchers.
    struct DayStart {
      std::string Date;
      std::size_t At = 0;   // the day's first row among the period's
      __int128 Before = 0;  // the balance before it
    };
    std::vector<DayStart> days;
    {
      // Each day's amounts in the order read: the order within a day moves
      // no day's start or closing balance.
      std::map<std::string, std::vector<int64_t>> byDay;
      sqlite::Stmt st = q.query(daysSql(), p.From, p.To, key, split ? 1 : 0);
      while (st.next()) byDay[st.text(0)].push_back(st.int64(1));
      for (const auto& [date, amounts] : byDay) {
        days.push_back({date, count, balance});
        for (const int64_t amount : amounts) {
          if (LedgerRow* r = post(amount, folded)) r->Date = date;
          ++count;
        }
      }
    }
    if (!folded && first < count) {
      // The day of the i-th row of the period.
      auto dayOf = [&](std::size_t i) {
        return std::prev(std::upper_bound(days.begin(), days.end(), i,
                                          [](std::size_t n, const DayStart& d) { return n < d.At; }));
      };
      const auto a = dayOf(first), b = dayOf(std::min(last, count) - 1);
      const std::size_t end = std::next(b) == days.end() ? count : std::next(b)->At;
      const std::size_t total = count;
      const __int128 closing = balance, totalDr = dr, totalCr = cr;
      count = a->At;
      balance = a->Before;
      readRows(a->Date, b->Date);
      // Both statements read one snapshot and take a row's date alike.
      if (count != end)
        throw core::InternalError(core::Format("ledger %q: %d rows from %s to %s, %d by their dates", key,
                                               count - a->At, a->Date, b->Date, end - a->At));
      count = total;
      balance = closing;
      dr = totalDr;
      cr = totalCr;
    }
  } else {
    readRows(p.From, p.To);
  }
  l.Dr = ledgerSat(dr);
  l.Cr = ledgerSat(cr);
  l.Closing = ledgerSat(balance);

  if (folded) {
    l.Periods = LedgerPeriods(l.Rows, l.Opening, l.From, l.To, fold);
    l.Total = static_cast<int64_t>(l.Periods.size());
    l.Rows.clear();
    return l;
  }
  // The rows kept are the page's.
  l.Total = static_cast<int64_t>(count);
  if (each)
    handOut();
  else
    finishRows(q, key, l.Rows, lines);
  return l;
}

}  // namespace

Ledger LedgerIn(sqlite::Conn& q, std::string_view key, std::string_view from, std::string_view to,
                const store::Page& page, bool lines, std::string_view fold) {
  return ledgerOf(q, key, from, to, page, lines, fold, nullptr);
}

Ledger EachLedgerRow(sqlite::Conn& q, std::string_view key, std::string_view from, std::string_view to, bool lines,
                     const LedgerVisitor& each) {
  return ledgerOf(q, key, from, to, store::Page{}, lines, "", &each);
}

GroupSummary AccountGroupSummary(sqlite::Conn& q, std::string_view groupID, std::string_view from,
                                 std::string_view to) {
  const Period p = SettlePeriod(from, to);
  const std::vector<AccountGroup> groups = AccountGroups(q);
  std::unordered_map<std::string, const AccountGroup*> byID;
  for (const AccountGroup& g : groups) byID[g.ID] = &g;
  auto asked = byID.find(std::string(groupID));
  if (asked == byID.end()) throw core::NotFoundError();
  const AccountGroup& g = *asked->second;

  GroupSummary out;
  out.ID = g.ID;
  out.Name = g.Name;
  out.ParentID = g.ParentID;
  out.Nature = g.Nature;
  out.From = p.From;
  out.To = p.To;
  out.Total.Name = g.Name;

  const bool split = SplitsGST(q);
  const std::vector<LedgerInfo> ledgers = Ledgers(q, p.To);
  const std::map<std::string, DrCr> period = Postings(q, p.From, p.To, split);
  const bool revenue = ledgerRevenue(g.Nature);
  std::map<std::string, int64_t> before;
  if (!revenue && !p.From.empty()) before = Movements(q, "", core::AddDays(p.From, -1), split);

  std::map<std::string, SummaryRow> childRows;  // by child group id
  std::vector<SummaryRow> direct;
  __int128 tOpen = 0, tDr = 0, tCr = 0, tClose = 0;
  for (const LedgerInfo& l : ledgers) {
    // Where the ledger sits: directly in the group, under one of its
    // children, or nowhere.
    std::string at = l.Group, child;
    bool placed = false, isDirect = false;
    for (int step = 0; step < kGroupWalk; ++step) {
      auto it = byID.find(at);
      if (it == byID.end()) break;
      if (at == g.ID) {
        placed = isDirect = true;
        break;
      }
      if (it->second->ParentID == g.ID) {
        placed = true;
        child = at;
        break;
      }
      if (it->second->ParentID.empty()) break;
      at = it->second->ParentID;
    }
    if (!placed) continue;
    SummaryRow r;
    auto pp = period.find(l.ID);
    if (pp != period.end()) {
      r.Dr = pp->second.Dr;
      r.Cr = pp->second.Cr;
    }
    if (!revenue) {
      __int128 o = l.Opening;
      auto b = before.find(l.ID);
      if (b != before.end()) o += b->second;
      r.Opening = ledgerSat(o);
    }
    if (r.Opening == 0 && r.Dr == 0 && r.Cr == 0) continue;
    r.Closing = ledgerSat(static_cast<__int128>(r.Opening) + r.Dr - r.Cr);
    tOpen += r.Opening;
    tDr += r.Dr;
    tCr += r.Cr;
    tClose += r.Closing;
    if (isDirect) {
      r.ID = l.ID;
      r.Name = l.Name;
      r.Kind = l.Kind;
      direct.push_back(std::move(r));
      continue;
    }
    auto [it, made] = childRows.try_emplace(child);
    SummaryRow& c = it->second;
    if (made) {
      c.ID = child;
      c.Name = byID.at(child)->Name;
      c.Kind = "group";
    }
    c.Opening = ledgerSat(static_cast<__int128>(c.Opening) + r.Opening);
    c.Dr = ledgerSat(static_cast<__int128>(c.Dr) + r.Dr);
    c.Cr = ledgerSat(static_cast<__int128>(c.Cr) + r.Cr);
    c.Closing = ledgerSat(static_cast<__int128>(c.Closing) + r.Closing);
  }
  for (const AccountGroup& cg : groups) {
    auto it = childRows.find(cg.ID);
    if (it != childRows.end()) out.Rows.push_back(std::move(it->second));
  }
  std::stable_sort(direct.begin(), direct.end(), [](const SummaryRow& a, const SummaryRow& b) {
    return core::ToLower(a.Name) < core::ToLower(b.Name);
  });
  for (auto& r : direct) out.Rows.push_back(std::move(r));
  out.Total.Opening = ledgerSat(tOpen);
  out.Total.Dr = ledgerSat(tDr);
  out.Total.Cr = ledgerSat(tCr);
  out.Total.Closing = ledgerSat(tClose);
  return out;
}

namespace {

const core::FieldTable<LedgerRef>& ledgerRefFields() {
  using core::Field;
  static const core::FieldTable<LedgerRef> table{Field("id", &LedgerRef::ID), Field("name", &LedgerRef::Name)};
  return table;
}

const core::FieldTable<LedgerLine>& ledgerLineFields() {
  using core::Field;
  using R = LedgerLine;
  // The columns are those of a bill line, l.
  static const core::FieldTable<R> table{
      Field("name", &R::Name).column("l.name"),       Field("qty", &R::Qty).column("l.qty"),
      Field("free", &R::Free).omitEmpty().column("l.free"), Field("unit", &R::Unit).column("l.unit"),
      Field("rate", &R::Rate).column("l.price"),      Field("disc", &R::Disc).column("l.disc"),
      Field("taxBp", &R::TaxBP).column("l.tax_bp"),   Field("amount", &R::Amount).column("l.amount"),
  };
  return table;
}

const core::FieldTable<LedgerRow>& ledgerRowFields() {
  using core::Field;
  using R = LedgerRow;
  // The columns are those of a ledger's postings (moves), the date first.
  static const core::FieldTable<R> table{
      Field("date", &R::Date).column("d"),
      Field("src", &R::Src).column("src"),
      Field("id", &R::ID).column("id"),
      Field("type", &R::Type).column("type"),
      Field("no", &R::No).column("no"),
      Field("party", &R::Party).column("party"),
      Field("what", &R::What).column("what"),
      Field("mode", &R::Mode).column("mode"),
      Field("note", &R::Note).column("note"),
      // null when the row has no other side to name.
      core::FieldOf<R, std::optional<std::vector<LedgerRef>>>(
          "others", &R::Others, nullptr,
          [](core::Json& obj, std::string_view key, const std::optional<std::vector<LedgerRef>>& refs) {
            core::Json& slot = core::detail::memberSlot(obj, key);
            if (!refs) {
              slot = nullptr;
              return;
            }
            slot = core::Json::array();
            for (const LedgerRef& ref : *refs) ledgerRefFields().Write(ref, slot.emplace_back());
          }),
      Field("dr", &R::Dr),
      Field("cr", &R::Cr),
      Field("balance", &R::Balance),
      Field("against", &R::Against).omitEmpty(),
      Field("lines", &R::Lines, ledgerLineFields()).omitEmpty(),
  };
  return table;
}

const core::FieldTable<LedgerPeriod>& ledgerPeriodFields() {
  using core::Field;
  using R = LedgerPeriod;
  static const core::FieldTable<R> table{
      Field("from", &R::From), Field("to", &R::To), Field("count", &R::Count),
      Field("dr", &R::Dr),     Field("cr", &R::Cr), Field("balance", &R::Balance),
  };
  return table;
}

const core::FieldTable<Ledger>& ledgerFields() {
  using core::Field;
  using R = Ledger;
  static const core::FieldTable<R> table{
      Field("id", &R::ID),
      Field("name", &R::Name),
      Field("groupId", &R::GroupID),
      Field("kind", &R::Kind),
      Field("from", &R::From),
      Field("to", &R::To),
      Field("opening", &R::Opening),
      Field("dr", &R::Dr),
      Field("cr", &R::Cr),
      Field("closing", &R::Closing),
      Field("total", &R::Total),
      Field("rows", &R::Rows, ledgerRowFields()),
      Field("periods", &R::Periods, ledgerPeriodFields()).omitEmpty(),
  };
  return table;
}

const core::FieldTable<SummaryRow>& summaryRowFields() {
  using core::Field;
  using R = SummaryRow;
  static const core::FieldTable<R> table{
      Field("id", &R::ID), Field("name", &R::Name), Field("kind", &R::Kind),       Field("opening", &R::Opening),
      Field("dr", &R::Dr), Field("cr", &R::Cr),     Field("closing", &R::Closing),
  };
  return table;
}

const core::FieldTable<GroupSummary>& groupSummaryFields() {
  using core::Field;
  using R = GroupSummary;
  static const core::FieldTable<R> table{
      Field("id", &R::ID),
      Field("name", &R::Name),
      Field("parentId", &R::ParentID),
      Field("nature", &R::Nature),
      Field("from", &R::From),
      Field("to", &R::To),
      Field("rows", &R::Rows, summaryRowFields()),
      Field("total", &R::Total, summaryRowFields()),
  };
  return table;
}

}  // namespace

core::Json LedgerJson(const Ledger& l) {
  core::Json out;
  ledgerFields().Write(l, out);
  return out;
}

core::Json GroupSummaryJson(const GroupSummary& g) {
  core::Json out;
  groupSummaryFields().Write(g, out);
  return out;
}

}  // namespace zlm::accounts
