#include "accounts/postings.h"

#include <optional>
#include <utility>

#include "company/company.h"
#include "core/clock.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "sqlite/exact_sum.h"

namespace zlm::accounts {
namespace {

// A ledger key and what the postings of the period put on each side of it.
struct KeyPostings {
  std::string Key;
  int64_t Dr = 0, Cr = 0;
};

// Over the moves of the postings query, one row per key.
const core::FieldTable<KeyPostings>& keyPostingsFields() {
  static const core::FieldTable<KeyPostings> t{
      core::Field("key", &KeyPostings::Key).column("key"),
      core::Field("dr", &KeyPostings::Dr).column("exact_sum(dr)"),
      core::Field("cr", &KeyPostings::Cr).column("exact_sum(cr)"),
  };
  return t;
}

// Over accounts a and account_groups g as of date ?1. The parties' half of
// the ledger list selects the same fields in the same order.
const core::FieldTable<LedgerInfo>& ledgerInfoFields() {
  static const core::FieldTable<LedgerInfo> t{
      core::Field("id", &LedgerInfo::ID).column("a.id"),
      core::Field("name", &LedgerInfo::Name).column("a.name"),
      core::Field("group", &LedgerInfo::Group).column("a.group_id"),
      core::Field("kind", &LedgerInfo::Kind).column("'account'"),
      core::Field("opening", &LedgerInfo::Opening)
          .column("CASE WHEN a.opening_date <= ?1 AND COALESCE(g.nature, '') NOT IN ('income', 'expense') "
                  "THEN a.opening ELSE 0 END"),
  };
  return t;
}

// The ledger a payment mode reaches through pay_to, as SQL over a mode
// expression. Bills store it with each payment and each refund.
std::string moneyLedgerSql(const std::string& mode) {
  return "CASE WHEN " + mode + " IN ('upi', 'card') THEN COALESCE("
         "(SELECT CASE WHEN a.pay_to = '' THEN a.id WHEN b.pay_to <> '' THEN b.pay_to ELSE a.pay_to END "
         "FROM accounts a LEFT JOIN accounts b ON b.id = a.pay_to WHERE a.id = " + mode + "), " + mode + ") "
         "ELSE " + mode + " END";
}

// The tax ledger's stem for a split: IGST, CGST (SGST takes the rest) or one
// tax ledger.
constexpr const char* kStem = "CASE gs WHEN 2 THEN 'igst' WHEN 1 THEN 'cgst' ELSE 'tax' END";

// The columns a posting bill carries; gs from the company flag ?3.
constexpr const char* kBillCols =
    "id, party_id, sg, side, posts, taxable, tax, round_off, extra, rcm, adv_tax, total, refund, refund_mode, "
    "refund_ledger, walkin_adjusted, "
    "CASE WHEN ?3 AND tax_system = 'gst' THEN CASE WHEN igst = 1 THEN 2 ELSE 1 END ELSE 0 END AS gs";

// How the postings statement finds its rows: by the bill-date index for a
// short period; by one scan of the bills for a long one whose ends cannot be
// read as dates; and for any other long one from the sums kept for each
// month it covers whole (bill_month_sums, ledger_month_sums), with the rows of
// the days at either end read by date like a short period's.
enum class Form { kNarrow, kWide, kKept };

// The eighteen posting rules in one statement. Bills are summed per class
// (side, split, sign) before rules 1-9 are spread over their ledgers, so the
// bills are read once whatever the period; a dr/cr pair is the debit and the
// credit part of one rule's rows. The narrow form compares the plain bill date
// (the date index), the wide one "+bill_date" (one scan). The kept form takes
// ?4, the first month kept whole ('' from the beginning), and ?5, the month
// after the last: the days from ?1 before ?4 and from ?5 up to ?2 are read
// from the rows, the months between from their kept sums.
std::string postingsSql(Form form) {
  const bool wide = form == Form::kWide;
  const std::string d = wide ? "+bill_date" : "bill_date";
  auto split = [&](const std::string& e) {
    return core::Format("exact_sum(max(%s, 0)), exact_sum(max(-(%s), 0))", e, e);
  };
  std::string s;
  const std::string postsIf = " AND (ledger_effect <> 0 OR party_id IS NOT NULL)",
                    datedIf = d + " >= ?1 AND " + d + " <= ?2" + postsIf,
                    undoneIf = "NOT standing AND cancelled >= ?1 AND cancelled <= ?2";
  // cancelled <> '' is the term of the cancelled bills' own index: the few
  // cancelled bills are read through it, not by another pass over the bills.
  const std::string undone = "undone AS MATERIALIZED (SELECT " + std::string(kBillCols) +
                             " FROM ledger_vouchers WHERE " + undoneIf + " AND cancelled <> ''), ";
  if (wide) {
    // A long period whose ends do not read as dates (so no month can be
    // taken whole) reads the bills once, keeping only the posting ones with
    // what the rules read of them; the payments are read from their own
    // copies of the bill's date, sign, party and standing in the books
    // (kept by triggers), through the money ledgers' index, without going
    // back to the bills.
    s += "WITH " + undone;
    s += "posting AS MATERIALIZED (SELECT sg AS k, " + std::string(kBillCols) + " FROM ledger_vouchers WHERE " +
         datedIf + " AND posts UNION ALL SELECT -sg AS k, * FROM undone WHERE posts), ";
    s += "pays AS (SELECT CASE WHEN ledger <> '' THEN ledger ELSE mode END AS lk, party_id, walkin, sg * amount AS a "
         "FROM sale_payments WHERE books AND day >= ?1 AND day <= ?2), ";
  } else {
    if (form == Form::kNarrow)
      s += "WITH dated AS MATERIALIZED (SELECT " + std::string(kBillCols) + " FROM ledger_vouchers WHERE " + datedIf +
           "), ";
    else
      s += "WITH dated AS MATERIALIZED (SELECT " + std::string(kBillCols) +
           " FROM ledger_vouchers WHERE bill_date >= ?1 AND bill_date < ?4" + postsIf + " UNION ALL SELECT " +
           kBillCols + " FROM ledger_vouchers WHERE bill_date >= ?5 AND bill_date <= ?2" + postsIf + "), ";
    s += undone;
    // The payments of the period's bills, each once.
    s += "pays AS MATERIALIZED (SELECT CASE WHEN p.ledger <> '' THEN p.ledger ELSE p.mode END AS lk, d.party_id, "
         "p.walkin, d.sg * p.amount AS a FROM dated d CROSS JOIN sale_payments p ON p.sale_id = d.id), ";
    s += "posting AS (SELECT sg AS k, * FROM dated WHERE posts UNION ALL SELECT -sg AS k, * FROM undone WHERE posts), ";
  }
  // Per class: the positive and the negative part of each value a rule reads.
  s += std::string(form == Form::kKept ? "rawclasses" : "classes") + " AS (SELECT side, gs, k, " + kStem + " AS stem, ";
  s += "exact_sum(max(taxable, 0)) AS tp, exact_sum(min(taxable, 0)) AS tn, ";
  s += "exact_sum(max(CASE WHEN gs = 1 THEN tax / 2 ELSE tax END, 0)) AS h1p, "
       "exact_sum(min(CASE WHEN gs = 1 THEN tax / 2 ELSE tax END, 0)) AS h1n, ";
  s += "exact_sum(max(tax - tax / 2, 0)) AS h2p, exact_sum(min(tax - tax / 2, 0)) AS h2n, ";
  s += "exact_sum(max(round_off, 0)) AS rp, exact_sum(min(round_off, 0)) AS rn, ";
  s += "exact_sum(max(extra, 0)) AS xp, exact_sum(min(extra, 0)) AS xn, sum(extra <> 0) AS nx, ";
  s += "exact_sum(CASE WHEN rcm = 1 THEN max(tax, 0) END) AS cp, exact_sum(CASE WHEN rcm = 1 THEN min(tax, 0) END) AS cn, "
       "sum(rcm = 1) AS nc, ";
  s += "exact_sum(max(CASE WHEN gs = 1 THEN adv_tax / 2 ELSE adv_tax END, 0)) AS a1p, "
       "exact_sum(min(CASE WHEN gs = 1 THEN adv_tax / 2 ELSE adv_tax END, 0)) AS a1n, ";
  s += "exact_sum(max(adv_tax - adv_tax / 2, 0)) AS a2p, exact_sum(min(adv_tax - adv_tax / 2, 0)) AS a2n, ";
  s += "exact_sum(max(adv_tax, 0)) AS ap, exact_sum(min(adv_tax, 0)) AS an, sum(adv_tax <> 0) AS na ";
  s += "FROM posting GROUP BY side, gs, k), ";
  if (form == Form::kKept) {
    // The kept months' classes in the same columns, with the company's split
    // applied; the two are added class by class.
    s += "keptclasses AS (SELECT side, gs, k, " + std::string(kStem) + " AS stem, ";
    s += "exact_sum(tp) AS tp, exact_sum(tn) AS tn, exact_sum(CASE WHEN gs = 1 THEN hp ELSE xp END) AS h1p, "
         "exact_sum(CASE WHEN gs = 1 THEN hn ELSE xn END) AS h1n, ";
    // tax / 2 keeps the sign of tax, so the SGST half's parts are the tax's
    // parts less the CGST half's.
    s += "exact_sum(xp - hp) AS h2p, exact_sum(xn - hn) AS h2n, exact_sum(rp) AS rp, exact_sum(rn) AS rn, ";
    s += "exact_sum(ep) AS xp, exact_sum(en) AS xn, sum(ne) AS nx, exact_sum(cp) AS cp, exact_sum(cn) AS cn, "
         "sum(nc) AS nc, ";
    s += "exact_sum(CASE WHEN gs = 1 THEN bp ELSE ap END) AS a1p, "
         "exact_sum(CASE WHEN gs = 1 THEN bn ELSE an END) AS a1n, ";
    s += "exact_sum(ap - bp) AS a2p, exact_sum(an - bn) AS a2n, exact_sum(ap) AS ap, exact_sum(an) AS an, "
         "sum(na) AS na ";
    s += "FROM (SELECT *, sg AS k, CASE WHEN ?3 THEN gsys ELSE 0 END AS gs FROM bill_month_sums "
         "WHERE month >= ?4 AND month < ?5) GROUP BY side, gs, k), ";
    s += "classes AS (SELECT side, gs, k, stem, exact_sum(tp) AS tp, exact_sum(tn) AS tn, exact_sum(h1p) AS h1p, "
         "exact_sum(h1n) AS h1n, exact_sum(h2p) AS h2p, exact_sum(h2n) AS h2n, exact_sum(rp) AS rp, "
         "exact_sum(rn) AS rn, exact_sum(xp) AS xp, exact_sum(xn) AS xn, sum(nx) AS nx, exact_sum(cp) AS cp, "
         "exact_sum(cn) AS cn, sum(nc) AS nc, exact_sum(a1p) AS a1p, exact_sum(a1n) AS a1n, exact_sum(a2p) AS a2p, "
         "exact_sum(a2n) AS a2n, exact_sum(ap) AS ap, exact_sum(an) AS an, sum(na) AS na "
         "FROM (SELECT * FROM rawclasses UNION ALL SELECT * FROM keptclasses) GROUP BY side, gs, k), ";
  }
  s += "rules(r) AS (VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9)), ";
  // One row per class and rule: the ledger, the sign c of the amount against
  // the value read (rules 6-8 post +k, the others -k) and the value's parts.
  s += "spread AS (SELECT CASE r WHEN 1 THEN CASE side WHEN 1 THEN 'sales' ELSE 'purchase' END "
       "WHEN 2 THEN stem || CASE side WHEN 1 THEN '_out' ELSE '_in' END "
       "WHEN 3 THEN CASE side WHEN 1 THEN 'sgst_out' ELSE 'sgst_in' END WHEN 4 THEN 'round_off' "
       "WHEN 5 THEN 'charges' WHEN 6 THEN 'rcm_payable' WHEN 7 THEN stem || '_out' WHEN 8 THEN 'sgst_out' "
       "ELSE 'gst_advance' END AS key, CASE WHEN r IN (6, 7, 8) THEN k ELSE -k END AS c, "
       "CASE r WHEN 1 THEN tp WHEN 2 THEN h1p WHEN 3 THEN h2p WHEN 4 THEN rp WHEN 5 THEN xp WHEN 6 THEN cp "
       "WHEN 7 THEN a1p WHEN 8 THEN a2p ELSE ap END AS vp, "
       "CASE r WHEN 1 THEN tn WHEN 2 THEN h1n WHEN 3 THEN h2n WHEN 4 THEN rn WHEN 5 THEN xn WHEN 6 THEN cn "
       "WHEN 7 THEN a1n WHEN 8 THEN a2n ELSE an END AS vn "
       "FROM classes CROSS JOIN rules WHERE (r <> 3 OR gs = 1) AND (r <> 5 OR nx > 0) AND (r <> 6 OR nc > 0) "
       "AND (r NOT IN (7, 9) OR na > 0) AND (r <> 8 OR (na > 0 AND gs = 1))), ";
  // Voucher lines of the period with their voucher's split: a short period
  // (and the days at the ends of a kept one) finds its vouchers by date and
  // their lines from them; a wide one reads the lines alone, once, through
  // their copies of the voucher's date and split (kept by triggers).
  const std::string lineCols =
      "SELECT l.account, l.amount, l.tax, l.itc, l.rcm, e.gst_split AS gs "
      "FROM entries e CROSS JOIN entry_lines l ON l.entry_id = e.id ";
  if (wide)
    s += "vlines AS MATERIALIZED (SELECT account, amount, tax, itc, rcm, gs FROM entry_lines "
         "WHERE day >= ?1 AND day <= ?2), ";
  else if (form == Form::kNarrow)
    s += "vlines AS MATERIALIZED (" + lineCols + "WHERE e.date >= ?1 AND e.date <= ?2), ";
  else
    s += "vlines AS MATERIALIZED (" + lineCols + "WHERE e.date >= ?1 AND e.date < ?4 UNION ALL " + lineCols +
         "WHERE e.date >= ?5 AND e.date <= ?2), ";
  s += "vtax AS (SELECT " + std::string(kStem) +
       " || CASE WHEN tax < 0 THEN '_out' ELSE '_in' END AS key, CASE WHEN gs = 1 THEN tax / 2 ELSE tax END AS a, "
       "CASE WHEN tax < 0 THEN 'sgst_out' ELSE 'sgst_in' END AS key2, tax - tax / 2 AS a2, gs "
       "FROM vlines WHERE tax < 0 OR (tax > 0 AND itc = 1)), ";
  s += "moves(key, dr, cr) AS (";
  s += "SELECT key, CASE WHEN c > 0 THEN vp ELSE -vn END, CASE WHEN c > 0 THEN -vn ELSE vp END FROM spread";
  // Rule 10: the bill's total on its party.
  s += " UNION ALL SELECT 'p:' || party_id, " + split("k * total") +
       " FROM posting WHERE party_id IS NOT NULL GROUP BY party_id";
  // What a posting bill took over from vouchers without a party leaves the
  // cash customer, and comes off its own party when it has one.
  s += " UNION ALL SELECT 'cash_customer', " + split("k * walkin_adjusted") +
       " FROM posting WHERE walkin_adjusted <> 0 GROUP BY 1";
  s += " UNION ALL SELECT 'p:' || party_id, " + split("-k * walkin_adjusted") +
       " FROM posting WHERE walkin_adjusted <> 0 AND party_id IS NOT NULL GROUP BY party_id";
  // Rules 11 and 12: payments of the period's bills, on the ledger stored with
  // each, and off the party.
  s += " UNION ALL SELECT lk, " + split("a") + " FROM pays GROUP BY lk";
  s += " UNION ALL SELECT 'p:' || party_id, " + split("-a") + " FROM pays WHERE party_id IS NOT NULL GROUP BY party_id";
  // A payment on a voucher without a party that was made into another stands
  // against the cash customer until that voucher takes it over.
  s += " UNION ALL SELECT 'cash_customer', " + split("-a") + " FROM pays WHERE walkin GROUP BY 1";
  // Rules 13 and 14: refunds of bills cancelled in the period, on the ledger
  // stored with each.
  s += " UNION ALL SELECT CASE WHEN refund_ledger <> '' THEN refund_ledger ELSE refund_mode END AS lk, " +
       split("-sg * refund") + " FROM undone WHERE refund <> 0 GROUP BY lk";
  s += " UNION ALL SELECT 'p:' || party_id, " + split("sg * refund") +
       " FROM undone WHERE refund <> 0 AND party_id IS NOT NULL GROUP BY party_id";
  // Rules 15-18: voucher lines; tax without input credit stays in the head.
  s += " UNION ALL SELECT account, " + split("amount + CASE WHEN tax > 0 AND itc = 0 THEN tax ELSE 0 END") +
       " FROM vlines GROUP BY account";
  s += " UNION ALL SELECT key, " + split("a") + " FROM vtax GROUP BY key";
  s += " UNION ALL SELECT key2, " + split("a2") + " FROM vtax WHERE gs = 1 GROUP BY key2";
  s += " UNION ALL SELECT 'rcm_payable', " + split("-tax") + " FROM vlines WHERE rcm = 1 AND tax > 0 GROUP BY rcm";
  // Rules 10-12 and 15-18 of the kept months, summed per key in the order
  // the kept rows are stored.
  if (form == Form::kKept)
    s += " UNION ALL SELECT key, exact_sum(dr), exact_sum(cr) FROM ledger_month_sums "
         "WHERE month >= ?4 AND month < ?5 GROUP BY key";
  s += ") SELECT " + keyPostingsFields().Columns() + " FROM moves GROUP BY key";
  return s;
}

// A YYYY-MM month as text, or "9999-13" after the last month a date can
// name: above every month of a date.
std::string monthText(int y, unsigned m) {
  if (m > 12) {
    ++y;
    m = 1;
  }
  return y > 9999 ? std::string("9999-13") : core::Format("%04d-%02d", y, m);
}

// The months lying whole within from..to, both included, as the first of them
// ('' when from is empty: every month from the beginning) and the month after
// the last; none when a given date is not a date or no month lies whole
// within.
std::optional<std::pair<std::string, std::string>> wholeMonths(std::string_view from, std::string_view to) {
  const std::optional<int> end = core::DayNumber(to);
  if (!end || (!from.empty() && !core::IsDate(from))) return std::nullopt;
  auto monthOf = [](std::string_view date) {
    return std::pair{std::stoi(std::string(date.substr(0, 4))),
                     static_cast<unsigned>(std::stoi(std::string(date.substr(5, 2))))};
  };
  std::string first;
  if (!from.empty()) {
    const auto [y, m] = monthOf(from);
    first = from.substr(8, 2) == "01" ? std::string(from.substr(0, 7)) : monthText(y, m + 1);
  }
  // The end's month is whole when the next day opens another month.
  const bool monthEnds = core::DayText(*end + 1).ends_with("-01");
  const auto [y, m] = monthOf(to);
  const std::string after = monthEnds ? monthText(y, m + 1) : std::string(to.substr(0, 7));
  if (first >= after) return std::nullopt;
  return std::pair{first, after};
}

}  // namespace

std::map<std::string, DrCr> Postings(sqlite::Conn& q, std::string_view from, std::string_view to, bool gstSplit) {
  static const std::string narrow = postingsSql(Form::kNarrow), wide = postingsSql(Form::kWide),
                           kept = postingsSql(Form::kKept);
  const int split = gstSplit ? 1 : 0;
  std::optional<std::pair<std::string, std::string>> months;
  if (WideRange(from, to)) months = wholeMonths(from, to);
  sqlite::Stmt st = months ? q.query(kept, from, to, split, months->first, months->second)
                           : q.query(WideRange(from, to) ? wide : narrow, from, to, split);
  std::map<std::string, DrCr> out;
  KeyPostings row;
  while (st.next()) {
    keyPostingsFields().ReadColumns(sqlite::StmtRow(st), row);
    DrCr& v = out[row.Key];
    v.Dr = row.Dr;
    v.Cr = row.Cr;
  }
  return out;
}

std::map<std::string, int64_t> Movements(sqlite::Conn& q, std::string_view from, std::string_view to,
                                         bool gstSplit) {
  std::map<std::string, int64_t> out;
  for (const auto& [key, v] : Postings(q, from, to, gstSplit))
    out[key] = sqlite::Saturated(static_cast<__int128>(v.Dr) - v.Cr);
  return out;
}

bool SplitsGST(sqlite::Conn& q) {
  company::Company c = company::LoadCompany(q);
  return c.Country == "IN" && c.TaxSystem == "gst";
}

namespace {

// The accounts of Ledgers, with their openings as on ?1.
const std::string& accountLedgersSql() {
  static const std::string sql =
      "SELECT " + ledgerInfoFields().Columns() + " FROM accounts a LEFT JOIN account_groups g ON g.id = a.group_id ";
  return sql;
}

}  // namespace

std::vector<LedgerInfo> Ledgers(sqlite::Conn& q, std::string_view date) {
  std::vector<LedgerInfo> out;
  sqlite::Stmt st = q.query(
      accountLedgersSql() +
          "UNION ALL SELECT 'p:' || p.id, CASE WHEN p.name = '' THEN p.mobile ELSE p.name END, p.group_id, 'party', "
          "  CASE WHEN p.opening_date <= ?1 AND COALESCE(g.nature, '') NOT IN ('income', 'expense') "
          "  THEN p.opening ELSE 0 END "
          "FROM parties p LEFT JOIN account_groups g ON g.id = p.group_id",
      date);
  while (st.next()) ledgerInfoFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

std::vector<LedgerInfo> AccountLedgers(sqlite::Conn& q, std::string_view date) {
  std::vector<LedgerInfo> out;
  sqlite::Stmt st = q.query(accountLedgersSql(), date);
  while (st.next()) ledgerInfoFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

std::string MoneyLedger(sqlite::Conn& q, std::string_view mode) {
  std::optional<std::string> v = q.oneText("SELECT " + moneyLedgerSql("?1"), mode);
  return v ? *v : std::string(mode);
}

bool WideRange(std::string_view from, std::string_view to) {
  const std::optional<int> a = core::DayNumber(from), b = core::DayNumber(to);
  return !a || !b || *b - *a > 62;
}

}  // namespace zlm::accounts
