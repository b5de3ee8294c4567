#include "stockbook/stockbook.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/item_table.h"
#include "core/json.h"
#include "core/stock_worth.h"
#include "stockbook/internal.h"

namespace zlm::stockbook {
namespace {

double round3d(double v) { return std::round(v * 1000) / 1000; }

// Where the stock at a day is counted from: nothing (before the first line),
// the kept totals at a mark (item_mark_sums: the lines dated before its day),
// or every line there is (item_line_sums).
struct StockAnchor {
  enum Origin { kFirst, kMark, kAll };
  Origin Kind = kFirst;
  std::string Day;  // the mark's day
  int DayNo = 0;    // and its day number
  bool operator==(const StockAnchor& o) const { return Kind == o.Kind && Day == o.Day; }
};

// What choosing anchors reads: the day numbers of the first and the last
// dated line (nothing without one) and the marks, in order.
struct LineDays {
  std::optional<int> First, Last;
  std::vector<StockAnchor> Marks;
};

LineDays lineDays(sqlite::Conn& q) {
  LineDays out;
  const std::optional<std::string> first = q.oneText(
      "SELECT day FROM sale_lines INDEXED BY sale_lines_day WHERE stock_qty <> 0 AND day > '' ORDER BY day LIMIT 1");
  const std::optional<std::string> last =
      q.oneText("SELECT day FROM sale_lines INDEXED BY sale_lines_day WHERE stock_qty <> 0 ORDER BY day DESC LIMIT 1");
  if (!first || !last) return out;
  const auto firstDay = core::DayNumber(*first), lastDay = core::DayNumber(*last);
  if (!firstDay || !lastDay) return out;
  out.First = firstDay;
  out.Last = lastDay;
  sqlite::Stmt st = q.query("SELECT day FROM stock_marks");
  while (st.next())
    if (const auto n = core::DayNumber(st.view(0))) out.Marks.push_back({StockAnchor::kMark, st.text(0), *n});
  return out;
}

// The anchor nearest to a period by the days of lines to read between it and
// the period: lines are about as many on every day, while an anchor's kept
// totals cost about the same wherever it lies.
StockAnchor periodAnchor(const LineDays& d, std::string_view from, std::string_view after) {
  StockAnchor best;
  const auto f = core::DayNumber(from), a = core::DayNumber(after);
  if (!d.First || !d.Last || !f || !a) return best;
  // The days of lines read from an anchor at day n: from the earlier of it
  // and the start to the later of it and the day after the end.
  auto span = [&](int n) { return std::max(n, *a) - std::min(n, *f); };
  int cost = std::max(*a - *d.First, 0);
  if (const int all = std::max(*d.Last + 1 - *f, 0); all < cost) {
    cost = all;
    best.Kind = StockAnchor::kAll;
  }
  for (const StockAnchor& m : d.Marks) {
    if (span(m.DayNo) >= cost) continue;
    cost = span(m.DayNo);
    best = m;
  }
  return best;
}

// The days of dated lines [first, second) that anchor a reads to count the
// stock at day x, within the days that have lines.
std::pair<int, int> readDays(const LineDays& d, const StockAnchor& a, int x) {
  int lo = x, hi = x;
  switch (a.Kind) {
    case StockAnchor::kFirst: lo = *d.First; break;
    case StockAnchor::kMark:
      lo = std::min(a.DayNo, x);
      hi = std::max(a.DayNo, x);
      break;
    case StockAnchor::kAll: hi = *d.Last + 1; break;
  }
  lo = std::max(lo, *d.First);
  hi = std::min(hi, *d.Last + 1);
  return {lo, std::max(lo, hi)};
}

// The anchors of the two ends of a period when only their values are asked
// for: each end may count from its own kept totals, so a year between two
// marks reads no line at all. Each walk of kept totals meets about every
// item, each day of lines about the same number of lines: the pair that
// reads the fewest rows wins. Without a start, nothing counts at the start.
std::pair<StockAnchor, StockAnchor> endAnchors(sqlite::Conn& q, const LineDays& d, std::string_view from,
                                               std::string_view after) {
  const auto f = core::DayNumber(from), a = core::DayNumber(after);
  if (!d.First || !d.Last || !a || (!from.empty() && !f)) return {};
  // Row counts from the tables' last rowids: a look at one page each.
  double lines = 0, items = 0;
  {
    sqlite::Stmt st = q.query("SELECT (SELECT max(rowid) FROM sale_lines), (SELECT max(rowid) FROM items)");
    if (st.next()) {
      lines = st.real(0);
      items = st.real(1);
    }
  }
  const double perDay = lines / (*d.Last - *d.First + 1);
  std::vector<StockAnchor> all{StockAnchor{}};
  all.insert(all.end(), d.Marks.begin(), d.Marks.end());
  all.push_back({StockAnchor::kAll, "", 0});
  const std::vector<StockAnchor> starts = f ? all : std::vector<StockAnchor>{StockAnchor{}};
  std::pair<StockAnchor, StockAnchor> best;
  double bestCost = -1;
  for (const StockAnchor& s : starts)
    for (const StockAnchor& e : all) {
      std::pair<int, int> spans[2] = {f ? readDays(d, s, *f) : std::pair<int, int>{0, 0}, readDays(d, e, *a)};
      if (spans[1].first < spans[0].first) std::swap(spans[0], spans[1]);
      int days = (spans[0].second - spans[0].first) + (spans[1].second - spans[1].first);
      // Overlapping days are read once.
      days -= std::max(0, std::min(spans[0].second, spans[1].second) - spans[1].first);
      const int walks = (s.Kind != StockAnchor::kFirst) + (e.Kind != StockAnchor::kFirst && !(e == s));
      const double cost = perDay * days + items * walks;
      if (bestCost < 0 || cost < bestCost) {
        bestCost = cost;
        best = {s, e};
      }
    }
  return best;
}

// The dates of lines [From, To) (no end when To is nothing) that anchor a
// reads to count the stock at day x, or nothing when it reads none. A mark
// also reads the undated lines, which its totals leave out.
struct DaySpan {
  std::string From;
  std::optional<std::string> To;
};

std::optional<DaySpan> spanOf(const StockAnchor& a, std::string_view x) {
  switch (a.Kind) {
    case StockAnchor::kFirst:
      if (x.empty()) return std::nullopt;
      return DaySpan{"", std::string(x)};
    case StockAnchor::kMark:
      if (a.Day == x) return std::nullopt;
      return DaySpan{std::string(std::min<std::string_view>(a.Day, x)),
                     std::string(std::max<std::string_view>(a.Day, x))};
    case StockAnchor::kAll: return DaySpan{std::string(x), std::nullopt};
  }
  return std::nullopt;
}

// How a line on `day` counts at day x from anchor a: added when it lies
// between the anchor and x, taken away when between x and the anchor. An
// undated line stands before every day; a mark's totals leave it out.
int countsAt(const StockAnchor& a, std::string_view x, std::string_view day) {
  switch (a.Kind) {
    case StockAnchor::kFirst: return day < x ? 1 : 0;
    case StockAnchor::kMark:
      if (day.empty()) return x.empty() ? 0 : 1;
      if (a.Day <= day && day < x) return 1;
      if (x <= day && day < a.Day) return -1;
      return 0;
    case StockAnchor::kAll: return x <= day ? -1 : 0;
  }
  return 0;
}

// An anchor's kept totals in the order of the items' ids (none from the
// first line), met item by item beside the items.
class KeptTotals {
 public:
  struct Row {
    int64_t Net = 0, BoughtQty = 0, BoughtValue = 0;
  };

  KeptTotals(sqlite::Conn& q, const StockAnchor& a) {
    if (a.Kind == StockAnchor::kAll)
      st_.emplace(q.query("SELECT item_id, qin - qout, bqty, bval FROM item_line_sums ORDER BY item_id"));
    else if (a.Kind == StockAnchor::kMark)
      st_.emplace(q.query("SELECT item_id, net, bqty, bval FROM item_mark_sums WHERE mark = ?1 ORDER BY item_id", a.Day));
    step();
  }

  // The totals of id, or nothing; ids are asked for in increasing order.
  std::optional<Row> at(std::string_view id) {
    while (row_ && id_ < id) step();
    if (!row_ || id_ != id) return std::nullopt;
    return Row{st_->int64(1), st_->int64(2), st_->int64(3)};
  }

  // Each row's id and totals in turn, for a caller that finds items by place
  // rather than walking them in order.
  template <class Each>
  void each(Each&& fn) {
    for (; row_; step()) fn(id_, Row{st_->int64(1), st_->int64(2), st_->int64(3)});
  }

 private:
  // The next row, its id read once: every item asks for it.
  void step() {
    row_ = st_ && st_->next();
    if (row_) id_ = st_->view(0);
  }

  std::optional<sqlite::Stmt> st_;
  bool row_ = false;
  std::string_view id_;  // the row's, valid until the next step
};

// Every line of the spans, each read once (overlapping spans are merged),
// handed to add; with marked, also the undated lines, which a mark's totals
// leave out, unless a span from the first line reads them already.
template <class Add>
void eachLineOf(sqlite::Conn& q, std::vector<DaySpan> spans, bool marked, Add&& add) {
  std::sort(spans.begin(), spans.end(), [](const DaySpan& a, const DaySpan& b) { return a.From < b.From; });
  std::vector<DaySpan> merged;
  for (DaySpan& s : spans) {
    if (!merged.empty() && (!merged.back().To || s.From <= *merged.back().To)) {
      DaySpan& m = merged.back();
      if (m.To && (!s.To || *m.To < *s.To)) m.To = s.To;
    } else {
      merged.push_back(std::move(s));
    }
  }
  static const std::string fromDay = std::string(kLinesByDay) + " AND day >= ?1";
  static const std::string bounded = fromDay + " AND day < ?2";
  static const std::string undated = std::string(kLinesByDay) + " AND day = ''";
  if (marked && (merged.empty() || !merged.front().From.empty())) {
    sqlite::Stmt st = q.query(undated);
    while (st.next()) add(st);
  }
  for (const DaySpan& s : merged) {
    sqlite::Stmt st = s.To ? q.query(bounded, s.From, *s.To) : q.query(fromDay, s.From);
    while (st.next()) add(st);
  }
}

// An item's lines over a period. Thousandths and paise: every stored
// quantity is a whole number of thousandths, so the sums are exact in any
// order. The first three and inv count at the end, those ending in 0 at the
// start.
struct PeriodSums {
  int64_t net = 0, inq = 0, din = 0, dout = 0, net0 = 0, inq0 = 0;
  __int128 inv = 0, inv0 = 0;
};

// A line of a walk's statement (item, day, quantity, taxable, bought) into
// its item's sums: s0 and s1 say how it counts at the start and the end,
// during whether it lies within the period.
void countLine(PeriodSums& l, sqlite::Stmt& st, int s0, int s1, bool during) {
  const double raw = st.real(2);
  const int64_t qty = milli(raw);
  const bool bought = raw > 0 && st.int64(4) != 0;
  const int64_t value = bought ? st.int64(3) : 0;
  const int64_t boughtQty = bought ? qty : 0;
  if (during) {
    if (qty > 0)
      l.din += qty;
    else
      l.dout -= qty;
  }
  l.net0 += s0 * qty;
  l.inq0 += s0 * boughtQty;
  l.inv0 += s0 * value;
  l.net += s1 * qty;
  l.inq += s1 * boughtQty;
  l.inv += s1 * value;
}

// An item's figures over the period from its summed lines and kept totals,
// its cost and its opening rows up to the end.
void fillItem(ItemPeriod& item, const PeriodSums& b, int64_t cost, double openQty, double openValue) {
  item.Qty = core::StockQty(b.net, openQty);
  item.Value = AvgValue(cost, item.Qty, openQty, openValue, qtyOf(b.inq), static_cast<double>(b.inv));
  // An item unmoved in the period stood at the start as it stands at the end.
  if (b.net0 == b.net && b.inq0 == b.inq && b.inv0 == b.inv) {
    item.StartValue = item.Value;
  } else {
    const double startQty = core::StockQty(b.net0, openQty);
    item.StartValue = AvgValue(cost, startQty, openQty, openValue, qtyOf(b.inq0), static_cast<double>(b.inv0));
  }
  item.MasterValue = AvgValue(cost, round3d(openQty), openQty, openValue, 0, 0);
  item.In = qtyOf(b.din);
  item.Out = qtyOf(b.dout);
}

}  // namespace

// Each end of the period is counted up from nothing, or from the kept totals
// at a mark or over every line, adding the lines from its anchor up to the
// day and taking away those from the day up to the anchor. With the moves
// both ends share one anchor and the period's lines are read for them; for
// values alone each end may have its own. Only the lines between the
// anchors and the ends (and of the period, for the moves) are read, by date
// through sale_lines_day.
void EachItemOverPeriod(sqlite::Conn& q, std::string_view from, std::string_view to, std::string_view after,
                        const std::function<void(const ItemPeriod&)>& each, PeriodReads reads) {
  const bool moves = reads == PeriodReads::kWithMoves;
  const std::string start(from), end(after);
  const LineDays days = lineDays(q);
  StockAnchor startAnchor, endAnchor;
  if (moves) {
    startAnchor = endAnchor = periodAnchor(days, start, end);
  } else {
    std::tie(startAnchor, endAnchor) = endAnchors(q, days, start, end);
  }

  // Only the items with lines read take a place: the kept totals are met
  // item by item in the order of their ids, beside the items.
  core::ItemTable<PeriodSums> lines;
  auto addLine = [&](sqlite::Stmt& st) {
    const std::string_view day = st.view(1);
    const int s0 = countsAt(startAnchor, start, day), s1 = countsAt(endAnchor, end, day);
    const bool during = moves && day >= start && day < end;
    if (s0 == 0 && s1 == 0 && !during) return;
    countLine(lines.add(st.view(0)), st, s0, s1, during);
  };
  {
    // The spans of days each end needs, and the period's for the moves,
    // each read once.
    std::vector<DaySpan> spans;
    for (auto s : {spanOf(startAnchor, start), spanOf(endAnchor, end)})
      if (s) spans.push_back(std::move(*s));
    if (moves && start < end) spans.push_back({start, end});
    eachLineOf(q, std::move(spans), startAnchor.Kind == StockAnchor::kMark || endAnchor.Kind == StockAnchor::kMark,
               addLine);
  }
  core::ItemTable<std::pair<double, double>> opening;  // quantity and value
  {
    sqlite::Stmt st =
        q.query("SELECT item_id, SUM(qty), SUM(qty * rate) FROM opening_stock WHERE date <= ?1 GROUP BY item_id", to);
    while (st.next()) opening.add(st.view(0)) = {st.real(1), st.real(2)};
  }

  // The stockable items and the anchors' kept totals, all in the order of
  // the items' ids, walked side by side: each item meets its totals without
  // a lookup.
  sqlite::Stmt st = q.query(
      "SELECT id, COALESCE(group_id, ''), cost FROM items INDEXED BY items_stock WHERE stockable = 1 ORDER BY id");
  const bool shared = startAnchor == endAnchor;
  KeptTotals startKept(q, startAnchor);
  std::optional<KeptTotals> endKept;
  if (!shared) endKept.emplace(q, endAnchor);
  const PeriodSums noLines;
  ItemPeriod item;
  while (st.next()) {
    const std::string_view id = st.view(0);
    const int64_t cost = st.int64(2);
    const PeriodSums* found = lines.find(id);
    PeriodSums b = found ? *found : noLines;
    if (const auto k = startKept.at(id)) {
      b.net0 += k->Net;
      b.inq0 += k->BoughtQty;
      b.inv0 += k->BoughtValue;
      if (shared) {
        b.net += k->Net;
        b.inq += k->BoughtQty;
        b.inv += k->BoughtValue;
      }
    }
    if (endKept)
      if (const auto k = endKept->at(id)) {
        b.net += k->Net;
        b.inq += k->BoughtQty;
        b.inv += k->BoughtValue;
      }
    const std::pair<double, double>* o = opening.find(id);
    const double openQty = o ? o->first : 0;
    const double openValue = o ? o->second : 0;
    item.ID = id;
    item.GroupID = st.view(1);
    fillItem(item, b, cost, openQty, openValue);
    each(item);
  }
}

// What counting one moved item again costs against a step of the walk.
constexpr double kMovedCost = 3;
double movedCost = kMovedCost;

// The mark's totals hold every stockable item as it stood before the mark
// (lines before it, opening rows dated before it). An item moved since (a
// line dated from the mark up to the period's end, an undated line, which
// the marks leave out, or an opening row dated from the mark up to the end)
// has what it added there taken out of its group and is counted again as
// EachItemOverPeriod counts it, from the same mark.
std::optional<std::vector<GroupStock>> GroupsOverPeriod(sqlite::Conn& q, std::string_view from, std::string_view to,
                                                        std::string_view after,
                                                        const std::function<void(const ItemPeriod&)>& moved) {
  const std::string start(from), end(after);
  if (start.empty()) return std::nullopt;
  const std::optional<std::string> markDay = q.oneText("SELECT max(day) FROM stock_marks WHERE day <= ?1", start);
  const auto markNo = markDay ? core::DayNumber(*markDay) : std::nullopt;
  if (!markNo) return std::nullopt;
  const StockAnchor anchor{StockAnchor::kMark, *markDay, *markNo};
  // Each moved item is looked up on its own, which costs some times a step
  // of the walk beside the kept totals: with lines from the mark on that
  // could move a third of the items or more (lines come about as many on
  // every day), walking them all is cheaper.
  {
    const LineDays d = lineDays(q);
    const auto a = core::DayNumber(after);
    if (d.First && d.Last && a) {
      sqlite::Stmt st = q.query("SELECT (SELECT max(rowid) FROM sale_lines), (SELECT max(rowid) FROM items)");
      if (st.next()) {
        const double perDay = st.real(0) / (*d.Last - *d.First + 1);
        const int days = std::max(0, std::min(*a, *d.Last + 1) - std::max(*markNo, *d.First));
        if (perDay * days * movedCost > st.real(1)) return std::nullopt;
      }
    }
  }

  std::map<std::string, PeriodSums, std::less<>> lines;
  {
    std::vector<DaySpan> spans;
    for (auto s : {spanOf(anchor, start), spanOf(anchor, end)})
      if (s) spans.push_back(std::move(*s));
    if (start < end) spans.push_back({start, end});
    eachLineOf(q, std::move(spans), true, [&](sqlite::Stmt& st) {
      const std::string_view day = st.view(1);
      const int s0 = countsAt(anchor, start, day), s1 = countsAt(anchor, end, day);
      const bool during = day >= start && day < end;
      if (s0 == 0 && s1 == 0 && !during) return;
      auto it = lines.find(st.view(0));
      if (it == lines.end()) it = lines.emplace(std::string(st.view(0)), PeriodSums{}).first;
      countLine(it->second, st, s0, s1, during);
    });
  }
  {
    sqlite::Stmt st =
        q.query("SELECT item_id FROM opening_stock WHERE date >= ?1 AND date <= ?2", *markDay, to);
    while (st.next()) lines.try_emplace(st.text(0));
  }

  std::map<std::string, GroupStock, std::less<>> groups;
  {
    sqlite::Stmt st = q.query("SELECT group_id, items, qty, value, empty FROM item_mark_groups WHERE mark = ?1",
                              *markDay);
    while (st.next()) groups[st.text(0)] = {st.text(0), st.int64(1), st.int64(2), st.int64(3), st.int64(4)};
  }
  core::Json ids = core::Json::array();
  for (const auto& [id, sums] : lines) ids.push_back(id);
  // The share each moved item holds at the mark is worked out as the kept
  // totals' triggers work it out (item_mark_bases and item_mark_worth),
  // beside what counting it again needs: its kept sums at the mark and its
  // opening rows up to the end. The items come in the order of the ids
  // given, which is theirs.
  // The opening rows of all of them are summed in one pass, each sum over
  // the same rows in the same order as the triggers' own (the rows a date
  // leaves out add nothing to it).
  sqlite::Stmt st = q.query(
      "SELECT i.id, COALESCE(i.group_id, ''), i.cost, COALESCE(s.net, 0) AS n, COALESCE(s.bqty, 0) AS bq, "
      "  COALESCE(s.bval, 0) AS bv, o.oq, o.ov, "
      "  stock_qty(COALESCE(s.net, 0), COALESCE(o.mq, 0)), "
      "  stock_worth(i.cost, COALESCE(s.net, 0), COALESCE(s.bqty, 0), COALESCE(s.bval, 0), COALESCE(o.mq, 0), "
      "    COALESCE(o.mv, 0)) "
      "FROM json_each(?3) j CROSS JOIN items i ON i.id = j.value "
      "LEFT JOIN item_mark_sums s ON s.mark = ?1 AND s.item_id = i.id "
      "LEFT JOIN (SELECT item_id, SUM(CASE WHEN date <= ?2 THEN qty END) AS oq, "
      "    SUM(CASE WHEN date <= ?2 THEN qty * rate END) AS ov, SUM(CASE WHEN date < ?1 THEN qty END) AS mq, "
      "    SUM(CASE WHEN date < ?1 THEN qty * rate END) AS mv "
      "  FROM opening_stock INDEXED BY opening_stock_item WHERE item_id IN (SELECT value FROM json_each(?3)) "
      "  GROUP BY item_id) o ON o.item_id = i.id "
      "WHERE i.stockable = 1",
      *markDay, to, ids.dump());
  ItemPeriod item;
  while (st.next()) {
    const std::string_view id = st.view(0), group = st.view(1);
    PeriodSums b = lines.find(id)->second;
    b.net0 += st.int64(3);
    b.net += st.int64(3);
    b.inq0 += st.int64(4);
    b.inq += st.int64(4);
    b.inv0 += st.int64(5);
    b.inv += st.int64(5);
    item.ID = id;
    item.GroupID = group;
    fillItem(item, b, st.int64(2), st.real(6), st.real(7));
    auto g = groups.find(group);
    if (g == groups.end()) g = groups.emplace(std::string(group), GroupStock{std::string(group)}).first;
    GroupStock& sum = g->second;
    const int64_t keptQty = st.int64(8), qty = milli(item.Qty);
    sum.QtyMilli += qty - keptQty;
    sum.Value += item.Value - st.int64(9);
    sum.Empty += (item.Qty <= 0) - (keptQty <= 0);
    moved(item);
  }
  std::vector<GroupStock> out;
  for (auto& [id, g] : groups)
    if (g.Items > 0) out.push_back(std::move(g));
  return out;
}

void SetMovedItemCostForTest(double cost) { movedCost = cost < 0 ? kMovedCost : cost; }

// The start is counted as EachItemOverPeriod counts it with the moves, from
// the anchor nearest to the period, and the period's lines are read beside
// the lines between that anchor and the start.
std::vector<PeriodQty> QtyOverPeriod(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view from,
                                     std::string_view to, std::string_view after) {
  std::vector<PeriodQty> out(places.size());
  const std::string start(from), end(after);
  const StockAnchor anchor = periodAnchor(lineDays(q), start, end);
  std::vector<DaySpan> spans;
  if (auto s = spanOf(anchor, start)) spans.push_back(std::move(*s));
  if (start < end) spans.push_back({start, end});
  eachLineOf(q, std::move(spans), anchor.Kind == StockAnchor::kMark, [&](sqlite::Stmt& st) {
    const uint32_t place = places.Find(st.view(0));
    if (place == core::ItemPlaces::kNone) return;
    PeriodQty& p = out[place];
    const std::string_view day = st.view(1);
    const int64_t qty = milli(st.real(2));
    p.Before += countsAt(anchor, start, day) * qty;
    if (day >= start && day < end) {
      if (qty > 0)
        p.In += qty;
      else
        p.Out -= qty;
    }
  });
  if (anchor.Kind != StockAnchor::kFirst) {
    KeptTotals kept(q, anchor);
    kept.each([&](std::string_view id, const KeptTotals::Row& r) {
      const uint32_t place = places.Find(id);
      if (place != core::ItemPlaces::kNone) out[place].Before += r.Net;
    });
  }
  sqlite::Stmt st = q.query("SELECT item_id, SUM(qty) FROM opening_stock WHERE date <= ?1 GROUP BY item_id", to);
  while (st.next()) {
    const uint32_t place = places.Find(st.view(0));
    if (place != core::ItemPlaces::kNone) out[place].Opening = st.real(1);
  }
  return out;
}

}  // namespace zlm::stockbook
