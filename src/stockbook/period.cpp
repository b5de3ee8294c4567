#include "stockbook/stockbook.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "stockbook/internal.h"

namespace zlm::stockbook {
namespace {

double round3d(double v) { return std::round(v * 1000) / 1000; }

// Values by item id: an open-addressed index of small slots (part of the
// id's hash and a place) over one dense block of entries, each holding the
// id itself when it is short (item ids are 32 characters; longer ones go to
// a side block of text) beside its value. Finding an item and adding to it
// touch a slot and one entry, rather than a slot, a key and a value kept
// apart: with a hundred thousand items each of those is a miss of the
// processor's caches.
template <class V>
class ItemTable {
 public:
  // The value of id, or nothing.
  const V* find(std::string_view id) const {
    if (slots_.empty()) return nullptr;
    const uint64_t h = std::hash<std::string_view>{}(id);
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.At == kNone) return nullptr;
      if (s.Tag == tag && key(entries_[s.At]) == id) return &entries_[s.At].Value;
    }
  }

  // The value of id, made empty when it is new.
  V& add(std::string_view id) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(1024, slots_.size() * 2));
    const uint64_t h = std::hash<std::string_view>{}(id);
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.At == kNone) {
        s = {tag, static_cast<uint32_t>(entries_.size())};
        Entry& e = entries_.emplace_back();
        e.Len = id.size();
        if (id.size() <= kInline) {
          std::copy(id.begin(), id.end(), e.Key);
        } else {
          e.Off = long_.size();
          long_.append(id);
        }
        return e.Value;
      }
      if (s.Tag == tag && key(entries_[s.At]) == id) return entries_[s.At].Value;
    }
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr std::size_t kInline = 32;
  struct Slot {
    uint32_t Tag = 0;
    uint32_t At = kNone;
  };
  struct Entry {
    std::size_t Len = 0, Off = 0;
    char Key[kInline];
    V Value{};
  };

  std::string_view key(const Entry& e) const {
    return e.Len <= kInline ? std::string_view(e.Key, e.Len) : std::string_view(long_).substr(e.Off, e.Len);
  }

  void rehash(std::size_t size) {
    slots_.assign(size, Slot{});
    for (std::size_t at = 0; at < entries_.size(); ++at) {
      const std::size_t h = std::hash<std::string_view>{}(key(entries_[at]));
      std::size_t i = h & (size - 1);
      while (slots_[i].At != kNone) i = (i + 1) & (size - 1);
      slots_[i] = {static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(at)};
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::string long_;  // the ids longer than kInline
};

// Where the stock of a period is counted from: nothing (before the first
// line), the kept totals at a mark (item_mark_sums: the lines dated before
// its day), or every line there is (item_line_sums).
struct StockAnchor {
  enum Origin { kFirst, kMark, kAll };
  Origin Kind = kFirst;
  std::string Day;  // the mark's day
};

// The anchor nearest to the period by the days of lines to read between it
// and the period: lines are about as many on every day, while an anchor's
// kept totals cost about the same wherever it lies.
StockAnchor stockAnchor(sqlite::Conn& q, std::string_view from, std::string_view after) {
  StockAnchor best;
  const std::optional<std::string> first = q.oneText(
      "SELECT day FROM sale_lines INDEXED BY sale_lines_day WHERE stock_qty <> 0 AND day > '' ORDER BY day LIMIT 1");
  const std::optional<std::string> last =
      q.oneText("SELECT day FROM sale_lines INDEXED BY sale_lines_day WHERE stock_qty <> 0 ORDER BY day DESC LIMIT 1");
  const auto f = DayNumber(from), a = DayNumber(after);
  if (!first || !last || !f || !a) return best;
  const auto firstDay = DayNumber(*first), lastDay = DayNumber(*last);
  if (!firstDay || !lastDay) return best;
  // The days of lines read from an anchor at day n: from the earlier of it
  // and the start to the later of it and the day after the end.
  auto span = [&](int n) { return std::max(n, *a) - std::min(n, *f); };
  int cost = std::max(*a - *firstDay, 0);
  if (const int all = std::max(*lastDay + 1 - *f, 0); all < cost) {
    cost = all;
    best.Kind = StockAnchor::kAll;
  }
  sqlite::Stmt st = q.query("SELECT day FROM stock_marks");
  while (st.next()) {
    const auto n = DayNumber(st.view(0));
    if (!n || span(*n) >= cost) continue;
    cost = span(*n);
    best = {StockAnchor::kMark, st.text(0)};
  }
  return best;
}

}  // namespace

// Each item's lines are counted up from nothing, or from the kept totals at
// a mark or over every line, adding the lines from the anchor up to a day
// and taking away those from a day up to the anchor. The lines between the
// anchor and the period, and those of the period, are read by date through
// sale_lines_day; no other line is read.
void EachItemOverPeriod(sqlite::Conn& q, std::string_view from, std::string_view to, std::string_view after,
                        const std::function<void(const ItemPeriod&)>& each) {
  // Thousandths and paise: every stored quantity is a whole number of
  // thousandths, so the sums are exact in any order.
  struct PeriodSums {
    int64_t net = 0, inq = 0, din = 0, dout = 0, net0 = 0, inq0 = 0;
    __int128 inv = 0, inv0 = 0;
  };
  // Only the items with lines read take a place: the kept totals are met
  // item by item in the order of their ids, beside the items.
  ItemTable<PeriodSums> lines;
  const std::string start(from), end(after);
  const StockAnchor anchor = stockAnchor(q, start, end);
  // A line on day d counts at a day x (the start, or the day after the end)
  // when it lies between the anchor and x: added when the anchor is on or
  // before d and d before x, taken away when x is on or before d and d
  // before the anchor.
  auto addLine = [&](sqlite::Stmt& st, std::optional<std::string_view> at) {
    PeriodSums& l = lines.add(st.view(0));
    const double raw = st.real(2);
    const int64_t qty = milli(raw);
    const bool bought = raw > 0 && st.int64(4) != 0;
    const int64_t value = bought ? st.int64(3) : 0;
    const int64_t boughtQty = bought ? qty : 0;
    const std::string_view day = st.view(1);
    if (day >= start && day < end) {
      if (qty > 0)
        l.din += qty;
      else
        l.dout -= qty;
    }
    // at: the anchor's day, or nothing for the anchor past every line.
    auto sign = [&](std::string_view x) {
      if (at && *at <= day && day < x) return 1;
      if (x <= day && (!at || day < *at)) return -1;
      return 0;
    };
    if (const int s = sign(start)) {
      l.net0 += s * qty;
      l.inq0 += s * boughtQty;
      l.inv0 += s * value;
    }
    if (const int s = sign(end)) {
      l.net += s * qty;
      l.inq += s * boughtQty;
      l.inv += s * value;
    }
  };
  {
    static const std::string fromDay = std::string(kLinesByDay) + " AND day >= ?1";
    static const std::string bounded = fromDay + " AND day < ?2";
    switch (anchor.Kind) {
      case StockAnchor::kFirst: {
        // Undated lines come first, before every day.
        sqlite::Stmt st = q.query(bounded, "", end);
        while (st.next()) addLine(st, std::string_view());
        break;
      }
      case StockAnchor::kMark: {
        // A mark leaves out the undated lines: they stand before every day.
        static const std::string undated = std::string(kLinesByDay) + " AND day = ''";
        sqlite::Stmt none = q.query(undated);
        while (none.next()) addLine(none, std::string_view());
        sqlite::Stmt st = q.query(bounded, std::min<std::string_view>(anchor.Day, start),
                                  std::max<std::string_view>(anchor.Day, end));
        while (st.next()) addLine(st, anchor.Day);
        break;
      }
      case StockAnchor::kAll: {
        sqlite::Stmt st = q.query(fromDay, start);
        while (st.next()) addLine(st, std::nullopt);
        break;
      }
    }
  }
  ItemTable<std::pair<double, double>> opening;  // quantity and value
  {
    sqlite::Stmt st =
        q.query("SELECT item_id, SUM(qty), SUM(qty * rate) FROM opening_stock WHERE date <= ?1 GROUP BY item_id", to);
    while (st.next()) opening.add(st.view(0)) = {st.real(1), st.real(2)};
  }

  // The stockable items and the anchor's kept totals, both in the order of
  // the items' ids, walked side by side: each item meets its totals without
  // a lookup.
  sqlite::Stmt st = q.query(
      "SELECT id, COALESCE(group_id, ''), cost FROM items INDEXED BY items_stock WHERE stockable = 1 ORDER BY id");
  std::optional<sqlite::Stmt> kept;
  if (anchor.Kind == StockAnchor::kAll)
    kept.emplace(q.query("SELECT item_id, qin - qout, bqty, bval FROM item_line_sums ORDER BY item_id"));
  else if (anchor.Kind == StockAnchor::kMark)
    kept.emplace(
        q.query("SELECT item_id, net, bqty, bval FROM item_mark_sums WHERE mark = ?1 ORDER BY item_id", anchor.Day));
  bool keptRow = kept && kept->next();
  const PeriodSums noLines;
  ItemPeriod item;
  while (st.next()) {
    const std::string_view id = st.view(0);
    const int64_t cost = st.int64(2);
    const PeriodSums* found = lines.find(id);
    PeriodSums b = found ? *found : noLines;
    while (keptRow && kept->view(0) < id) keptRow = kept->next();
    if (keptRow && kept->view(0) == id) {
      b.net += kept->int64(1);
      b.net0 += kept->int64(1);
      b.inq += kept->int64(2);
      b.inq0 += kept->int64(2);
      b.inv += kept->int64(3);
      b.inv0 += kept->int64(3);
    }
    const std::pair<double, double>* o = opening.find(id);
    const double openQty = o ? o->first : 0;
    const double openValue = o ? o->second : 0;
    item.ID = id;
    item.GroupID = st.view(1);
    item.Qty = round3d(qtyOf(b.net) + openQty);
    item.Value = AvgValue(cost, item.Qty, openQty, openValue, qtyOf(b.inq), static_cast<double>(b.inv));
    // An item unmoved in the period stood at the start as it stands at the end.
    if (b.net0 == b.net && b.inq0 == b.inq && b.inv0 == b.inv) {
      item.StartValue = item.Value;
    } else {
      const double startQty = round3d(qtyOf(b.net0) + openQty);
      item.StartValue = AvgValue(cost, startQty, openQty, openValue, qtyOf(b.inq0), static_cast<double>(b.inv0));
    }
    item.In = qtyOf(b.din);
    item.Out = qtyOf(b.dout);
    each(item);
  }
}

// The days since 1970 of a YYYY-MM-DD date, or nothing for other text.
std::optional<int> DayNumber(std::string_view d) {
  namespace chr = std::chrono;
  if (!core::IsDate(d)) return std::nullopt;
  const chr::year_month_day ymd{chr::year{std::stoi(std::string(d.substr(0, 4)))},
                                chr::month{static_cast<unsigned>(std::stoi(std::string(d.substr(5, 2))))},
                                chr::day{static_cast<unsigned>(std::stoi(std::string(d.substr(8, 2))))}};
  if (!ymd.ok()) return std::nullopt;
  return static_cast<int>(chr::sys_days{ymd}.time_since_epoch().count());
}

}  // namespace zlm::stockbook
