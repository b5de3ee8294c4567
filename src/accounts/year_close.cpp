#include "accounts/year_close.h"

#include <nlohmann/json.hpp>

#include <set>

#include "accounts/internal.h"
#include "accounts/postings.h"
#include "company/company.h"
#include "company/numbers.h"
#include "company/vouchers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"

namespace zlm::accounts {
namespace {

using core::InvalidError;
using core::Json;

constexpr std::string_view kMonthMismatch =
    "The year's last day does not match the month the year starts in. Please reload the page.";
constexpr std::string_view kPickYear = "Please pick the year.";

// Money voucher kinds in the order a close and an undo visit them.
constexpr std::string_view kKindsInOrder[] = {"payment", "receipt", "contra", "journal"};
// The order the summary lists later documents of the kinds in.
constexpr std::string_view kLaterKindsInOrder[] = {"receipt", "payment", "contra", "journal"};

std::string entryCounter(std::string_view series) { return "entry:" + std::string(series); }

int64_t counterValue(sqlite::Conn& q, const std::string& name) {
  return q.oneInt("SELECT value FROM counters WHERE name = ?", name).value_or(0);
}

void putSetting(sqlite::WriteTx& tx, std::string_view key, const std::string& value) {
  tx.exec(
      "INSERT INTO settings(key, value) VALUES(?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

std::string yearsText(const std::vector<company::BookYear>& years) {
  Json list = Json::array();
  for (company::BookYear y : years) {
    y.Next.clear();  // listed only, never stored
    list.push_back(company::BookYearJson(y));
  }
  return list.dump();
}

std::string entrySeriesText(const std::map<std::string, std::string>& series) {
  Json j = Json::object();
  for (std::string_view kind : kKindsInOrder) {
    auto it = series.find(std::string(kind));
    j[std::string(kind)] = it != series.end() ? it->second : std::string();
  }
  return j.dump();
}

std::string wanted(const std::map<std::string, std::string>& asked, std::string_view key,
                   const std::string& current) {
  auto it = asked.find(std::string(key));
  std::string v = it != asked.end() ? core::ToUpper(core::TrimSpace(it->second)) : std::string();
  return v.empty() ? current : v;
}

std::string docNo(std::string_view series, int64_t no) { return core::Format("%s-%d", series, no); }

// The documents of one series numbered after a day: how many, the lowest
// and the highest number, of the number column given.
struct LaterNumbers {
  int64_t Count = 0, First = 0, Last = 0;
};

core::FieldTable<LaterNumbers> laterNumbersFields(const std::string& no) {
  return {
      core::Field("count", &LaterNumbers::Count).column("COUNT(*)"),
      core::Field("first", &LaterNumbers::First).column("MIN(" + no + ")"),
      core::Field("last", &LaterNumbers::Last).column("MAX(" + no + ")"),
  };
}

// An order or challan still open: read from its row and written by one table.
const core::FieldTable<OpenDoc>& openDocFields();

}  // namespace

company::Books CloseYear(sqlite::WriteTx& tx, const CloseYearInput& input, std::string_view today,
                         std::string_view closedAt) {
  if (!core::IsDate(input.To)) throw InvalidError("Please pick the last day of the year to close.");
  if (input.To >= today) throw InvalidError("A year can be closed only after its last day.");
  const std::string firstOfNext = core::AddDays(input.To, 1);
  const char monthStart[] = {static_cast<char>('0' + input.Month / 10), static_cast<char>('0' + input.Month % 10),
                             '-', '0', '1', '\0'};
  if (input.Month < 1 || input.Month > 12 || firstOfNext.size() != 10 || firstOfNext.substr(5) != monthStart)
    throw InvalidError(std::string(kMonthMismatch));

  company::Company profile = company::LoadCompany(tx);
  std::vector<company::BookYear> years = company::BookYears(tx);
  company::BookYear year;
  if (!years.empty()) {
    if (input.To <= years.back().To) throw InvalidError("This year is already closed.");
    year.From = core::AddDays(years.back().To, 1);
  }
  year.To = input.To;
  for (std::string_view type : company::voucherTypes) {
    auto it = profile.Vouchers.find(std::string(type));
    year.Series[std::string(type)] = it != profile.Vouchers.end() ? it->second.Series : std::string();
  }
  std::map<std::string, std::string> entrySeries = company::CurrentEntrySeries(tx);
  for (std::string_view kind : kKindsInOrder) year.Entries[std::string(kind)] = entrySeries[std::string(kind)];
  year.ClosedAt = std::string(closedAt);

  // Who numbered with each series, the latest year deciding.
  std::map<std::string, std::string> usedBy;
  auto addUses = [&](const company::BookYear& y) {
    for (const auto& [type, series] : y.Series)
      if (!series.empty()) usedBy[series] = type;
    for (const auto& [kind, series] : y.Entries)
      if (!series.empty()) usedBy[series] = "entry:" + kind;
  };
  for (const auto& y : years) addUses(y);
  addUses(year);

  std::set<std::string> taken;
  auto choose = [&](std::string_view owner, const std::string& value) {
    if (!company::SeriesPattern().matches(value))
      throw InvalidError("A bill series must be 1 to 10 letters or digits (for example SL2627).");
    if (taken.count(value))
      throw InvalidError(core::Format("Series %s is used twice. Every voucher type needs its own series.", value));
    if (auto it = usedBy.find(value); it != usedBy.end() && it->second != owner)
      throw InvalidError(core::Format("Series %s was used for other vouchers before. Please pick another.", value));
    taken.insert(value);
  };
  for (std::string_view type : company::voucherTypes) {
    company::VoucherSetting& v = profile.Vouchers[std::string(type)];
    std::string series = wanted(input.Series, type, v.Series);
    choose(type, series);
    v.Series = series;
    year.Counters[company::SaleCounter(series)] = counterValue(tx, company::SaleCounter(series));
  }
  for (std::string_view kind : kKindsInOrder) {
    std::string& current = entrySeries[std::string(kind)];
    std::string series = wanted(input.Entries, kind, current);
    choose("entry:" + std::string(kind), series);
    current = series;
    year.Counters[entryCounter(series)] = counterValue(tx, entryCounter(series));
  }
  if (profile.FYStart != 0 && profile.FYStart != input.Month) throw InvalidError(std::string(kMonthMismatch));

  years.push_back(std::move(year));
  putSetting(tx, "book_years", yearsText(years));
  putSetting(tx, "vouchers", company::VoucherSettingsText(profile.Vouchers));
  putSetting(tx, "entry_series", entrySeriesText(entrySeries));
  putSetting(tx, "fy_start", std::to_string(input.Month));
  tx.exec("DELETE FROM settings WHERE key = 'year_kept'");
  return company::LoadBooks(tx);
}

company::Books UndoYear(sqlite::WriteTx& tx) {
  company::Company profile = company::LoadCompany(tx);
  std::vector<company::BookYear> years = company::BookYears(tx);
  if (years.empty()) throw InvalidError("No financial year has been closed.");
  const company::BookYear& last = years.back();
  std::map<std::string, std::string> entrySeries = company::CurrentEntrySeries(tx);

  // The counter value recorded at the close; a year closed before it was
  // recorded counts every number of the series.
  auto before = [&](const std::string& counter) -> int64_t {
    auto it = last.Counters.find(counter);
    return it != last.Counters.end() ? it->second : 0;
  };
  auto refuse = [](std::string_view series, int64_t no) {
    throw InvalidError(core::Format(
        "%s-%d was already made with the new year's numbers, so the new year cannot be undone.", series, no));
  };
  for (std::string_view type : company::voucherTypes) {
    auto it = last.Series.find(std::string(type));
    if (it == last.Series.end() || it->second.empty()) continue;
    company::VoucherSetting& v = profile.Vouchers[std::string(type)];
    if (it->second == v.Series) continue;
    if (auto no = tx.oneInt(
            "SELECT bill_no FROM vouchers WHERE series = ? AND bill_no > ? ORDER BY bill_no LIMIT 1", v.Series,
            before(company::SaleCounter(v.Series))))
      refuse(v.Series, *no);
    v.Series = it->second;
  }
  for (std::string_view kind : kKindsInOrder) {
    auto it = last.Entries.find(std::string(kind));
    if (it == last.Entries.end() || it->second.empty()) continue;
    std::string& current = entrySeries[std::string(kind)];
    if (it->second == current) continue;
    if (auto no = tx.oneInt("SELECT no FROM entries WHERE series = ? AND no > ? ORDER BY no LIMIT 1", current,
                            before(entryCounter(current))))
      refuse(current, *no);
    current = it->second;
  }

  years.pop_back();
  putSetting(tx, "book_years", yearsText(years));
  putSetting(tx, "vouchers", company::VoucherSettingsText(profile.Vouchers));
  putSetting(tx, "entry_series", entrySeriesText(entrySeries));
  return company::LoadBooks(tx);
}

void KeepYear(sqlite::WriteTx& tx, std::string_view date) {
  if (!core::IsDate(date)) throw InvalidError(std::string(kPickYear));
  putSetting(tx, "year_kept", std::string(date));
}

YearSummary YearSummaryOf(sqlite::Conn& q, std::string_view from, std::string_view to) {
  if (!core::IsDate(from) || !core::IsDate(to) || from > to) throw InvalidError(std::string(kPickYear));
  YearSummary s;
  s.From = std::string(from);
  s.To = std::string(to);

  DayBook book = DayBookOf(q, from, to);
  s.Money = std::move(book.Money);
  s.Receivable = book.Receivable;
  s.Payable = book.Payable;
  s.Profit = book.NetProfit;
  for (const DayStock& st : book.Stock) s.Stock += st.Value;
  for (const DayVoucher& v : book.Vouchers) s.Vouchers += v.Count;
  for (const DayVoucher& v : book.Entries) s.Vouchers += v.Count;

  // Orders and challans (not challan returns) still waiting to be made into bills.
  constexpr std::string_view kOpen =
      " FROM live_vouchers WHERE vtype IN ('sale_order', 'sale_challan', 'purchase_order', 'purchase_challan') "
      "AND bill_date <= ?";
  s.OpenCount = q.oneInt(std::string("SELECT COUNT(*)") + std::string(kOpen), to).value_or(0);
  static const std::string openSql =
      "SELECT " + openDocFields().Columns() + std::string(kOpen) + " ORDER BY bill_date, bill_no LIMIT 100";
  sqlite::Stmt open = q.query(openSql, to);
  while (open.next()) openDocFields().ReadColumns(sqlite::StmtRow(open), s.Open.emplace_back());

  auto later = [&](std::string_view kind, const std::string& series, const core::FieldTable<LaterNumbers>& fields,
                   std::string_view from) {
    sqlite::Stmt r = q.query("SELECT " + fields.Columns() + std::string(from), series, to);
    if (!r.next()) return;
    LaterNumbers n;
    fields.ReadColumns(sqlite::StmtRow(r), n);
    if (n.Count == 0) return;
    s.Later.push_back({std::string(kind), n.Count, docNo(series, n.First), docNo(series, n.Last)});
  };
  static const auto billNumbers = laterNumbersFields("bill_no");
  static const auto entryNumbers = laterNumbersFields("no");
  company::Company profile = company::LoadCompany(q);
  for (std::string_view type : company::voucherTypes) {
    auto it = profile.Vouchers.find(std::string(type));
    if (it == profile.Vouchers.end()) continue;
    later(type, it->second.Series, billNumbers, " FROM vouchers WHERE series = ? AND bill_date > ?");
  }
  std::map<std::string, std::string> entrySeries = company::CurrentEntrySeries(q);
  for (std::string_view kind : kLaterKindsInOrder)
    later(kind, entrySeries[std::string(kind)], entryNumbers, " FROM entries WHERE series = ? AND date > ?");
  return s;
}

namespace {

const core::FieldTable<OpenDoc>& openDocFields() {
  using core::Field;
  using R = OpenDoc;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("id"),
      Field("vtype", &R::VType).column("vtype"),
      Field("no", &R::No).column("series || '-' || bill_no"),
      Field("date", &R::Date).column("bill_date"),
      Field("party", &R::Party).column("COALESCE(NULLIF(party_name, ''), party_mobile)"),
      Field("total", &R::Total).column("total"),
  };
  return table;
}

const core::FieldTable<LaterRun>& laterRunFields() {
  using core::Field;
  using R = LaterRun;
  static const core::FieldTable<R> table{Field("kind", &R::Kind), Field("count", &R::Count), Field("first", &R::First),
                                         Field("last", &R::Last)};
  return table;
}

const core::FieldTable<YearSummary>& yearSummaryFields() {
  using core::Field;
  using R = YearSummary;
  static const core::FieldTable<R> table{
      Field("from", &R::From),
      Field("to", &R::To),
      Field("open", &R::Open, openDocFields()),
      Field("openCount", &R::OpenCount),
      Field("money", &R::Money, dayLedgerFields()),
      Field("receivable", &R::Receivable),
      Field("payable", &R::Payable),
      Field("stock", &R::Stock),
      Field("profit", &R::Profit),
      Field("vouchers", &R::Vouchers),
      Field("later", &R::Later, laterRunFields()),
  };
  return table;
}

}  // namespace

Json YearSummaryJson(const YearSummary& s) {
  Json out;
  yearSummaryFields().Write(s, out);
  return out;
}

}  // namespace zlm::accounts
