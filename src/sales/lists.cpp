// The bill list, its count and sums share one filter, written once as SQL
// terms over `sales s` with their bound values in placeholder order.
#include "sales/lists.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "sales/line_rows.h"
#include "sales/search_cache.h"
#include "sqlite/db.h"
#include "sqlite/exact_sum.h"
#include "sqlite/trigram.h"

namespace zlm::sales {

using core::Json;
using sqlite::Conn;

namespace {

using Arg = std::variant<std::string, int64_t>;

struct Where {
  std::string sql;
  std::vector<Arg> args;
};

// The open due of the voucher `s`: nothing on a cancelled voucher, its own due
// on a standing return, else its due less the dues of its standing returns.
constexpr std::string_view kOpenDue =
    "(CASE WHEN NOT s.standing THEN 0 "
    "WHEN substr(s.vtype, -7) = '_return' THEN s.due "
    "ELSE MAX(0, s.due - COALESCE((SELECT SUM(r.due) FROM standing_vouchers r "
    "WHERE r.return_of = s.id), 0)) END)";

// Backslash, "%" and "_" taken literally by LIKE ... ESCAPE '\'.
std::string escapeLike(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

// The terms of f over `s`; withText false leaves out the search text (the
// caller selects the vouchers holding it).
Where saleWhere(const SaleFilter& f, bool withText = true) {
  Where w;
  std::vector<std::string> terms{"1 = 1"};
  if (!f.Types.empty()) {
    std::string in = "s.vtype IN (";
    for (std::size_t i = 0; i < f.Types.size(); ++i) {
      in += i ? ", ?" : "?";
      w.args.emplace_back(f.Types[i]);
    }
    terms.push_back(in + ")");
  } else {
    terms.push_back("s.vtype <> 'stock_audit'");
  }
  if (f.Unpaid) {
    // The cheap tests first: the open due looks up the bill's returns. An
    // open due is above 0 only where the voucher's own due is, which the
    // index of owing vouchers picks out.
    terms.push_back("s.due > 0 AND s.ledger_effect <> 0 AND s.live AND substr(s.vtype, -7) <> '_return' AND " +
                    std::string(kOpenDue) + " > 0");
  }
  if (f.Pending) {
    terms.push_back(
        "(substr(s.vtype, -6) = '_order' OR substr(s.vtype, -8) = '_challan') AND s.live");
  }
  if (!f.Status.empty()) {
    terms.push_back("s.status = ? AND s.standing");
    w.args.emplace_back(f.Status);
  }
  if (core::IsDate(f.From)) {
    terms.push_back("s.bill_date >= ?");
    w.args.emplace_back(f.From);
  }
  if (core::IsDate(f.To)) {
    terms.push_back("s.bill_date <= ?");
    w.args.emplace_back(f.To);
  }
  const std::string q = withText ? TrimSpace(f.Q) : "";
  if (!q.empty()) {
    const std::string pattern = "%" + escapeLike(q) + "%";
    const std::string match = sqlite::TrigramQuery(q);
    const auto number = core::ParseInt(std::string_view(q).substr(std::min(q.find_first_not_of('#'), q.size())));
    if (!match.empty()) {
      // The vouchers whose texts hold every trigram of the query, and those
      // of its number: a few of many, each tested below.
      terms.push_back(std::string("s.id IN (SELECT t.sale_id FROM sale_words w JOIN sale_texts t ON t.n = w.rowid "
                                  "WHERE sale_words MATCH ?") +
                      (number ? " UNION ALL SELECT x.id FROM sales x WHERE x.bill_no = ?" : "") + ")");
      w.args.emplace_back(match);
      if (number) w.args.emplace_back(*number);
    }
    std::string any =
        "(s.party_name LIKE ? ESCAPE '\\' OR s.party_mobile LIKE ? ESCAPE '\\' "
        "OR (s.series || '-' || s.bill_no) LIKE ? ESCAPE '\\' OR s.note LIKE ? ESCAPE '\\' OR " +
        std::string(match.empty()
                        // One scan of the lines for the whole query, not one per voucher.
                        ? "s.id IN (SELECT l.sale_id FROM sale_lines l NOT INDEXED WHERE l.name LIKE ? ESCAPE '\\')"
                        // Only the few vouchers the index gives look at their own lines.
                        : "EXISTS (SELECT 1 FROM sale_lines l WHERE l.sale_id = s.id AND l.name LIKE ? ESCAPE '\\')");
    for (int i = 0; i < 5; ++i) w.args.emplace_back(pattern);
    if (number) {
      any += " OR s.bill_no = ?";
      w.args.emplace_back(*number);
    }
    terms.push_back(any + ")");
  }
  for (std::size_t i = 0; i < terms.size(); ++i) w.sql += (i ? " AND " : "") + terms[i];
  return w;
}

// The fields of a voucher's own row of sale_texts `t` that the list filters,
// sums and orders by, under their names in sales, each after a comma.
std::string ownRowColumns(const char* t) {
  std::string out;
  for (const char* c : {"created_at", "vtype", "bill_date", "status", "ledger_effect", "standing", "live", "total",
                        "paid", "adjusted", "due"})
    out += std::string(", ") + t + "." + c + " AS " + c;
  return out;
}

// The search text of f as the texts of sale_texts are searched: the text,
// its index query (empty when the text is too short for the index) and the
// voucher number it may be typed as.
struct SearchText {
  std::string text, match;
  std::optional<int64_t> number;
};

// Nothing when f searches no text, or a text the rows of sale_texts cannot
// answer: one holding a line break (which parts their fields) or another
// control character, or one that is not UTF-8.
std::optional<SearchText> searchTextOf(const SaleFilter& f) {
  SearchText s;
  s.text = TrimSpace(f.Q);
  if (s.text.empty() || !sqlite::PlainText(s.text)) return std::nullopt;
  s.match = sqlite::TrigramQuery(s.text);
  s.number = core::ParseInt(std::string_view(s.text).substr(std::min(s.text.find_first_not_of('#'), s.text.size())));
  return s;
}

// The rows `t` of sale_texts holding the search text, as a FROM text and its
// bound values. Each row carries its text (a voucher's fields one to a line,
// or a line's name, as LIKE reads them), which is tested on the row itself:
// of the few rows the index gives, or of every row when the text is too
// short for the index, which still reads far less than the vouchers and
// their lines.
Where foundTexts(const SearchText& s) {
  Where w;
  if (s.match.empty()) {
    w.sql = " FROM sale_texts t WHERE t.body LIKE ? ESCAPE '\\'";
  } else {
    w.sql = " FROM sale_words w JOIN sale_texts t ON t.n = w.rowid WHERE sale_words MATCH ? AND t.body LIKE ? ESCAPE "
            "'\\'";
    w.args.emplace_back(s.match);
  }
  w.args.emplace_back("%" + escapeLike(s.text) + "%");
  return w;
}

// Of a text `t` found, its voucher's own row number n. A voucher's texts are
// written one after another, its own row first and line ln ln rows after it,
// so that row is tried first: it is on the page the line's row was read
// from, where the index of texts by voucher is a page of its own for every
// line found. A voucher whose lines were written again later is looked up in
// that index.
constexpr const char* kOwnRowOfText =
    "CASE WHEN t.ln = -1 THEN t.n ELSE COALESCE((SELECT g.n FROM sale_texts g WHERE g.n = t.n - t.ln AND "
    "g.sale_id = t.sale_id AND g.ln = -1), (SELECT k.n FROM sale_texts k WHERE k.sale_id = t.sale_id AND k.ln = -1)) "
    "END AS n";

// The vouchers holding the search text of f, as a WITH clause naming them
// `found`: each voucher's own row of sale_texts, which carries the fields the
// list filters, sums and orders by under their names in sales. The texts
// found (see foundTexts) give their vouchers, and the vouchers of a typed
// number join them. Nothing when the texts cannot answer the search text
// (see searchTextOf); the vouchers themselves are then tested.
std::optional<Where> searchedRows(const SaleFilter& f) {
  const auto search = searchTextOf(f);
  if (!search) return std::nullopt;
  const auto& number = search->number;
  Where w = foundTexts(*search);
  // A voucher's own text comes with its fields (own = 1); a line's text or a
  // number gives the voucher's own row, which is read apart unless its own
  // text was found too.
  w.sql =
      std::string("WITH hit AS MATERIALIZED (SELECT ") + kOwnRowOfText + ", t.ln = -1 AS own, t.sale_id AS id" +
      ownRowColumns("t") + w.sql +
      std::string(number ? " UNION ALL SELECT k.n, 0, '', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                           "NULL, NULL FROM sales x JOIN sale_texts k ON k.sale_id = x.id AND k.ln = -1 WHERE "
                           "x.bill_no = ?"
                         : "") +
      "), found AS (SELECT id" + ownRowColumns("hit") + " FROM hit WHERE own UNION ALL SELECT h.sale_id" +
      ownRowColumns("h") +
      " FROM sale_texts h WHERE h.n IN (SELECT n FROM hit WHERE NOT own EXCEPT SELECT n FROM hit WHERE own)) ";
  if (number) w.args.emplace_back(*number);
  return w;
}

sqlite::Stmt prepared(Conn& q, const std::string& sql, const std::vector<Arg>& args) {
  sqlite::Stmt st = q.prepare(sql);
  int i = 0;
  for (const Arg& a : args) std::visit([&](const auto& v) { st.bind(++i, v); }, a);
  return st;
}

// One voucher the search found and the filter keeps: what orders it, and what
// it adds to the sums of its type.
struct FoundSale {
  std::string ID, VType;
  std::optional<std::string> CreatedAt;
  int64_t Standing = 0, Open = 0;
  std::optional<int64_t> Total, Got, Due;  // absent adds nothing, as in exact_sum
};

// FoundSale over "s", a voucher's own row of sale_texts under the names of
// its fields in sales.
const core::FieldTable<FoundSale>& foundSaleFields() {
  using core::Field;
  using F = FoundSale;
  constexpr std::string_view kOpenBill =
      "s.standing AND s.ledger_effect <> 0 AND s.live AND substr(s.vtype, -7) <> '_return'";
  static const core::FieldTable<F> fields{
      Field("id", &F::ID).column("s.id"),
      Field("vtype", &F::VType).column("s.vtype"),
      Field("createdAt", &F::CreatedAt).column("s.created_at"),
      Field("standing", &F::Standing).column("s.standing"),
      Field("open", &F::Open).column("s.standing AND s.live"),
      Field("total", &F::Total).column("CASE WHEN s.standing THEN s.total ELSE 0 END"),
      Field("got", &F::Got).column("CASE WHEN s.standing THEN s.paid + s.adjusted ELSE 0 END"),
      Field("due", &F::Due)
          .column("CASE WHEN " + std::string(kOpenBill) + " THEN " + std::string(kOpenDue) + " ELSE 0 END"),
  };
  return fields;
}

// Hands each voucher holding the search text of f that the rest of f keeps
// to each, in no order; false (and nothing handed) when the texts cannot
// answer the search text (see searchTextOf). Each text found (see
// foundTexts) gives its voucher's own row, which carries the fields and is
// read at once: a line's is mostly on the page its text was read from (see
// kOwnRowOfText), where reading the vouchers of the lines apart after would
// read each of those pages again. The vouchers of a typed number follow. A
// voucher found by several texts is handed once.
bool eachFoundSale(Conn& q, const SaleFilter& f, const std::function<void(const FoundSale&)>& each) {
  const auto search = searchTextOf(f);
  if (!search) return false;
  const Where terms = saleWhere(f, false);
  static const std::string columns = foundSaleFields().Columns();
  std::unordered_set<int64_t> handed;  // own rows
  // Hands the vouchers of the own rows n that `from` selects.
  const auto handOwners = [&](const std::string& from, std::vector<Arg> args) {
    const std::string sql = "SELECT s.n, " + columns + " FROM (SELECT o.n AS n, o.sale_id AS id" +
                            ownRowColumns("o") + " FROM (" + from + ") h JOIN sale_texts o ON o.n = h.n) s WHERE " +
                            terms.sql;
    args.insert(args.end(), terms.args.begin(), terms.args.end());
    sqlite::Stmt st = prepared(q, sql, args);
    FoundSale r;
    while (st.next()) {
      if (!handed.insert(st.int64(0)).second) continue;
      foundSaleFields().ReadColumns(sqlite::StmtRow(st), r, 1);
      each(r);
    }
  };
  const Where texts = foundTexts(*search);
  handOwners("SELECT " + std::string(kOwnRowOfText) + texts.sql, texts.args);
  if (search->number)
    handOwners("SELECT k.n FROM sales x JOIN sale_texts k ON k.sale_id = x.id AND k.ln = -1 WHERE x.bill_no = ?",
               {*search->number});
  return true;
}

// The count and sums of found vouchers as they are handed one by one, added
// in 128 bits as exact_sum adds.
class FoundTotals {
 public:
  void add(const FoundSale& r) {
    Sums& t = byType_[r.VType];
    ++t.rows;
    t.count += r.Standing;
    t.open += r.Open;
    t.total += r.Total.value_or(0);
    t.got += r.Got.value_or(0);
    t.due += r.Due.value_or(0);
  }
  // Every voucher counted; sums for the types with a standing one, in type
  // order.
  SaleTotals totals() const {
    SaleTotals out;
    for (const auto& [vtype, t] : byType_) {
      out.Count += t.rows;
      if (t.count == 0) continue;
      out.Sums.push_back(
          {vtype, t.count, sqlite::Saturated(t.total), sqlite::Saturated(t.got), sqlite::Saturated(t.due), t.open});
    }
    return out;
  }

 private:
  struct Sums {
    int64_t rows = 0, count = 0, open = 0;
    __int128 total = 0, got = 0, due = 0;
  };
  std::map<std::string, Sums> byType_;  // in type order, as SQL orders text
};

// Series-number of the voucher whose id the column `col` of `s` holds.
std::string numberOf(std::string_view col) {
  return "COALESCE((SELECT x.series || '-' || x.bill_no FROM sales x WHERE x.id = s." + std::string(col) +
         " AND s." + std::string(col) + " <> ''), '')";
}

}  // namespace

namespace {

// A row of the bill list over "vouchers s", read and written by one table.
// Unless whole, what a row shows of its lines and returns (the item count,
// the first item, the open due and what its returns took) is not read (0 and
// ""): the caller has it.
core::FieldTable<SaleSummary> summaryTable(bool whole) {
  using S = SaleSummary;
  using core::Field;
  return {
      Field("id", &S::ID).column("s.id"),
      Field("vtype", &S::VType).column("s.vtype"),
      Field("series", &S::Series).column("s.series"),
      Field("billNo", &S::BillNo).column("s.bill_no"),
      Field("billDate", &S::BillDate).column("s.bill_date"),
      Field("partyId", &S::PartyID).column("COALESCE(s.party_id, '')"),
      Field("partyName", &S::PartyName).column("s.party_name"),
      Field("partyMobile", &S::PartyMobile).column("s.party_mobile"),
      Field("total", &S::Total).column("s.total"),
      Field("paid", &S::Paid).column("s.paid"),
      Field("adjusted", &S::Adjusted).column("s.adjusted"),
      Field("due", &S::Due).column(whole ? std::string(kOpenDue) : "0"),
      Field("ledger", &S::Ledger).column("s.ledger_effect"),
      Field("items", &S::Items).column(whole ? "(SELECT COUNT(*) FROM sale_lines l WHERE l.sale_id = s.id)" : "0"),
      // The name up to any NUL, as the bill texts hold it: the list shows
      // the same whether it was searched in memory or not.
      Field("firstItem", &S::FirstItem)
          .column(
              whole
                  ? "COALESCE((SELECT l.body FROM sale_line_texts l WHERE l.sale_id = s.id ORDER BY l.ln LIMIT 1), '')"
                  : "''"),
      Field("createdAt", &S::CreatedAt).column("s.created_at"),
      Field("editedAt", &S::EditedAt).column("s.edited_at"),
      Field("convertedTo", &S::ConvertedTo).column(numberOf("converted_to")),
      Field("returnOf", &S::ReturnOf).column(numberOf("return_of")),
      Field("returned", &S::Returned)
          .column(whole ? "COALESCE((SELECT SUM(r.total) FROM standing_vouchers r WHERE r.return_of = s.id), 0)" : "0"),
      Field("exchange", &S::Exchange).column(numberOf("exchange")).omitEmpty(),
      Field("cancelled", &S::Cancelled).column("s.cancelled"),
      Field("status", &S::Status).column("s.status"),
      Field("userName", &S::UserName).column("s.user_name"),
  };
}

const core::FieldTable<SaleSummary>& summaryFields() {
  static const core::FieldTable<SaleSummary> fields = summaryTable(true);
  return fields;
}

const core::FieldTable<SaleSummary>& summaryFieldsOfTheVoucher() {
  static const core::FieldTable<SaleSummary> fields = summaryTable(false);
  return fields;
}

// The counter screen's figures of a day over "standing_vouchers", its own
// type bound to ?1 and its returns to ?2.
const core::FieldTable<DaySummary>& daySummaryFields() {
  using D = DaySummary;
  using core::Field;
  static const core::FieldTable<D> fields{
      Field("date", &D::Date),
      Field("bills", &D::Bills).column("COALESCE(SUM(vtype = ?1), 0)"),
      Field("total", &D::Total).column("exact_sum(CASE WHEN vtype = ?1 THEN total ELSE 0 END)"),
      Field("paid", &D::Paid).column("exact_sum(CASE WHEN vtype = ?1 THEN paid ELSE 0 END)"),
      Field("due", &D::Due).column("exact_sum(CASE WHEN vtype = ?1 THEN due ELSE 0 END)"),
      Field("returns", &D::Returns).column("exact_sum(CASE WHEN vtype = ?2 THEN total ELSE 0 END)"),
  };
  return fields;
}

}  // namespace

core::Json SaleSummaryJson(const SaleSummary& s) {
  Json j = Json::object();
  summaryFields().Write(s, j);
  return j;
}

std::string SaleSummariesText(const std::vector<SaleSummary>& rows) { return summaryFields().ListText(rows); }

core::Json DaySummaryJson(const DaySummary& d) {
  Json j = Json::object();
  daySummaryFields().Write(d, j);
  return j;
}

std::vector<SaleSummary> ListSales(Conn& q, const SaleFilter& f) {
  std::vector<SaleSummary> out;
  EachSale(q, f, [&](SaleSummary&& r) { out.push_back(std::move(r)); });
  return out;
}

namespace {

// Reads the list's rows (of fields, summaryFields unless said) of the
// vouchers `from` (a FROM text over vouchers s, after a WITH text `with`),
// newest first, with the page's limit and offset as the last two of args.
void eachSummary(Conn& q, const std::string& with, const std::string& from, const std::vector<Arg>& args,
                 const std::function<void(SaleSummary&&)>& each,
                 const core::FieldTable<SaleSummary>& fields = summaryFields()) {
  const std::string sql = with + "SELECT " + fields.Columns() + " FROM " + from +
                          " ORDER BY s.created_at DESC, s.rowid DESC LIMIT ? OFFSET ?";
  sqlite::Stmt st = prepared(q, sql, args);
  while (st.next()) {
    SaleSummary r;
    fields.ReadColumns(sqlite::StmtRow(st), r);
    each(std::move(r));
  }
}

}  // namespace

void EachSale(Conn& q, const SaleFilter& f, const std::function<void(SaleSummary&&)>& each) {
  const int64_t limit = f.All ? -1 : (f.Limit >= 1 && f.Limit <= 500 ? f.Limit : 60);
  const int64_t offset = std::max<int64_t>(f.Offset, 0);
  Where w;
  std::string with, from;
  if (auto found = searchedRows(f)) {
    // Only the vouchers of the page read their wide rows: those found that
    // are no older than the last one the page can show (ties on the time
    // included, as the row id orders them).
    const Where terms = saleWhere(f, false);
    w = std::move(*found);
    with = w.sql + ", sel AS MATERIALIZED (SELECT s.id AS id, s.created_at AS created_at FROM found s WHERE " +
           terms.sql + ") ";
    w.args.insert(w.args.end(), terms.args.begin(), terms.args.end());
    from = "vouchers s WHERE s.id IN (SELECT id FROM sel";
    if (limit > 0) {
      from +=
          " WHERE created_at >= COALESCE((SELECT created_at FROM sel ORDER BY created_at DESC LIMIT 1 OFFSET ?), '')";
      w.args.emplace_back(offset + limit - 1);
    }
    from += ")";
  } else {
    w = saleWhere(f);
    from = "vouchers s WHERE " + w.sql;
  }
  w.args.emplace_back(limit);
  w.args.emplace_back(offset);
  eachSummary(q, with, from, w.args, each);
}

namespace {

// A voucher whose own row shows an open due, as sale_sums marks it "owing".
constexpr std::string_view kOwing =
    "s.ledger_effect <> 0 AND s.live AND substr(s.vtype, -7) <> '_return' AND s.due > 0";

// A row of sums per type, each query selecting its own expressions (an
// empty one leaves its field unread).
core::FieldTable<SaleSum> sumFields(const std::string& vtype, const std::string& count, const std::string& total,
                                    const std::string& got, const std::string& due, const std::string& open) {
  using core::Field;
  using S = SaleSum;
  return {
      Field("vtype", &S::VType).column(vtype), Field("count", &S::Count).column(count),
      Field("total", &S::Total).column(total), Field("got", &S::Got).column(got),
      Field("due", &S::Due).column(due),       Field("open", &S::Open).column(open),
  };
}

// What a row of sums tells beside them: how many vouchers it counts, and
// whether a kept sum there passed the 64-bit range.
struct SumCount {
  int64_t Rows = 0;
  bool Past = false;
};

core::FieldTable<SumCount> countFields(const std::string& rows, const std::string& past = "") {
  return {core::Field("rows", &SumCount::Rows).column(rows), core::Field("past", &SumCount::Past).column(past)};
}

// Takes off the due of each selected open bill what its standing returns
// take off it: summed as if it had none, its open due is its due less theirs,
// never below 0. Few bills have returns; they are read through the index on
// return_of, from its first value above the '' of every other voucher.
void takeOffReturns(Conn& q, const Where& w, std::vector<SaleSum>& out) {
  static const auto fields = sumFields("s.vtype", "", "", "", "exact_sum(MAX(0, s.due) - MAX(0, s.due - r.due))", "");
  static const std::string columns = fields.Columns();
  const std::string returned =
      "SELECT " + columns + " FROM (SELECT x.return_of AS of, "
      "SUM(x.due) AS due FROM standing_vouchers x WHERE x.return_of > '' GROUP BY x.return_of) r "
      "JOIN vouchers s ON s.id = r.of WHERE s.standing AND s.ledger_effect <> 0 AND s.live AND "
      "substr(s.vtype, -7) <> '_return' AND " + w.sql + " GROUP BY s.vtype";
  sqlite::Stmt st = prepared(q, returned, w.args);
  SaleSum off;
  while (st.next()) {
    fields.ReadColumns(sqlite::StmtRow(st), off);
    auto it = std::find_if(out.begin(), out.end(), [&](const SaleSum& s) { return s.VType == off.VType; });
    if (it == out.end()) throw core::Error("bill sums: returns of " + off.VType + " bills that the sums do not hold");
    it->Due -= off.Due;
  }
}

// The count and sums of a filter read from the sums kept per type and year,
// month or day.
struct KeptSums {
  int64_t count = 0;
  std::vector<SaleSum> sums;
};

// Kept sums answer a filter of types, dates and the unpaid mark; nothing
// else about a voucher is kept.
bool keptSumsAnswer(const SaleFilter& f) { return TrimSpace(f.Q).empty() && !f.Pending && f.Status.empty(); }

// The least text above every text that begins with `key`, the first letters
// of a date (its last letter a digit).
std::string pastKey(std::string_view key) {
  std::string out(key);
  ++out.back();
  return out;
}

// The kept rows of sums that add up to the vouchers of f's types, dates and
// unpaid mark, as a FROM text: whole years from sale_year_sums, and from the
// finer tables only what the dates cut: the months of the years they cut,
// the days of the months they cut. A list reads a few dozen rows however
// many years it spans. A year's or a month's row sums the day rows whose day
// begins with its key, so the bounds below hold on any text a day holds.
Where keptRows(const SaleFilter& f) {
  std::string kinds;
  std::vector<Arg> kindArgs;
  if (!f.Types.empty()) {
    kinds = "vtype IN (";
    for (std::size_t i = 0; i < f.Types.size(); ++i) {
      kinds += i ? ", ?" : "?";
      kindArgs.emplace_back(f.Types[i]);
    }
    kinds += ")";
  } else {
    kinds = "vtype <> 'stock_audit'";
  }
  if (f.Unpaid) kinds += " AND owing = 1";
  Where w;
  const auto rowsOf = [&](const std::string& table, const std::string& range, std::vector<Arg> rangeArgs) {
    w.sql += std::string(w.sql.empty() ? "" : " UNION ALL ") +
             "SELECT vtype, bills, standing, live, total, got, due FROM " + table + " WHERE " + kinds + range;
    w.args.insert(w.args.end(), kindArgs.begin(), kindArgs.end());
    w.args.insert(w.args.end(), rangeArgs.begin(), rangeArgs.end());
  };
  struct Level {
    const char* table;
    const char* key;
    std::size_t letters;
  };
  static constexpr Level kLevels[] = {{"sale_year_sums", "year", 4}, {"sale_month_sums", "month", 7}};
  const bool from = core::IsDate(f.From), to = core::IsDate(f.To);
  const auto keyOf = [](const std::string& date, std::size_t level) { return date.substr(0, kLevels[level].letters); };
  // The first level whose keys of the two dates differ (the first of all
  // when a date is missing): its rows between them are whole, and the finer
  // levels take the rest of either end. Dates within one month, or the wrong
  // way round, read their days alone.
  std::size_t open = 0;
  if (from && to) {
    while (open < std::size(kLevels) && keyOf(f.From, open) == keyOf(f.To, open)) ++open;
    if (open == std::size(kLevels) || keyOf(f.From, open) > keyOf(f.To, open)) {
      rowsOf("sale_sums", " AND day >= ? AND day <= ?", {f.From, f.To});
      w.sql = "(" + w.sql + ") k";
      return w;
    }
  }
  std::string between;
  std::vector<Arg> betweenArgs;
  const std::string key = kLevels[open].key;
  if (from) {
    between += " AND " + key + " > ?";
    betweenArgs.emplace_back(keyOf(f.From, open));
  }
  if (to) {
    between += " AND " + key + " < ?";
    betweenArgs.emplace_back(keyOf(f.To, open));
  }
  rowsOf(kLevels[open].table, between, std::move(betweenArgs));
  // Either end's own key at the finer levels: the keys after the date's
  // within its key a level up, or those before it.
  for (std::size_t level = open + 1; level < std::size(kLevels); ++level) {
    const std::string k = kLevels[level].key;
    if (from)
      rowsOf(kLevels[level].table, " AND " + k + " > ? AND " + k + " < ?",
             {keyOf(f.From, level), pastKey(keyOf(f.From, level - 1))});
    if (to)
      rowsOf(kLevels[level].table, " AND " + k + " >= ? AND " + k + " < ?",
             {keyOf(f.To, level - 1), keyOf(f.To, level)});
  }
  const std::size_t last = std::size(kLevels) - 1;
  if (from) rowsOf("sale_sums", " AND day >= ? AND day < ?", {f.From, pastKey(keyOf(f.From, last))});
  if (to) rowsOf("sale_sums", " AND day >= ? AND day <= ?", {keyOf(f.To, last), f.To});
  w.sql = "(" + w.sql + ") k";
  return w;
}

// The count and sums of f (see keptSumsAnswer) from the kept rows of sums
// (keptRows); nothing when a kept sum passed the 64-bit range (a real number
// there, or a sum held at the range's end), so that the vouchers themselves
// are counted instead.
std::optional<KeptSums> keptSums(Conn& q, const SaleFilter& f) {
  static const auto sums = sumFields("k.vtype", "SUM(k.standing)", "exact_sum(k.total)", "exact_sum(k.got)",
                                     "exact_sum(k.due)", "SUM(k.live)");
  static const auto counts = countFields("SUM(k.bills)", [] {
    std::string past = "MAX(0";
    for (const char* col : {"k.total", "k.got", "k.due"})
      past += core::Format(" OR typeof(%s) <> 'integer' OR %s IN (9223372036854775807, -9223372036854775807 - 1)",
                           col, col);
    return past + ")";
  }());
  static const std::string columns = sums.Columns() + ", " + counts.Columns();
  const Where w = keptRows(f);
  const std::string sql = "SELECT " + columns + " FROM " + w.sql + " GROUP BY k.vtype ORDER BY k.vtype";
  KeptSums out;
  {
    sqlite::Stmt st = prepared(q, sql, w.args);
    while (st.next()) {
      const sqlite::StmtRow row(st);
      SumCount c;
      counts.ReadColumns(row, c, sums.ColumnCount());
      if (c.Past) return std::nullopt;
      out.count += c.Rows;
      SaleSum sum;
      sums.ReadColumns(row, sum);
      // A type whose vouchers are all cancelled has no sums, as in a count.
      if (sum.Count > 0) out.sums.push_back(std::move(sum));
    }
  }
  SaleFilter rest = f;
  rest.Unpaid = false;
  const Where each = saleWhere(rest);
  if (!f.Unpaid) {
    takeOffReturns(q, each, out.sums);
    return out;
  }
  // An owing bill whose returns leave no open due is not unpaid: it leaves
  // the count and the sums; one whose returns leave some keeps only that.
  static const auto gone = sumFields("vtype", "SUM(od = 0)", "exact_sum(CASE WHEN od = 0 THEN total ELSE 0 END)",
                                    "exact_sum(CASE WHEN od = 0 THEN got ELSE 0 END)", "exact_sum(due - od)", "");
  static const std::string goneColumns = gone.Columns();
  const std::string dropped =
      "SELECT " + goneColumns + " FROM (SELECT s.vtype AS vtype, "
      "s.total AS total, s.paid + s.adjusted AS got, s.due AS due, MAX(0, s.due - r.due) AS od FROM (SELECT "
      "x.return_of AS of, SUM(x.due) AS due FROM standing_vouchers x WHERE x.return_of > '' GROUP BY x.return_of) r "
      "JOIN vouchers s ON s.id = r.of WHERE " + std::string(kOwing) + " AND " + each.sql + ") GROUP BY vtype";
  sqlite::Stmt st = prepared(q, dropped, each.args);
  SaleSum left;
  while (st.next()) {
    gone.ReadColumns(sqlite::StmtRow(st), left);
    auto it = std::find_if(out.sums.begin(), out.sums.end(), [&](const SaleSum& s) { return s.VType == left.VType; });
    if (it == out.sums.end())
      throw core::Error("bill sums: returns of " + left.VType + " bills that the sums do not hold");
    out.count -= left.Count;
    it->Count -= left.Count;
    it->Open -= left.Count;
    it->Total -= left.Total;
    it->Got -= left.Got;
    it->Due -= left.Due;
    if (it->Count == 0) out.sums.erase(it);
  }
  return out;
}

// The sums of every selected voucher over "s": all are counted, only the
// standing ones add to the sums, an open bill's due read by due.
core::FieldTable<SaleSum> standingSumFields(std::string_view due) {
  constexpr std::string_view kOpenBill =
      "s.standing AND s.ledger_effect <> 0 AND s.live AND substr(s.vtype, -7) <> '_return'";
  return sumFields("s.vtype", "SUM(s.standing)", "exact_sum(CASE WHEN s.standing THEN s.total ELSE 0 END)",
                   "exact_sum(CASE WHEN s.standing THEN s.paid + s.adjusted ELSE 0 END)",
                   "exact_sum(CASE WHEN " + std::string(kOpenBill) + " THEN " + std::string(due) + " ELSE 0 END)",
                   "SUM(s.standing AND s.live)");
}

// The number of vouchers a row of sums counts.
const core::FieldTable<SumCount>& rowCountFields() {
  static const auto fields = countFields("COUNT(*)");
  return fields;
}

// Reads the rows of sums with rowCountFields beside them into out.
void readStandingSums(sqlite::Stmt& st, const core::FieldTable<SaleSum>& sums, SaleTotals& out) {
  const auto& counts = rowCountFields();
  while (st.next()) {
    const sqlite::StmtRow row(st);
    SumCount c;
    counts.ReadColumns(row, c, sums.ColumnCount());
    out.Count += c.Rows;
    SaleSum sum;
    sums.ReadColumns(row, sum);
    if (sum.Count > 0) out.Sums.push_back(std::move(sum));
  }
}

// The count and sums of the vouchers holding the search text of f (see
// eachFoundSale), read from their rows of sale_texts alone: few enough that
// each open bill looks up its own returns. Nothing when the texts cannot
// answer the search text.
std::optional<SaleTotals> searchedTotals(Conn& q, const SaleFilter& f) {
  FoundTotals sums;
  if (!eachFoundSale(q, f, [&](const FoundSale& r) { sums.add(r); })) return std::nullopt;
  return sums.totals();
}

}  // namespace

int64_t CountSales(Conn& q, const SaleFilter& f) {
  if (keptSumsAnswer(f))
    if (auto kept = keptSums(q, f)) return kept->count;
  if (auto found = searchedTotals(q, f)) return found->Count;
  const Where w = saleWhere(f);
  sqlite::Stmt st = prepared(q, "SELECT COUNT(*) FROM vouchers s WHERE " + w.sql, w.args);
  return st.next() ? st.int64(0) : 0;
}

std::vector<SaleSum> SumSales(Conn& q, const SaleFilter& f) {
  if (keptSumsAnswer(f))
    if (auto kept = keptSums(q, f)) return std::move(kept->sums);
  if (auto found = searchedTotals(q, f)) return std::move(found->Sums);
  const Where w = saleWhere(f);
  // Money is summed with exact_sum, which never overflows however many
  // bills are added up. The open due of a bill is its due less the dues of
  // its standing returns, never below 0. Looking up the returns of every
  // bill summed would cost a probe per bill; few bills have returns, so each
  // bill's due is summed as if it had none, and what its returns take off
  // is summed apart over the bills that have them and subtracted. A searched
  // list sums few bills: each looks up its own returns, which spares
  // searching the lines a second time.
  const auto fieldsOf = [](std::string_view due) {
    constexpr std::string_view kOpenBill = "s.ledger_effect <> 0 AND s.live AND substr(s.vtype, -7) <> '_return'";
    return sumFields("s.vtype", "COUNT(*)", "exact_sum(s.total)", "exact_sum(s.paid + s.adjusted)",
                     "exact_sum(CASE WHEN " + std::string(kOpenBill) + " THEN " + std::string(due) + " ELSE 0 END)",
                     "SUM(s.live)");
  };
  static const auto plain = fieldsOf("MAX(0, s.due)");
  static const auto withReturns = fieldsOf(kOpenDue);
  static const std::string plainColumns = plain.Columns(), withReturnsColumns = withReturns.Columns();
  const bool searched = !TrimSpace(f.Q).empty();
  const auto& fields = searched ? withReturns : plain;
  const std::string sql = "SELECT " + (searched ? withReturnsColumns : plainColumns) +
                          " FROM standing_vouchers s WHERE " + w.sql + " GROUP BY s.vtype ORDER BY s.vtype";
  std::vector<SaleSum> out;
  {
    sqlite::Stmt st = prepared(q, sql, w.args);
    while (st.next()) fields.ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  }
  if (!searched) takeOffReturns(q, w, out);
  return out;
}

SaleTotals TotalSales(Conn& q, const SaleFilter& f) {
  if (keptSumsAnswer(f))
    if (auto kept = keptSums(q, f)) return {kept->count, std::move(kept->sums)};
  if (auto found = searchedTotals(q, f)) return std::move(*found);
  // One reading of the vouchers for both: every selected voucher counts,
  // only the standing ones add to the sums (see SumSales for the dues).
  const Where w = saleWhere(f);
  static const auto sums = standingSumFields("MAX(0, s.due)");
  static const std::string columns = sums.Columns() + ", " + rowCountFields().Columns();
  const std::string sql =
      "SELECT " + columns + " FROM vouchers s WHERE " + w.sql + " GROUP BY s.vtype ORDER BY s.vtype";
  SaleTotals out;
  {
    sqlite::Stmt st = prepared(q, sql, w.args);
    readStandingSums(st, sums, out);
  }
  takeOffReturns(q, w, out.Sums);
  return out;
}

namespace {

// The rows a page of f shows and the rows before them.
struct PageSize {
  int64_t limit, offset;
};

PageSize pageSizeOf(const SaleFilter& f) {
  return {f.Limit >= 1 && f.Limit <= 500 ? f.Limit : 60, std::max<int64_t>(f.Offset, 0)};
}

// The page's rows of the vouchers ids, those a page can show (see
// PageOfSales), of fields.
std::vector<SaleSummary> pageRows(Conn& q, const std::vector<std::string>& ids, PageSize size,
                                  const core::FieldTable<SaleSummary>& fields = summaryFields()) {
  core::Json list = core::Json::array();
  for (const auto& id : ids) list.push_back(id);
  std::vector<SaleSummary> out;
  eachSummary(
      q, "", "vouchers s WHERE s.id IN (SELECT value FROM json_each(?))",
      {core::DumpJson(list), size.limit, size.offset}, [&](SaleSummary&& r) { out.push_back(std::move(r)); }, fields);
  return out;
}

}  // namespace

SalePage PageOfSales(Conn& q, const SaleFilter& f) {
  SalePage out;
  // One reading of the vouchers found gives the sums of each type and the
  // vouchers the page can show: those no older than the last one it can
  // show, ties on the time included.
  const PageSize size = pageSizeOf(f);
  const auto [limit, offset] = size;
  FoundTotals sums;
  // The vouchers the page may show: creation time and id of those no older
  // than the shown-th newest of all kept so far (last, once known), which
  // are every one it can show.
  const auto shown = static_cast<std::size_t>(offset + limit);
  std::vector<std::pair<std::string, std::string>> dated;
  std::optional<std::string> last;
  const auto newer = [](const auto& a, const auto& b) { return a.first > b.first; };
  const auto keepNewest = [&] {
    std::nth_element(dated.begin(), dated.begin() + static_cast<std::ptrdiff_t>(shown - 1), dated.end(), newer);
    last = dated[shown - 1].first;
    std::erase_if(dated, [&](const auto& d) { return d.first < *last; });
  };
  const bool searched = !f.All && eachFoundSale(q, f, [&](const FoundSale& r) {
    sums.add(r);
    // A voucher without a creation time sorts last and is never shown.
    if (!r.CreatedAt || (last && *r.CreatedAt < *last)) return;
    dated.emplace_back(*r.CreatedAt, r.ID);
    if (dated.size() >= 2 * shown) keepNewest();
  });
  if (!searched) {
    out.Rows = ListSales(q, f);
    out.Totals = TotalSales(q, f);
    return out;
  }
  out.Totals = sums.totals();
  if (dated.size() >= shown) keepNewest();  // else fewer than the page: every one
  std::vector<std::string> ids;
  for (auto& d : dated) ids.push_back(std::move(d.second));
  out.Rows = pageRows(q, ids, size);
  return out;
}

SalePage PageOfSales(Conn& q, const SaleFilter& f, SearchCache& cache) {
  const auto search = f.All ? std::nullopt : searchTextOf(f);
  if (!search) return PageOfSales(q, f);
  const PageSize size = pageSizeOf(f);
  sqlite::ReadSnapshot snapshot(q);
  auto found = cache.Find(q, search->text, search->number, f, static_cast<std::size_t>(size.offset + size.limit));
  if (!found) return PageOfSales(q, f);
  // What the rows show of their lines and returns comes from the cache:
  // reading it is most of what a row costs, each at pages of its own.
  std::vector<std::string> ids;
  std::unordered_map<std::string_view, const FoundVoucher*> byID;
  for (const FoundVoucher& v : found->Vouchers) {
    ids.push_back(v.ID);
    byID.emplace(v.ID, &v);
  }
  SalePage out{pageRows(q, ids, size, summaryFieldsOfTheVoucher()), std::move(found->Totals)};
  snapshot.end();
  for (SaleSummary& r : out.Rows) {
    const FoundVoucher& v = *byID.at(r.ID);
    r.Items = v.Items;
    r.FirstItem = v.FirstItem;
    r.Due = v.Due;
    r.Returned = v.Returned;
  }
  return out;
}

namespace {

// The bill a listed line belongs to.
struct LineOf {
  std::string SaleID;
};

const core::FieldTable<LineOf>& lineOfFields() {
  static const core::FieldTable<LineOf> fields{core::Field("saleId", &LineOf::SaleID).column("l.sale_id")};
  return fields;
}

// What a listed line shows of its item beside its stored fields.
const core::FieldTable<SaleLine>& listedLineFields() {
  using core::Field;
  static const core::FieldTable<SaleLine> fields{
      Field("defCode", &SaleLine::DefCode).column("COALESCE(i.barcode, '')"),
      Field("group", &SaleLine::Group).column("COALESCE(g.name, '')"),
  };
  return fields;
}

}  // namespace

std::map<std::string, std::vector<SaleLine>> SaleLinesOf(Conn& q, const std::vector<std::string>& ids) {
  constexpr std::size_t kChunk = 500;
  std::map<std::string, std::vector<SaleLine>> out;
  for (std::size_t at = 0; at < ids.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, ids.size() - at);
    std::string marks;
    for (std::size_t i = 0; i < n; ++i) marks += i ? ", ?" : "?";
    sqlite::Stmt st = q.prepare("SELECT " + lineOfFields().Columns() + ", " + storedLineFields().Columns() + ", " +
                                listedLineFields().Columns() +
                                " FROM sale_lines l LEFT JOIN items i ON i.id = l.item_id LEFT JOIN item_groups g ON "
                                "g.id = i.group_id WHERE l.sale_id IN (" +
                                marks + ") ORDER BY l.sale_id, l.ln");
    for (std::size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), ids[at + i]);
    static const int lineAt = lineOfFields().ColumnCount();
    static const int listedAt = lineAt + storedLineFields().ColumnCount();
    std::string lastID;
    std::vector<SaleLine>* lines = nullptr;
    LineOf of;
    while (st.next()) {
      const sqlite::StmtRow row(st);
      lineOfFields().ReadColumns(row, of);
      if (lines == nullptr || of.SaleID != lastID) {
        lines = &out[of.SaleID];
        lastID = std::move(of.SaleID);
      }
      SaleLine l;
      storedLineFields().ReadColumns(row, l, lineAt);
      listedLineFields().ReadColumns(row, l, listedAt);
      if (l.Barcode.empty()) l.Barcode = l.DefCode;
      lines->push_back(std::move(l));
    }
  }
  return out;
}

DaySummary DaySummaryOf(Conn& q, std::string_view date, std::string_view side) {
  const std::string own = side == "purchase" ? "purchase" : "sale";
  const std::string ret = own + "_return";
  DaySummary d;
  d.Date = std::string(date);
  static const std::string sql = "SELECT " + daySummaryFields().Columns() +
                                 " FROM standing_vouchers WHERE vtype IN (?1, ?2) AND bill_date = ?3";
  sqlite::Stmt st = q.query(sql, own, ret, date);
  if (st.next()) daySummaryFields().ReadColumns(sqlite::StmtRow(st), d);
  return d;
}

}  // namespace zlm::sales
