/*
 * Finds which series a voucher numbers with on a given date, and gathers the financial-year state
 * for output as JSON. The closed years come from one JSON settings row, which BookYears parses
 * anew on each call; the date lookups, the check on moving a voucher and LoadBooks all start from
 * that list. The lookups take the first year whose end is not before the date, so the list has to
 * be stored oldest first. A date past the last closed year belongs to the open year, which has no
 * entry in the list and uses the current series.
 */
#include "company/years.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "sqlite/db.h"
#include "company/numbers.h"
#include "company/vouchers.h"

namespace zlm::company {

using sqlite::Conn;
using sqlite::Stmt;

namespace {

using core::Json;

// A stored text map: members that are not texts make the value unreadable.
std::map<std::string, std::string> textMap(const Json& j, std::string_view what) {
  std::map<std::string, std::string> out;
  if (j.is_null()) return out;
  if (!j.is_object()) throw core::Error(core::Format("%s: not an object", what));
  for (const auto& [k, v] : j.items()) {
    // A null member counts as absent, so a later lookup falls back to the current series instead
    // of failing.
    if (v.is_null()) continue;
    if (!v.is_string()) throw core::Error(core::Format("%s: %s is not a text", what, k));
    out[k] = v.get<std::string>();
  }
  return out;
}

// A missing key and a null both give empty text. A year left without "to" therefore holds no real
// date, since empty text sorts before any other.
std::string textOr(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) throw core::Error(core::Format("book_years: %s is not a text", key));
  return it->get<std::string>();
}

// Turns the parser's exception into core::Error with the settings key in front. Empty text is not
// valid JSON, so callers test for it first.
Json parseSetting(std::string_view key, const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw core::Error(core::Format("%s: %s", key, e.what()));
  }
}

}  // namespace

std::string SettingOf(Conn& q, std::string_view key) {
  return q.oneText("SELECT value FROM settings WHERE key = ?", key).value_or("");
}

std::vector<BookYear> BookYears(Conn& q) {
  std::string text = SettingOf(q, "book_years");
  std::vector<BookYear> out;
  if (text.empty()) return out;
  Json j = parseSetting("book_years", text);
  if (j.is_null()) return out;
  if (!j.is_array()) throw core::Error("book_years: not a list");
  for (const Json& y : j) {
    if (!y.is_object()) throw core::Error("book_years: a year is not an object");
    BookYear b;
    b.From = textOr(y, "from");
    b.To = textOr(y, "to");
    if (auto it = y.find("series"); it != y.end()) b.Series = textMap(*it, "book_years series");
    if (auto it = y.find("entries"); it != y.end()) b.Entries = textMap(*it, "book_years entries");
    b.ClosedAt = textOr(y, "closedAt");
    if (auto it = y.find("counters"); it != y.end() && !it->is_null()) {
      if (!it->is_object()) throw core::Error("book_years counters: not an object");
      for (const auto& [name, v] : it->items()) {
        // A fraction such as 5.0 is refused too: only numbers written as integers pass.
        if (!v.is_number_integer()) throw core::Error(core::Format("book_years counters: %s is not a number", name));
        b.Counters[name] = v.get<int64_t>();
      }
    }
    out.push_back(std::move(b));
  }
  return out;
}

std::map<std::string, std::string> CurrentEntrySeries(Conn& q) {
  std::map<std::string, std::string> out;
  for (const auto& p : defaultEntrySeries) out.emplace(p.key, p.value);
  std::string text = SettingOf(q, "entry_series");
  if (text.empty()) return out;
  Json j = parseSetting("entry_series", text);
  // Only kinds already among the defaults are replaced. With {"payment":"PX","other":"Z"}, payment
  // becomes PX, receipt stays RV and "other" is dropped.
  for (const auto& [kind, series] : textMap(j, "entry_series"))
    if (auto it = out.find(kind); it != out.end()) it->second = series;
  return out;
}

std::string SaleSeriesOn(Conn& q, std::string_view vtype, std::string_view date, const std::string& current) {
  for (const auto& y : BookYears(q)) {
    // Dates compare as text, which works only for a fixed-width, year-first form. With years
    // ending 2023-03-31 and 2024-03-31, 2023-06-10 falls in the second. From is not looked at, so
    // a date before the first year still lands in it.
    if (y.To >= date) {
      auto it = y.Series.find(std::string(vtype));
      return it != y.Series.end() && !it->second.empty() ? it->second : current;
    }
  }
  return current;
}

std::string EntrySeriesOn(Conn& q, std::string_view kind, std::string_view date) {
  for (const auto& y : BookYears(q)) {
    if (y.To >= date) {
      auto it = y.Entries.find(std::string(kind));
      if (it != y.Entries.end() && !it->second.empty()) return it->second;
      // The holding year has no series for this kind, so the search stops here: a later year's
      // series must not be used, only the current one.
      break;
    }
  }
  auto current = CurrentEntrySeries(q);
  auto it = current.find(std::string(kind));
  return it != current.end() ? it->second : std::string();
}

void MovesYear(Conn& q, std::string_view label, std::string_view ownSeries,
               const std::function<std::string(const BookYear&)>& pick, std::string_view oldDate,
               std::string_view newDate, const std::string& current) {
  if (oldDate == newDate) return;
  std::vector<BookYear> years = BookYears(q);
  if (years.empty()) return;
  // Gives a pointer into years, so that vector must stay unchanged while from and to are in use.
  // Two dates are in the same year exactly when the pointers are equal, two nulls meaning both are
  // in the open year.
  auto holding = [&](std::string_view date) -> const BookYear* {
    for (const auto& y : years)
      if (y.To >= date) return &y;
    return nullptr;  // the open year
  };
  const BookYear* from = holding(oldDate);
  const BookYear* to = holding(newDate);
  if (from == to) return;
  // Same fallback as SaleSeriesOn. If the target year kept "A" and the voucher is numbered in "B",
  // the move is refused; if both are "A", it passes although the year changes.
  std::string series = to ? pick(*to) : std::string();
  if (series.empty()) series = current;
  if (series == ownSeries) return;
  throw core::InvalidError(core::Format(
      "%s is numbered in another financial year, so its date can be changed only within that year. To move it, "
      "cancel it and make it again on the right date.",
      label));
}

namespace {

// Whole numbers by name, as a JSON object.
core::FieldOf<BookYear, std::map<std::string, int64_t>> numberMap(std::string name,
                                                                 std::map<std::string, int64_t> BookYear::*member) {
  return core::Field(
      std::move(name), member,
      [](const Json& v, std::map<std::string, int64_t>& out) {
        // Fills a separate map first, so a value that throws leaves the target as it was, and a
        // good read replaces it whole.
        std::map<std::string, int64_t> read;
        core::detail::eachMember(v, [&](const std::string& k, const Json& n) { core::detail::readValue(n, read[k]); });
        out = std::move(read);
      },
      [](const std::map<std::string, int64_t>& v, Json& out) { out = Json(v); });
}

const core::FieldTable<BookYear>& bookYearFields() {
  using core::Field;
  using Y = BookYear;
  // These key names must stay in step with those BookYears reads by hand from the stored row.
  static const core::FieldTable<Y> table{
      Field("from", &Y::From),
      Field("to", &Y::To),
      Field("series", &Y::Series),
      Field("entries", &Y::Entries),
      Field("closedAt", &Y::ClosedAt),
      numberMap("counters", &Y::Counters).omitEmpty(),
      numberMap("next", &Y::Next).omitEmpty(),
  };
  return table;
}

const core::FieldTable<Books>& booksFields() {
  using core::Field;
  using B = Books;
  static const core::FieldTable<B> table{
      Field("years", &B::Years, bookYearFields()),
      Field("entrySeries", &B::EntrySeries),
      Field("firstDate", &B::FirstDate),
      Field("kept", &B::Kept),
  };
  return table;
}

}  // namespace

Json BookYearJson(const BookYear& y) {
  Json j;
  bookYearFields().Write(y, j);
  return j;
}

Json BooksJson(const Books& b) {
  Json j;
  booksFields().Write(b, j);
  return j;
}

Books LoadBooks(Conn& q) {
  Books b;
  b.Years = BookYears(q);
  // Next is worked out here from each year's own series, so years taken straight from BookYears
  // carry none and their JSON has no "next".
  for (auto& y : b.Years)
    for (const auto& [type, series] : y.Series) y.Next[type] = NextBillNo(q, series);
  b.EntrySeries = CurrentEntrySeries(q);
  b.Kept = SettingOf(q, "year_kept");
  // MIN over an empty table is NULL and the outer MIN skips it, so one empty table does not hide
  // the other's date; COALESCE covers both being empty.
  b.FirstDate = q.oneText(
                     "SELECT COALESCE(MIN(d), '') FROM ("
                     "SELECT MIN(bill_date) AS d FROM sales UNION ALL "
                     "SELECT MIN(date) FROM entries)")
                    .value_or("");
  return b;
}

std::map<std::string, std::string> PayNames(Conn& q) {
  std::map<std::string, std::string> out;
  // These ids must match defaultPayNames: an id outside that table has an empty default, so its
  // name would be reported even when unchanged.
  Stmt s = q.query("SELECT id, name FROM accounts WHERE id IN ('cash', 'upi', 'card')");
  while (s.next()) {
    std::string id = s.text(0), name = s.text(1);
    if (name == DefaultPayName(id)) continue;
    if (id == "upi" && name == "Bank Transfer") continue;
    out.emplace(std::move(id), std::move(name));
  }
  return out;
}

}  // namespace zlm::company
