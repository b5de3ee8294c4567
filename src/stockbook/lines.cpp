#include "stockbook/stockbook.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>

#include "stockbook/internal.h"

namespace zlm::stockbook {
namespace {

// A YYYY-MM-DD date as the number YYYYMMDD, which orders as the text does; 0
// for any other text.
int dayNumber(std::string_view d) {
  if (d.size() != 10) return 0;
  int n = 0;
  for (std::size_t k : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (d[k] < '0' || d[k] > '9') return 0;
    n = n * 10 + (d[k] - '0');
  }
  return n;
}

// Calendar days from one YYYYMMDD number to another.
int daysApart(int from, int to) {
  namespace chr = std::chrono;
  auto days = [](int n) {
    const chr::year_month_day d{chr::year{n / 10000}, chr::month{static_cast<unsigned>(n / 100 % 100)},
                                chr::day{static_cast<unsigned>(n % 100)}};
    return chr::sys_days{d}.time_since_epoch().count();
  };
  return static_cast<int>(days(to) - days(from));
}

std::string dayText(int n) {
  if (n <= 0) return "";
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", n / 10000 % 10000, n / 100 % 100, n % 100);
  return b;
}

// Quantities are summed in thousandths, which every stored quantity is a
// whole number of: the sums are exact whatever the order of the lines.
struct Sums {
  int64_t before = 0, in = 0, out = 0, boughtQty = 0;
  __int128 boughtValue = 0;
  int lastSale = 0, firstDay = 0;
};

// The lines with a batch dated up to `to`, from their own index, item
// after item.
void addLots(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view to, PlacedLineSums& out) {
  sqlite::Stmt lots = q.query(
      "SELECT item_id, batch, stock_qty, expiry FROM sale_lines INDEXED BY sale_lines_lots "
      "WHERE batch <> '' AND stock_qty <> 0 AND day <= ?1",
      to);
  std::map<std::string, LotSum>* at = nullptr;
  std::string lotItem;
  bool started = false;
  while (lots.next()) {
    if (!started || lots.view(0) != lotItem) {
      started = true;
      lotItem = std::string(lots.view(0));
      const uint32_t place = places.Find(lotItem);
      at = place == core::ItemPlaces::kNone ? nullptr : &out.Lots[place];
    }
    if (at == nullptr) continue;
    LotSum& l = (*at)[std::string(lots.view(1))];
    l.Qty += lots.real(2);
    if (lots.view(3) > l.Expiry) l.Expiry = std::string(lots.view(3));
  }
}

// Every item with kept line totals, by place; the ids stay in `ids`.
core::ItemPlaces everyKeptItem(sqlite::Conn& q, std::deque<std::string>& ids) {
  sqlite::Stmt st = q.query("SELECT item_id FROM item_line_sums");
  while (st.next()) ids.push_back(st.text(0));
  core::ItemPlaces places(ids.size());
  for (const std::string& id : ids) places.Add(id);
  return places;
}

LineSums sumsByID(const core::ItemPlaces& places, PlacedLineSums&& sums) {
  LineSums out;
  for (uint32_t k = 0; k < sums.Items.size(); ++k) out.Items.emplace(places.ID(k), std::move(sums.Items[k]));
  for (auto& [place, lots] : sums.Lots) out.Lots.emplace(places.ID(place), std::move(lots));
  return out;
}

}  // namespace

PlacedLineSums LineSumsOf(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view from, std::string_view to,
                          bool withLots) {
  PlacedLineSums out;
  out.Items.resize(places.size());
  // Each line carries its bill's date and side, and the item-and-date index
  // holds every column read: one pass over the index, item after item,
  // without the bills or the lines' own rows. Each item is placed once.
  sqlite::Stmt st = q.query(
      "SELECT item_id, day, stock_qty, taxable, buy FROM sale_lines INDEXED BY sale_lines_item_day "
      "WHERE stock_qty <> 0 AND day <= ?1",
      to);
  std::string item;
  uint32_t place = core::ItemPlaces::kNone;
  Sums s;
  bool any = false;
  auto flush = [&] {
    if (any && place != core::ItemPlaces::kNone)
      out.Items[place] = ItemLineSums{qtyOf(s.before), qtyOf(s.in),         qtyOf(s.out),       qtyOf(s.boughtQty),
                                      s.boughtValue,   dayText(s.lastSale), dayText(s.firstDay)};
    s = Sums{};
  };
  while (st.next()) {
    if (!any || st.view(0) != item) {
      flush();
      item = std::string(st.view(0));
      place = places.Find(item);
      any = true;
    }
    if (place == core::ItemPlaces::kNone) continue;
    const std::string_view day = st.view(1);
    const int number = dayNumber(day);
    const double raw = st.real(2);
    const int64_t qty = milli(raw);
    const bool purchase = st.int64(4) != 0;
    if (day < from) {
      s.before += qty;
    } else if (raw > 0) {
      s.in += qty;
    } else {
      s.out -= qty;
    }
    if (raw > 0 && purchase) {
      s.boughtQty += qty;
      s.boughtValue += st.int64(3);
    }
    if (raw < 0 && !purchase) s.lastSale = std::max(s.lastSale, number);
    if (number != 0 && (s.firstDay == 0 || number < s.firstDay)) s.firstDay = number;
  }
  flush();
  if (withLots) addLots(q, places, to, out);
  return out;
}

PlacedLineSums KeptLineSums(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view asOn, bool withLots) {
  // In thousandths, as the kept totals are, until the end.
  struct Kept {
    int64_t in = 0, out = 0, boughtQty = 0;
    __int128 boughtValue = 0;
  };
  PlacedLineSums out;
  out.Items.resize(places.size());
  std::vector<Kept> kept(places.size());
  {
    sqlite::Stmt st = q.query("SELECT item_id, qin, qout, bqty, bval, first_day, last_sale FROM item_line_sums");
    while (st.next()) {
      const uint32_t place = places.Find(st.view(0));
      if (place == core::ItemPlaces::kNone) continue;
      ItemLineSums& s = out.Items[place];
      s.FirstDay = st.view(5);
      s.LastSale = st.view(6);
      kept[place] = Kept{st.int64(1), st.int64(2), st.int64(3), st.int64(4)};
    }
  }
  {
    // The lines dated after the day are not in its figures.
    static const std::string sql = std::string(kLinesByDay) + " AND day > ?1";
    sqlite::Stmt st = q.query(sql, asOn);
    while (st.next()) {
      const uint32_t place = places.Find(st.view(0));
      if (place == core::ItemPlaces::kNone) continue;
      Kept& k = kept[place];
      const double raw = st.real(2);
      const int64_t qty = milli(raw);
      if (raw > 0) {
        k.in -= qty;
        if (st.int64(4) != 0) {
          k.boughtQty -= qty;
          k.boughtValue -= st.int64(3);
        }
      } else {
        k.out += qty;
      }
    }
  }
  // An item's last sale after the day is looked up again among its lines up
  // to the day; its first line after the day means none is up to it.
  for (uint32_t place = 0; place < out.Items.size(); ++place) {
    ItemLineSums& s = out.Items[place];
    const Kept& k = kept[place];
    s.In = qtyOf(k.in);
    s.Out = qtyOf(k.out);
    s.BoughtQty = qtyOf(k.boughtQty);
    s.BoughtValue = k.boughtValue;
    if (s.LastSale > asOn)
      s.LastSale =
          q.oneText(
               "SELECT day FROM sale_lines INDEXED BY sale_lines_item_day WHERE item_id = ?1 AND stock_qty <> 0 "
               "AND stock_qty < 0 AND NOT buy AND day <> '' AND day <= ?2 ORDER BY day DESC LIMIT 1",
               places.ID(place), asOn)
              .value_or("");
    if (s.FirstDay > asOn) s.FirstDay.clear();
  }
  if (withLots) addLots(q, places, asOn, out);
  return out;
}

PlacedLineSums LineSumsAsOn(sqlite::Conn& q, const core::ItemPlaces& places, std::string_view asOn, bool withLots) {
  sqlite::Stmt st = q.query(
      "SELECT (SELECT min(day) FROM sale_lines WHERE stock_qty <> 0), "
      "(SELECT max(day) FROM sale_lines WHERE stock_qty <> 0)");
  if (!st.next() || st.isNull(0)) return LineSumsOf(q, places, "", asOn, withLots);
  const int first = dayNumber(st.view(0)), last = dayNumber(st.view(1)), at = dayNumber(asOn);
  if (first == 0 || last == 0 || at == 0 || std::string_view(st.view(1)) <= asOn)
    return KeptLineSums(q, places, asOn, withLots);
  return daysApart(at, last) <= daysApart(first, at) ? KeptLineSums(q, places, asOn, withLots)
                                                     : LineSumsOf(q, places, "", asOn, withLots);
}

LineSums LineSumsOf(sqlite::Conn& q, std::string_view from, std::string_view to, bool withLots) {
  std::deque<std::string> ids;
  const core::ItemPlaces places = everyKeptItem(q, ids);
  return sumsByID(places, LineSumsOf(q, places, from, to, withLots));
}

LineSums KeptLineSums(sqlite::Conn& q, std::string_view asOn, bool withLots) {
  std::deque<std::string> ids;
  const core::ItemPlaces places = everyKeptItem(q, ids);
  return sumsByID(places, KeptLineSums(q, places, asOn, withLots));
}

}  // namespace zlm::stockbook
