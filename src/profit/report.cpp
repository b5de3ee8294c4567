// The profit report and the lines behind one of its rows.
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.h"
#include "core/utf8.h"
#include "items/attrs.h"
#include "profit/profit.h"

namespace zlm::profit {

namespace {

// Rounds to three decimals at every addition, so binary fractions do not pile up over a long sum:
// 0.1 + 0.2 becomes 300 thousandths and then 0.3.
double addQty(double a, double b) { return std::round((a + b) * 1000) / 1000; }

bool knownGrouping(std::string_view by) {
  // "attr:" is five characters, so at least one character of an id must follow. Whether such an
  // attribute exists is not checked; lines that lack it gather under the key "-".
  return by == "bill" || by == "item" || by == "party" || by == "salesman" || by == "group" ||
         (by.starts_with("attr:") && by.size() > 5);
}

// The part of a line that names its row, and the row's fields.
struct Keyed {
  std::string key, name, sub;
};

// Expects a grouping that knownGrouping accepts: whatever is not named here is taken as an
// attribute, and substr(5) throws on a text shorter than five characters.
Keyed keyOf(std::string_view by, const ProfitLine& l) {
  using S = std::string;
  if (by == "bill") return {S(l.SaleID), S(l.No), S(l.Party)};
  if (by == "item") return {S(l.ItemID), S(l.Item), S(l.Group)};
  if (by == "party") {
    if (l.PartyID.empty()) return {"-", "", ""};
    return {S(l.PartyID), S(l.Party), S(l.Mobile)};
  }
  std::string value;
  if (by == "salesman") {
    value = l.Salesman;
  } else if (by == "group") {
    value = l.Group;
  } else {
    auto it = l.Attrs.find(std::string(by.substr(5)));
    if (it != l.Attrs.end()) value = it->second;
  }
  if (value.empty()) return {"-", "", ""};
  // The lower-cased key puts "Ravi" and "RAVI" in one row, while the name keeps the spelling of
  // the line it came from.
  return {core::ToLower(value), value, ""};
}

template <class T>
std::vector<T> cut(std::vector<T> all, const store::Page& page) {
  // The rows outside the page are dropped here, so callers take their total before the cut.
  const auto [from, to] = page.span(all.size());
  return std::vector<T>(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(from)),
                        std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(to)));
}

void sortProfit(std::vector<ProfitRow>& rows, std::string sort, std::string_view by) {
  // The sorts are stable, so rows that compare equal stay in the order gather made them. For bills
  // of one day that is book order, which EachProfitRow reproduces without sorting.
  if (sort.empty()) sort = by == "bill" ? "date" : "profit";
  if (sort == "date") {
    std::stable_sort(rows.begin(), rows.end(), [](const ProfitRow& a, const ProfitRow& b) { return a.Date > b.Date; });
  } else if (sort == "low") {
    std::stable_sort(rows.begin(), rows.end(), [](const ProfitRow& a, const ProfitRow& b) {
      if (a.Sum.Profit != b.Sum.Profit) return a.Sum.Profit < b.Sum.Profit;
      return a.Name < b.Name;
    });
  } else if (sort == "sales") {
    std::stable_sort(rows.begin(), rows.end(), [](const ProfitRow& a, const ProfitRow& b) {
      // Sales of unknown cost count too: a row with 300 known and 700 unknown ranks as 1000, ahead
      // of one with 900 known.
      const int64_t x = a.Sum.Sales + a.Sum.NoCostSales, y = b.Sum.Sales + b.Sum.NoCostSales;
      if (x != y) return x > y;
      return a.Name < b.Name;
    });
  } else {
    std::stable_sort(rows.begin(), rows.end(), [](const ProfitRow& a, const ProfitRow& b) {
      if (a.Sum.Profit != b.Sum.Profit) return a.Sum.Profit > b.Sum.Profit;
      return a.Name < b.Name;
    });
  }
}

// The line after the last one of the period.
std::size_t periodEnd(const CostBook& book, const ProfitQuery& query) {
  // Lines lie in date order, so the walk can stop at the first date past To; To itself is still
  // inside.
  std::size_t i = book.FirstOn(query.From);
  while (i < book.size() && book.DateOf(i) <= query.To) ++i;
  return i;
}

// The report's own fields before its rows.
ProfitReport reportOf(const ProfitQuery& query) {
  ProfitReport rep;
  rep.From = query.From;
  rep.To = query.To;
  rep.By = query.By;
  return rep;
}

// One row while its lines come in.
struct Group {
  // The views in bills and itemNames point into the book's texts, not into the line record, so
  // they outlast each turn of gather's loop but not the book.
  ProfitRow row;
  std::unordered_set<std::string_view> bills;
  std::vector<std::string_view> itemNames;
};

// What the period's lines offer to group by besides bills, items and parties.
struct Seen {
  bool salesman = false, group = false;
  std::set<std::string> attrIDs;

  // Called for every line of the period before search and view are applied, so the groupings
  // offered do not shrink with them.
  void add(const ProfitLine& l) {
    salesman = salesman || !l.Salesman.empty();
    group = group || !l.Group.empty();
    for (const auto& [id, v] : l.Attrs) attrIDs.insert(id);
  }
  // The groupings seen as the report's Dims; q reads the attribute definitions.
  void dims(sqlite::Conn& q, ProfitReport& rep) {
    if (salesman) rep.Dims.push_back({"salesman", ""});
    if (group) rep.Dims.push_back({"group", ""});
    if (attrIDs.empty()) return;
    for (const items::AttrDef& d : items::ItemAttrs(q)) {
      // Erasing both tests and removes the id, so what is left for the next loop are ids without a
      // definition; those show the id as their name.
      if (attrIDs.erase(d.ID) > 0) rep.Dims.push_back({"attr:" + d.ID, d.Name});
    }
    for (const std::string& id : attrIDs) rep.Dims.push_back({"attr:" + id, id});
  }
};

// The rows of the book's lines from..to (an index range), in the order
// each row's first line comes.
std::vector<Group> gather(const CostBook& book, std::size_t from, std::size_t to, const ProfitQuery& query,
                          const std::string& search, Seen& seen) {
  std::vector<Group> groups;
  // Holds indexes rather than pointers, because groups moves its elements when it grows.
  std::unordered_map<std::string, std::size_t> at;
  const bool byBill = query.By == "bill";
  for (std::size_t i = from; i < to; ++i) {
    const ProfitLine& l = book[i];
    seen.add(l);
    Keyed k = keyOf(query.By, l);
    // The key is copied into the map, which leaves k.key free to be moved into the row. A new key
    // gets groups.size(), the index of the group added next.
    auto [it, fresh] = at.try_emplace(k.key, groups.size());
    if (fresh) {
      Group& g = groups.emplace_back();
      g.row.ID = std::move(k.key);
      g.row.Name = std::move(k.name);
      g.row.Sub = std::move(k.sub);
      if (byBill) {
        g.row.Date = l.Date;
        g.row.VType = l.VType;
      }
      if (query.By == "item") g.row.Unit = l.Unit;
    }
    Group& g = groups[it->second];
    // Overwritten by each line, so an item renamed over time shows its latest name in the range;
    // Sub and Unit stay as the first line had them.
    if (query.By == "item") g.row.Name = l.Item;
    // Lets a bill be found by the items on it; without a search the names are not collected.
    if (byBill && !search.empty()) g.itemNames.push_back(l.Item);
    g.row.Sum.add(l);
    ++g.row.Lines;
    g.row.NoCost = g.row.NoCost || l.NoCost;
    g.row.Est = g.row.Est || l.Est;
    // A set, so a sale of three lines counts as one bill; a return adds none.
    if (l.VType == "sale") g.bills.insert(l.SaleID);
  }
  return groups;
}

// Finishes g's row and counts it into rep; whether the search and the view
// keep it.
bool settle(Group& g, const std::string& search, const ProfitQuery& query, ProfitReport& rep) {
  ProfitRow& row = g.row;
  row.Sum.Bills = static_cast<int64_t>(g.bills.size());
  std::vector<std::string_view> candidates = g.itemNames;
  candidates.push_back(row.Name);
  candidates.push_back(row.Sub);
  if (!Matches(search, candidates)) return false;
  // A return's profit is normally negative, so a return bill is no loss. VType is filled for bills
  // alone; in other groupings the net profit decides.
  const bool loss = row.Sum.Profit < 0 && row.VType != "sale_return";
  // Counted after the search but before the view, so the three counts stay the same whichever view
  // is open. The sums below cover just the rows the view keeps.
  ++rep.Counts.All;
  if (loss) ++rep.Counts.Loss;
  if (row.NoCost) ++rep.Counts.NoCost;
  if ((query.View == "loss" && !loss) || (query.View == "nocost" && !row.NoCost)) return false;
  rep.Sum.Qty = addQty(rep.Sum.Qty, row.Sum.Qty);
  rep.Sum.Sales += row.Sum.Sales;
  rep.Sum.Cost += row.Sum.Cost;
  rep.Sum.Profit += row.Sum.Profit;
  rep.Sum.NoCostSales += row.Sum.NoCostSales;
  rep.Sum.Bills += row.Sum.Bills;
  if (row.Est) ++rep.Est;
  return true;
}

}  // namespace

void ProfitSum::add(const ProfitLine& l) {
  Qty = addQty(Qty, l.Qty);
  // Keeps Sales and Cost about the same lines: 500 sold at cost 300 plus 200 of unknown cost gives
  // Sales 500, Cost 300 and NoCostSales 200. Bills is left to the callers, which know the distinct
  // ids.
  if (l.NoCost) {
    NoCostSales += l.Sales;
  } else {
    Sales += l.Sales;
    Cost += l.Cost;
    Profit += l.Profit;
  }
}

void CleanQuery(ProfitQuery& q) {
  if (q.By.empty()) q.By = "bill";
  if (!knownGrouping(q.By)) throw core::InvalidError("Unknown report");
  // Dates are compared as texts, and a period of a single day passes.
  if (q.From.empty() || q.To.empty() || q.From > q.To) throw core::InvalidError("Please pick proper dates.");
}

std::string ProfitKey(std::string_view by, const ProfitLine& l) { return keyOf(by, l).key; }

bool Matches(std::string_view search, const std::vector<std::string_view>& candidates) {
  if (search.empty()) return true;
  for (std::string_view c : candidates)
    if (core::ToLower(c).find(search) != std::string::npos) return true;
  return false;
}

ProfitReport ProfitReportOf(sqlite::Conn& q, const CostBook& book, ProfitQuery query) {
  CleanQuery(query);
  const std::string search = core::ToLower(core::TrimSpace(query.Q));
  ProfitReport rep = reportOf(query);
  Seen seen;
  std::vector<Group> groups = gather(book, book.FirstOn(query.From), periodEnd(book, query), query, search, seen);
  std::vector<ProfitRow> kept;
  // settle has to run before the row is moved out, as it completes the row and adds it to the
  // report's totals.
  for (Group& g : groups)
    if (settle(g, search, query, rep)) kept.push_back(std::move(g.row));
  sortProfit(kept, query.Sort, query.By);
  rep.Total = static_cast<int64_t>(kept.size());
  rep.Rows = cut(std::move(kept), query.Page);
  seen.dims(q, rep);
  return rep;
}

ProfitReport EachProfitRow(sqlite::Conn& q, const CostBook& book, ProfitQuery query,
                           const std::function<void(ProfitRow&&)>& each) {
  CleanQuery(query);
  query.Page = {};
  if (query.By != "bill" || !(query.Sort.empty() || query.Sort == "date")) {
    // Rows in any other order wait for the last line: a grouping's rows
    // (items, parties, ...) are few beside the bills.
    ProfitReport rep = ProfitReportOf(q, book, std::move(query));
    for (ProfitRow& row : rep.Rows) each(std::move(row));
    rep.Rows.clear();
    return rep;
  }
  // Newest day first and a day's bills in the order the book has them, as
  // the sort by date leaves them: one day's bills are held at a time.
  const std::string search = core::ToLower(core::TrimSpace(query.Q));
  ProfitReport rep = reportOf(query);
  Seen seen;
  std::vector<std::size_t> days;  // the first line of each day of the period
  std::size_t end = book.FirstOn(query.From);
  for (; end < book.size(); ++end) {
    const std::string_view day = book.DateOf(end);
    if (day > query.To) break;
    // Comparing with the latest day's first line is enough because equal dates lie together. When
    // the loop ends, end is the first line past the period.
    if (days.empty() || day != book.DateOf(days.back())) days.push_back(end);
  }
  // Counts down without going below zero, and an empty period skips the body. With days at 0, 3
  // and 5 and end 9, the ranges are 5 to 9, 3 to 5 and 0 to 3. Gathering day by day relies on all
  // lines of a bill having one date.
  for (std::size_t d = days.size(); d-- > 0;) {
    for (Group& g : gather(book, days[d], d + 1 < days.size() ? days[d + 1] : end, query, search, seen)) {
      if (!settle(g, search, query, rep)) continue;
      ++rep.Total;
      each(std::move(g.row));
    }
  }
  seen.dims(q, rep);
  return rep;
}

ProfitLines ProfitLinesOf(const CostBook& book, std::string_view key, ProfitQuery query) {
  CleanQuery(query);
  const bool byBill = query.By == "bill";
  std::vector<ProfitLine> kept;
  std::unordered_set<std::string_view> bills;
  ProfitLines out;
  // Shares ownership of the texts, so the rows' views stay valid after the caller lets go of the
  // book.
  out.Texts = book.texts();
  // A bill is looked up by id in the whole book whatever the period, though CleanQuery still
  // demands proper dates.
  for (std::size_t i = byBill ? 0 : book.FirstOn(query.From); i < book.size(); ++i) {
    if (byBill && book.SaleIDOf(i) != key) continue;  // a whole history: only its ids are looked at
    const ProfitLine& l = book[i];
    if (!byBill && l.Date > query.To) break;
    // Uses the same key as gather, so the lines found are those that made up the row.
    if (ProfitKey(query.By, l) != key) continue;
    out.Sum.add(l);
    if (l.VType == "sale") bills.insert(l.SaleID);
    kept.push_back(l);
  }
  out.Sum.Bills = static_cast<int64_t>(bills.size());
  // Shows the newest lines first for a grouping, while a bill keeps its own line order. It must
  // come before the cut, or the pages would start at the oldest lines.
  if (!byBill) std::reverse(kept.begin(), kept.end());
  out.Total = static_cast<int64_t>(kept.size());
  out.Rows = cut(std::move(kept), query.Page);
  return out;
}

}  // namespace zlm::profit
