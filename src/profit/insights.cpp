// Reorder figures, the sales forecast and the day count of the business report.
#include "profit/insights.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "items/attrs.h"

namespace zlm::profit {

namespace {

// Days since 1970-01-01 of a civil date, by the standard calendar.
int64_t dayNumber(int y, int m, int d) {
  using namespace std::chrono;
  return sys_days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}}.time_since_epoch().count();
}

bool readDay(std::string_view s, int64_t& n) {
  if (!core::IsDate(s)) return false;
  const int y = std::stoi(std::string(s.substr(0, 4)));
  const int m = std::stoi(std::string(s.substr(5, 2)));
  const int d = std::stoi(std::string(s.substr(8, 2)));
  n = dayNumber(y, m, d);
  return true;
}

std::string dayText(int64_t n) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{n}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()) % 10000,
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

template <class R>
core::TableField<R> numberField(std::string name, double R::*m) {
  return core::FieldOf<R, double>(
      std::move(name), m, [](const core::Json& v, double& out) { out = v.get<double>(); },
      [](core::Json& obj, std::string_view key, const double& v) { core::detail::memberSlot(obj, key) = v; });
}

const core::FieldTable<ReorderItem>& reorderFields() {
  using R = ReorderItem;
  static const core::FieldTable<R> t{
      core::Field("id", &R::ID),          core::Field("name", &R::Name),     core::Field("unit", &R::Unit),
      numberField("stock", &R::Stock),    numberField("perDay", &R::PerDay), core::Field("cover", &R::Cover),
      numberField("order", &R::Order),    core::Field("rate", &R::Rate),     core::Field("value", &R::Value),
      core::Field("supplier", &R::Supplier), numberField("sold30", &R::Sold30),
  };
  return t;
}

const core::FieldTable<Forecast>& forecastFields() {
  using F = Forecast;
  static const core::FieldTable<F> t{
      core::Field("next", &F::Next),         core::Field("low", &F::Low),
      core::Field("high", &F::High),         core::Field("last", &F::Last),
      core::Field("days", &F::Days),         core::Field("trendPct", &F::TrendPct),
      core::Field("seasonPct", &F::SeasonPct), core::Field("season", &F::Season),
  };
  return t;
}

// Net sales of the standing bills on one date.
struct DayNet {
  std::string Date;
  int64_t Net = 0;
};

// The total of a turnover voucher as it counts in the sales: a sale adds,
// a sale return takes away.
const std::string kTurnoverTotal = "CASE WHEN vtype = 'sale' THEN total ELSE -total END";

const core::FieldTable<DayNet>& dayNetFields() {
  static const core::FieldTable<DayNet> t{
      core::Field("date", &DayNet::Date).column("bill_date"),
      core::Field("net", &DayNet::Net).column("exact_sum(" + kTurnoverTotal + ")"),
  };
  return t;
}

// Net sales of the standing bills by date from..to.
const std::string& netByDay() {
  static const std::string sql = "SELECT " + dayNetFields().Columns() +
                                 " FROM turnover_vouchers WHERE bill_date BETWEEN ? AND ? GROUP BY bill_date";
  return sql;
}

}  // namespace

int DaysBetween(std::string_view a, std::string_view b) {
  int64_t x = 0, y = 0;
  if (!readDay(a, x) || !readDay(b, y)) return 0;
  return static_cast<int>(y - x);
}

std::string AddDaysISO(std::string_view date, int n) { return core::AddDays(date, n); }

std::string YearBefore(std::string_view date) {
  if (!core::IsDate(date)) return std::string(date);
  const int y = std::stoi(std::string(date.substr(0, 4))) - 1;
  const std::string rest(date.substr(4));
  if (rest == "-02-29") return dayText(dayNumber(y, 3, 1));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", y);
  return buf + rest;
}

ReorderItem ReorderOf(const ReorderInput& in, std::string supplier) {
  ReorderItem r;
  r.ID = in.ID;
  r.Name = in.Name;
  r.Unit = in.Unit;
  const double perDay = 0.5 * in.Q30 / 30 + 0.5 * in.Q90 / 90;
  r.PerDay = std::round(perDay * 100) / 100;
  r.Rate = in.LastRate != 0 ? in.LastRate : in.Cost;
  if (perDay > 0) {
    const double s = in.Stock > 0 ? in.Stock : 0;
    r.Cover = static_cast<int>(s / perDay);
    r.Order = std::max(1.0, std::ceil((kLeadDays + kCoverDays) * perDay - s));
    r.Value = std::llround(static_cast<double>(r.Rate) * r.Order);
  } else {
    r.Cover = 9999;
  }
  r.Stock = in.Stock;
  r.Sold30 = in.Q30;
  r.Supplier = std::move(supplier);
  return r;
}

Forecast ForecastFrom(const ForecastInput& in) {
  Forecast f;
  const std::string start = AddDaysISO(in.Today, -89);
  std::vector<double> day(90, 0);
  int first = 90;
  for (const auto& [date, net] : in.Daily) {
    const int n = DaysBetween(start, date);
    if (n < 0 || n > 89 || !core::IsDate(date)) continue;
    day[static_cast<std::size_t>(n)] += static_cast<double>(net);
    first = std::min(first, n);
  }
  if (first == 90) return f;
  if (!in.FirstBill.empty() && in.FirstBill > start) first = std::max(first, DaysBetween(start, in.FirstBill));
  const int n = 90 - first;
  f.Days = std::max(n, 0);
  if (n < 7) return f;
  const std::vector<double> x(day.begin() + first, day.end());
  double sum = 0, last = 0;
  for (int i = 0; i < n; ++i) {
    sum += x[static_cast<std::size_t>(i)];
    if (first + i >= 60) last += x[static_cast<std::size_t>(i)];
  }
  f.Last = std::llround(last);
  const double mean = sum / n;
  const double c = 0.5 * (n - 1);
  double slope = 0;
  if (n >= 14) {
    double num = 0, den = 0;
    for (int i = 0; i < n; ++i) {
      num += (x[static_cast<std::size_t>(i)] - mean) * (i - c);
      den += (i - c) * (i - c);
    }
    if (den > 0) slope = num / den;
  }
  double level = mean + slope * ((n - 1 - c) + 15.5);
  level = std::min(std::max(level, 0.6 * mean), 1.4 * mean);
  if (mean > 0) f.TrendPct = static_cast<int>(std::llround(100 * (level / mean - 1)));
  double g = 30 * level;

  const std::string ly = YearBefore(in.Today);
  if (in.Before > 0 && in.After > 0 && !in.FirstBill.empty() && in.FirstBill <= AddDaysISO(ly, -29)) {
    const double factor = std::min(std::max(static_cast<double>(in.After) / static_cast<double>(in.Before), 0.6), 1.6);
    f.Season = true;
    f.SeasonPct = static_cast<int>(std::llround((factor - 1) * 100));
    g *= factor;
  }

  std::vector<double> weeks;
  for (int end = n; end >= 7; end -= 7) {
    double w = 0;
    for (int i = end - 7; i < end; ++i) w += x[static_cast<std::size_t>(i)];
    weeks.push_back(w);
  }
  double h = 0.15;
  const auto k = static_cast<double>(weeks.size());
  if (weeks.size() >= 3) {
    double m = 0;
    for (double w : weeks) m += w;
    m /= k;
    double var = 0;
    for (double w : weeks) var += (w - m) * (w - m);
    const double sd = std::sqrt(var / k);
    if (m > 0) h = std::min(std::max(sd / m / 2.0701966780270626, 0.08), 0.4);
  }
  if (n < 30) h = std::max(h, 0.3);
  g = std::max(g, 0.0);
  f.Next = std::llround(g);
  f.Low = std::llround((1 - h) * g);
  f.High = std::llround((1 + h) * g);
  return f;
}

Forecast ForecastOf(sqlite::Conn& q, const std::string& today, const std::string& firstBill) {
  ForecastInput in;
  in.Today = today;
  in.FirstBill = firstBill;
  {
    sqlite::Stmt st = q.query(netByDay(), AddDaysISO(today, -89), today);
    while (st.next()) {
      DayNet d;
      dayNetFields().ReadColumns(sqlite::StmtRow(st), d);
      in.Daily[d.Date] += d.Net;
    }
  }
  const std::string ly = YearBefore(today);
  sqlite::Stmt st = q.query(netByDay(), AddDaysISO(ly, -29), AddDaysISO(ly, 30));
  while (st.next()) {
    DayNet d;
    dayNetFields().ReadColumns(sqlite::StmtRow(st), d);
    if (d.Date <= ly)
      in.Before += d.Net;
    else
      in.After += d.Net;
  }
  return ForecastFrom(in);
}

core::Json ReorderJson(const ReorderItem& r) {
  core::Json o = core::Json::object();
  reorderFields().Write(r, o);
  return o;
}

core::Json ForecastJson(const Forecast& f) {
  core::Json o = core::Json::object();
  forecastFields().Write(f, o);
  return o;
}

// ---- The business report.

namespace {

double qty3(double q) { return std::round(q * 1000) / 1000; }

// What the report gathers of one item.
struct InsItem {
  std::string id, name, grp, unit, created, opened;
  bool stockable = false, active = false;
  int64_t cost = 0;
  double stock = 0;
  double openQty = 0;
  double openValue = 0;
  std::string lastSale, lastIn, supplier, lastSupplier;
  int64_t lastRate = 0;
  ItemPerf now, prev;
  double q30 = 0, q90 = 0;
  double boughtQty = 0;
  int64_t boughtValue = 0;
  std::map<std::string, double> from;  // supplier key -> quantity bought
};

// The items the report covers: each row as selected, with its stock now.
const core::FieldTable<InsItem>& insItemFields() {
  using I = InsItem;
  using core::Field;
  static const core::FieldTable<I> t{
      Field("id", &I::id).column("i.id"),
      Field("name", &I::name).column("i.name"),
      Field("group", &I::grp).column("i.grp"),
      Field("unit", &I::unit).column("i.unit"),
      Field("stockable", &I::stockable).column("i.stockable"),
      Field("active", &I::active).column("i.active"),
      Field("cost", &I::cost).column("i.cost"),
      Field("created", &I::created).column("substr(i.created_at, 1, 10)"),
      Field("openQty", &I::openQty).column("COALESCE(o.q, 0)"),
      Field("openValue", &I::openValue).column("COALESCE(o.v, 0)"),
      Field("opened", &I::opened).column("COALESCE(o.d, '')"),
      Field("stock", &I::stock).column("s.qty"),
  };
  return t;
}

// A party's name and mobile on record.
struct PartyRow {
  std::string ID, Name, Mobile;
};

const core::FieldTable<PartyRow>& partyRowFields() {
  static const core::FieldTable<PartyRow> t{
      core::Field("id", &PartyRow::ID).column("id"),
      core::Field("name", &PartyRow::Name).column("name"),
      core::Field("mobile", &PartyRow::Mobile).column("mobile"),
  };
  return t;
}

// A line of a standing purchase or purchase return, with its supplier.
struct BoughtLine {
  std::string ItemID, PartyID;
  bool OnRecord = false;       // the party is on record
  std::string PartyName;       // its name on record
  std::string TypedName;       // the name typed on the bill
  std::string Type, Date;
  double Base = 0;             // quantity in the base unit, free goods too
  int64_t Taxable = 0, Price = 0;
};

const core::FieldTable<BoughtLine>& boughtLineFields() {
  using B = BoughtLine;
  using core::Field;
  static const core::FieldTable<B> t{
      Field("itemId", &B::ItemID).column("l.item_id"),
      Field("partyId", &B::PartyID).column("COALESCE(s.party_id, '')"),
      Field("onRecord", &B::OnRecord).column("p.id IS NOT NULL"),
      Field("partyName", &B::PartyName).column("COALESCE(p.name, '')"),
      Field("typedName", &B::TypedName).column("s.party_name"),
      Field("type", &B::Type).column("s.vtype"),
      Field("date", &B::Date).column("s.bill_date"),
      Field("base", &B::Base).column("(l.qty + l.free) * l.per"),
      Field("taxable", &B::Taxable).column("l.taxable"),
      Field("price", &B::Price).column("l.price"),
  };
  return t;
}

// A barcode and the supplier of the purchase that brought it in.
struct CodeSupplier {
  std::string Code, PartyID;
  bool OnRecord = false;
  std::string TypedName;
};

const core::FieldTable<CodeSupplier>& codeSupplierFields() {
  using C = CodeSupplier;
  static const core::FieldTable<C> t{
      core::Field("code", &C::Code).column("b.code"),
      core::Field("partyId", &C::PartyID).column("COALESCE(s.party_id, '')"),
      core::Field("onRecord", &C::OnRecord).column("p.id IS NOT NULL"),
      core::Field("typedName", &C::TypedName).column("s.party_name"),
  };
  return t;
}

// An item's last sale date.
struct LastSale {
  std::string ItemID, Date;
};

const core::FieldTable<LastSale>& lastSaleFields() {
  static const core::FieldTable<LastSale> t{
      core::Field("itemId", &LastSale::ItemID).column("l.item_id"),
      core::Field("date", &LastSale::Date).column("max(s.bill_date)"),
  };
  return t;
}

// A line of a standing sale or sale return.
struct SoldLine {
  std::string Date, Type, ItemID, Code;
  double Base = 0;  // quantity in the base unit, free goods too
  int64_t Taxable = 0, Tax = 0;
  std::string Attrs;
};

const core::FieldTable<SoldLine>& soldLineFields() {
  using S = SoldLine;
  using core::Field;
  static const core::FieldTable<S> t{
      Field("date", &S::Date).column("s.bill_date"),
      Field("type", &S::Type).column("s.vtype"),
      Field("itemId", &S::ItemID).column("l.item_id"),
      Field("code", &S::Code).column("l.barcode"),
      Field("base", &S::Base).column("(l.qty + l.free) * l.per"),
      Field("taxable", &S::Taxable).column("l.taxable"),
      Field("tax", &S::Tax).column("l.tax"),
      Field("attrs", &S::Attrs).column("l.attrs"),
  };
  return t;
}

// What the bills of one payment mode took.
struct ModePaid {
  std::string Mode;
  int64_t Amount = 0;
};

const core::FieldTable<ModePaid>& modePaidFields() {
  static const core::FieldTable<ModePaid> t{
      core::Field("mode", &ModePaid::Mode).column("p.mode"),
      core::Field("amount", &ModePaid::Amount).column("exact_sum(p.amount)"),
  };
  return t;
}

struct DimAgg {
  DimValue v;
  std::unordered_set<std::string> items;
};

struct SupplierAgg {
  SupplierPerf p;
  std::unordered_set<std::string> items;
};

// A supplier key: "p:" and the party id for a party on record, else "n:"
// and the typed name folded; none without a name.
std::string supplierKey(bool onRecord, const std::string& partyID, const std::string& typed) {
  if (onRecord) return "p:" + partyID;
  const std::string name = core::ToLower(core::TrimSpace(typed));
  return name.empty() ? "" : "n:" + name;
}

std::string groupValue(const std::string& grp) {
  const std::size_t slash = grp.find('/');
  return core::TrimSpace(slash != std::string::npos && slash > 0 ? std::string_view(grp).substr(0, slash)
                                                                 : std::string_view(grp));
}

// A list of records of table t: null when empty.
template <class R, class T>
core::TableField<R> listOrNull(std::string name, std::vector<T> R::*m, const core::FieldTable<T>& t) {
  return core::FieldOf<R, std::vector<T>>(std::move(name), m, nullptr,
                                          [&t](core::Json& obj, std::string_view key, const std::vector<T>& list) {
                                            core::Json& out = core::detail::memberSlot(obj, key);
                                            if (list.empty()) {
                                              out = nullptr;
                                              return;
                                            }
                                            out = core::Json::array();
                                            for (const T& x : list) t.Write(x, out.emplace_back());
                                          });
}

const core::FieldTable<InsightTotals>& totalsFields() {
  using T = InsightTotals;
  static const core::FieldTable<T> t{
      core::Field("sales", &T::Sales).column("exact_sum(" + kTurnoverTotal + ")"),
      core::Field("returns", &T::Returns).column("exact_sum(CASE WHEN vtype = 'sale_return' THEN total ELSE 0 END)"),
      core::Field("bills", &T::Bills).column("COALESCE(sum(vtype = 'sale'), 0)"),
      core::Field("customers", &T::Customers)
          .column("count(DISTINCT CASE WHEN vtype = 'sale' AND COALESCE(party_id, '') <> '' THEN party_id END)"),
      core::Field("new", &T::New),
      core::Field("walkin", &T::Walkin)
          .column("exact_sum(CASE WHEN vtype = 'sale' AND COALESCE(party_id, '') = '' THEN total ELSE 0 END)"),
      core::Field("profit", &T::Profit),
      core::Field("taxable", &T::Taxable),
      core::Field("purchases", &T::Purchases),
  };
  return t;
}

const core::FieldTable<MonthSales>& monthFields() {
  static const core::FieldTable<MonthSales> t{
      core::Field("month", &MonthSales::Month).column("substr(bill_date, 1, 7)"),
      core::Field("sales", &MonthSales::Sales).column("exact_sum(" + kTurnoverTotal + ")"),
      core::Field("bills", &MonthSales::Bills).column("COALESCE(sum(vtype = 'sale'), 0)"),
  };
  return t;
}

const core::FieldTable<ItemPerf>& itemPerfFields() {
  using P = ItemPerf;
  static const core::FieldTable<P> t{
      core::Field("id", &P::ID),          core::Field("name", &P::Name),         core::Field("group", &P::Group),
      core::Field("unit", &P::Unit),      numberField("qty", &P::Qty),           core::Field("sales", &P::Sales),
      numberField("prevQty", &P::PrevQty), core::Field("prevSales", &P::PrevSales), core::Field("profit", &P::Profit),
      numberField("stock", &P::Stock),    core::Field("noCost", &P::NoCost).omitEmpty(),
  };
  return t;
}

const core::FieldTable<DeadItem>& deadFields() {
  using D = DeadItem;
  static const core::FieldTable<D> t{
      core::Field("id", &D::ID),       core::Field("name", &D::Name),         core::Field("group", &D::Group),
      core::Field("unit", &D::Unit),   numberField("stock", &D::Stock),       core::Field("value", &D::Value),
      core::Field("lastSale", &D::LastSale), core::Field("lastIn", &D::LastIn), core::Field("idle", &D::Idle),
      core::Field("supplier", &D::Supplier), core::Field("cover", &D::Cover).omitEmpty(),
  };
  return t;
}

const core::FieldTable<SupplierPerf>& supplierFields() {
  using S = SupplierPerf;
  static const core::FieldTable<S> t{
      core::Field("id", &S::ID),           core::Field("name", &S::Name),       core::Field("items", &S::Items),
      numberField("qty", &S::Qty),         core::Field("sales", &S::Sales),     core::Field("prevSales", &S::PrevSales),
      core::Field("profit", &S::Profit),   core::Field("bought", &S::Bought),   numberField("boughtQty", &S::BoughtQty),
      core::Field("stockValue", &S::StockValue), core::Field("deadValue", &S::DeadValue),
  };
  return t;
}

const core::FieldTable<Dim>& dimFields() {
  using V = DimValue;
  static const core::FieldTable<V> values{
      core::Field("value", &V::Value), numberField("qty", &V::Qty), core::Field("sales", &V::Sales),
      core::Field("prevSales", &V::PrevSales), core::Field("items", &V::Items),
  };
  static const core::FieldTable<Dim> t{core::Field("key", &Dim::Key), core::Field("values", &Dim::Values, values)};
  return t;
}

const core::FieldTable<CustomerPerf>& customerFields() {
  using C = CustomerPerf;
  static const core::FieldTable<C> t{
      core::Field("id", &C::ID).column("party_id"),
      core::Field("name", &C::Name).column("max(party_name)"),
      core::Field("mobile", &C::Mobile).column("max(party_mobile)"),
      core::Field("visits", &C::Visits).column("COALESCE(sum(vtype = 'sale'), 0)"),
      core::Field("spent", &C::Spent).column("exact_sum(" + kTurnoverTotal + ")"),
      core::Field("first", &C::First).column("min(bill_date)"),
      core::Field("last", &C::Last).column("COALESCE(max(CASE WHEN vtype = 'sale' THEN bill_date END), '')"),
      core::Field("away", &C::Away),
      core::Field("gap", &C::Gap),
      core::Field("nowSpent", &C::NowSpent)
          .column("exact_sum(CASE WHEN bill_date BETWEEN ?1 AND ?2 THEN "
                  "(" +
                  kTurnoverTotal + ") ELSE 0 END)"),
      core::Field("nowVisits", &C::NowVisits)
          .column("COALESCE(sum(vtype = 'sale' AND bill_date BETWEEN ?1 AND ?2), 0)"),
  };
  return t;
}

// The report as answered; the fixed day counts follow it.
const core::FieldTable<Insights>& insightsFields() {
  using I = Insights;
  using core::Field;
  static const core::FieldTable<I> t{
      Field("from", &I::From),
      Field("to", &I::To),
      Field("prevFrom", &I::PrevFrom),
      Field("prevTo", &I::PrevTo),
      Field("firstBill", &I::FirstBill),
      Field("now", &I::Now, totalsFields()),
      Field("prev", &I::Prev, totalsFields()),
      Field(
          "pay", &I::Pay, nullptr,
          [](const std::map<std::string, int64_t>& pay, core::Json& out) {
            out = core::Json::object();
            for (const auto& [mode, amount] : pay) out[mode] = amount;
          }),
      Field("months", &I::Months, monthFields()),
      Field("forecast", &I::Ahead, forecastFields()),
      listOrNull("top", &I::Top, itemPerfFields()),
      listOrNull("rising", &I::Rising, itemPerfFields()),
      listOrNull("falling", &I::Falling, itemPerfFields()),
      listOrNull("dead", &I::Dead, deadFields()),
      Field("deadCount", &I::DeadCount),
      Field("deadValue", &I::DeadValue),
      listOrNull("slow", &I::Slow, deadFields()),
      listOrNull("reorder", &I::Reorder, reorderFields()),
      listOrNull("suppliers", &I::Suppliers, supplierFields()),
      listOrNull("dims", &I::Dims, dimFields()),
      Field("attrs", &I::Attrs, nullptr, [](const core::Json& v, core::Json& out) { out = v; }),
      listOrNull("topBuyers", &I::TopBuyers, customerFields()),
      listOrNull("lost", &I::Lost, customerFields()),
      listOrNull("atRisk", &I::AtRisk, customerFields()),
      Field("lostCount", &I::LostCount),
      Field("lostYear", &I::LostYear),
      Field("lostSpent", &I::LostSpent),
      Field("stockValue", &I::StockValue),
      Field("items", &I::Items),
  };
  return t;
}

// The fixed day counts the report is reckoned by, written after it.
struct DayCounts {
  int Dead = kDeadDays, Lead = kLeadDays, Cover = kCoverDays, Lost = kLostDays;
};

const core::FieldTable<DayCounts>& dayCountFields() {
  static const core::FieldTable<DayCounts> t{
      core::Field("deadDays", &DayCounts::Dead),
      core::Field("leadDays", &DayCounts::Lead),
      core::Field("coverDays", &DayCounts::Cover),
      core::Field("lostDays", &DayCounts::Lost),
  };
  return t;
}

// ---- The steps of the business report, in the order it takes them.

bool inNow(const Insights& r, const std::string& d) { return d >= r.From && d <= r.To; }
bool inPrev(const Insights& r, const std::string& d) { return d >= r.PrevFrom && d <= r.PrevTo; }

// The items the report covers, by id, and the order they were read in.
struct ReportItems {
  std::unordered_map<std::string, InsItem> ByID;
  std::vector<std::string> Order;
};

// The active items of sector and every item on a bill line, with their stock
// now and their opening rows; counts the active ones.
ReportItems readReportItems(sqlite::Conn& q, const std::string& sector, Insights& r) {
  ReportItems items;
  sqlite::Stmt st = q.query("SELECT " + insItemFields().Columns() +
                                " FROM items i JOIN item_stock s ON s.item_id = i.id "
                                "LEFT JOIN (SELECT item_id, sum(qty) AS q, sum(qty * rate) AS v, max(date) AS d "
                                "FROM opening_stock GROUP BY item_id) o ON o.item_id = i.id "
                                "WHERE (i.sector = ? AND i.active) OR i.id IN (SELECT item_id FROM sale_lines)",
                            sector);
  while (st.next()) {
    InsItem it;
    insItemFields().ReadColumns(sqlite::StmtRow(st), it);
    it.stock = qty3(it.stock);
    if (it.active) ++r.Items;
    items.Order.push_back(it.id);
    items.ByID.emplace(it.id, std::move(it));
  }
  return items;
}

// Each party's name and mobile on record, by id.
using PartyBook = std::unordered_map<std::string, std::pair<std::string, std::string>>;

PartyBook readPartyBook(sqlite::Conn& q) {
  PartyBook parties;
  sqlite::Stmt st = q.query("SELECT " + partyRowFields().Columns() + " FROM parties");
  while (st.next()) {
    PartyRow p;
    partyRowFields().ReadColumns(sqlite::StmtRow(st), p);
    parties.emplace(std::move(p.ID), std::make_pair(std::move(p.Name), std::move(p.Mobile)));
  }
  return parties;
}

// The suppliers met, by supplier key, with the names they are shown by.
struct SupplierBook {
  std::map<std::string, std::string> Names;  // supplier key -> display name
  std::map<std::string, SupplierAgg> Sums;

  // The sums of key; a new one takes the name known for key now.
  SupplierAgg& at(const std::string& key) {
    auto [it, fresh] = Sums.try_emplace(key);
    if (fresh) {
      it->second.p.ID = key;
      auto nm = Names.find(key);
      if (nm != Names.end()) it->second.p.Name = nm->second;
    }
    return it->second;
  }

  std::string nameOf(const std::string& key) const {
    auto nm = Names.find(key);
    return nm == Names.end() ? std::string() : nm->second;
  }
};

// The standing purchases and purchase returns in bill order: the purchases
// of both periods, what each supplier sold the shop in the period, and of
// each item what came in, its last rate and who supplied it.
void readPurchases(sqlite::Conn& q, Insights& r, ReportItems& items, SupplierBook& suppliers) {
  sqlite::Stmt st = q.query(
      "SELECT " + boughtLineFields().Columns() +
      " FROM standing_vouchers s JOIN sale_lines l ON l.sale_id = s.id LEFT JOIN parties p ON p.id = s.party_id "
      "WHERE s.vtype IN ('purchase', 'purchase_return') ORDER BY s.bill_date, s.created_at");
  std::map<std::string, std::pair<double, int64_t>> bought;  // in the period, by supplier key
  BoughtLine line;
  while (st.next()) {
    boughtLineFields().ReadColumns(sqlite::StmtRow(st), line);
    const std::string key = supplierKey(line.OnRecord, line.PartyID, line.TypedName);
    if (!key.empty()) suppliers.Names[key] = line.OnRecord ? line.PartyName : core::TrimSpace(line.TypedName);
    const int sign = line.Type == "purchase_return" ? -1 : 1;
    const std::string& date = line.Date;
    const double base = line.Base;
    const int64_t taxable = line.Taxable;
    if (inNow(r, date)) {
      r.Now.Purchases += sign * taxable;  // every purchase, with a supplier or without
      if (!key.empty()) {
        bought[key].first += sign * base;
        bought[key].second += sign * taxable;
      }
    }
    if (inPrev(r, date)) r.Prev.Purchases += sign * taxable;
    if (sign < 0) continue;
    auto found = items.ByID.find(line.ItemID);
    if (found == items.ByID.end()) continue;
    InsItem& it = found->second;
    it.boughtQty += base;
    it.boughtValue += taxable;
    if (date > it.lastIn) it.lastIn = date;
    it.lastRate = line.Price;
    if (!key.empty()) {
      it.lastSupplier = key;
      it.from[key] += base;
    }
  }
  for (const auto& [key, b] : bought) {
    SupplierAgg& s = suppliers.at(key);
    s.p.BoughtQty = qty3(b.first);
    s.p.Bought = b.second;
  }
}

// Each item's cost (what came in and its opening, value over quantity) and
// its main supplier: the one it came from most, else the last.
void settleCostsAndSuppliers(ReportItems& items) {
  for (auto& [id, it] : items.ByID) {
    const double qn = qty3(it.boughtQty + it.openQty);
    if (qn > 0)
      it.cost = std::llround(static_cast<double>(it.boughtValue + std::llround(it.openValue)) / qn);
    double best = 0;
    for (const auto& [key, qk] : it.from)  // keys in text order: ties keep the smaller
      if (qk > best) {
        best = qk;
        it.supplier = key;
      }
    if (it.supplier.empty()) it.supplier = it.lastSupplier;
  }
}

// The supplier key of each barcode, from the purchase that brought it in.
using CodeSuppliers = std::unordered_map<std::string, std::string>;

CodeSuppliers readCodeSuppliers(sqlite::Conn& q) {
  CodeSuppliers codeSupplier;
  sqlite::Stmt st = q.query("SELECT " + codeSupplierFields().Columns() +
                            " FROM item_barcodes b "
                            "JOIN sales s ON s.id = b.sale_id LEFT JOIN parties p ON p.id = s.party_id "
                            "WHERE b.sale_id <> '' AND substr(s.vtype, 1, 8) = 'purchase' ORDER BY b.id");
  while (st.next()) {
    CodeSupplier c;
    codeSupplierFields().ReadColumns(sqlite::StmtRow(st), c);
    std::string key = supplierKey(c.OnRecord, c.PartyID, c.TypedName);
    if (!key.empty()) codeSupplier[c.Code] = std::move(key);
  }
  return codeSupplier;
}

void readLastSales(sqlite::Conn& q, ReportItems& items) {
  sqlite::Stmt st = q.query("SELECT " + lastSaleFields().Columns() +
                            " FROM standing_vouchers s JOIN sale_lines l ON l.sale_id = s.id "
                            "WHERE s.vtype = 'sale' GROUP BY l.item_id");
  while (st.next()) {
    LastSale last;
    lastSaleFields().ReadColumns(sqlite::StmtRow(st), last);
    auto it = items.ByID.find(last.ItemID);
    if (it != items.ByID.end()) it->second.lastSale = std::move(last.Date);
  }
}

// The sums of each dimension's values: dimension key -> folded value -> sums.
using DimSums = std::map<std::string, std::map<std::string, DimAgg>>;

// What one sold line of an item adds in the period it falls in.
struct LineShare {
  bool Now = false;  // in the period, else in the period before
  double Qty = 0;
  int64_t Amount = 0, Profit = 0;
};

// The days that count an item's recent sales.
struct RecentDays {
  std::string Today, D30, D90;
};

// Counts a sold line in its item, its recent quantities and the report's
// profit; answers its share, none when it falls in neither period.
std::optional<LineShare> countInItem(const SoldLine& line, const RecentDays& days, InsItem& it, Insights& r) {
  const std::string& date = line.Date;
  const int sign = line.Type == "sale_return" ? -1 : 1;
  const double base = line.Base;
  const double qty = sign * base;
  const int64_t taxable = line.Taxable;
  const int64_t amount = sign * (taxable + line.Tax);
  int64_t profit = 0, taxablePart = 0;
  if (!(it.cost <= 0 && it.stockable)) {
    profit = sign * (taxable - std::llround(static_cast<double>(it.cost) * base));
    taxablePart = sign * taxable;
  }
  if (date >= days.D90 && date <= days.Today) {
    it.q90 = qty3(it.q90 + qty);
    if (date >= days.D30) it.q30 = qty3(it.q30 + qty);
  }
  const bool now = inNow(r, date), prev = inPrev(r, date);
  if (now) {
    it.now.Qty = qty3(it.now.Qty + qty);
    it.now.Sales += amount;
    it.now.Profit += profit;
    r.Now.Profit += profit;
    r.Now.Taxable += taxablePart;
  } else if (prev) {
    it.prev.Qty = qty3(it.prev.Qty + qty);
    it.prev.Sales += amount;
    r.Prev.Profit += profit;
    r.Prev.Taxable += taxablePart;
  } else {
    return std::nullopt;
  }
  return LineShare{now, qty, amount, profit};
}

// Adds a line of item itemID to the value raw (trimmed) of dimension key.
void addToDim(DimSums& dims, const std::string& key, const std::string& raw, const LineShare& s,
              const std::string& itemID) {
  const std::string value = core::TrimSpace(raw);
  if (value.empty()) return;
  auto [at, fresh] = dims[key].try_emplace(core::ToLower(value));
  DimAgg& d = at->second;
  if (fresh) d.v.Value = value;
  if (s.Now) {
    d.v.Qty = qty3(d.v.Qty + s.Qty);
    d.v.Sales += s.Amount;
    if (s.Amount != 0) d.items.insert(itemID);
  } else {
    d.v.PrevSales += s.Amount;
  }
}

// Adds a line to the values of its attributes, each a dimension of its own.
void addToAttrDims(DimSums& dims, std::string_view attrs, const LineShare& s, const std::string& itemID) {
  if (attrs.empty() || attrs == "{}") return;
  try {
    const core::Json a = core::ParseFirstJson(attrs);
    if (a.is_object())
      for (const auto& [k, v] : a.items())
        if (v.is_string()) addToDim(dims, k, v.get<std::string>(), s, itemID);
  } catch (const std::exception&) {
    // Attributes that are not a JSON object add no values.
  }
}

void addToSupplier(SupplierAgg& s, const LineShare& share, const std::string& itemID) {
  if (share.Now) {
    s.p.Qty = qty3(s.p.Qty + share.Qty);
    s.p.Sales += share.Amount;
    s.p.Profit += share.Profit;
    s.items.insert(itemID);
  } else {
    s.p.PrevSales += share.Amount;
  }
}

// The standing sales and sale returns of both periods and of the last 90
// days: each line counts in its item, the report's profit, the values of its
// group and attributes, and its supplier (the barcode's, else the item's
// main one). Answers the dimensions' sums.
DimSums readSoldLines(sqlite::Conn& q, const std::string& today, const CodeSuppliers& codeSupplier, ReportItems& items,
                      SupplierBook& suppliers, Insights& r) {
  const RecentDays days{today, AddDaysISO(today, -29), AddDaysISO(today, -89)};
  DimSums dims;
  sqlite::Stmt st =
      q.query("SELECT " + soldLineFields().Columns() +
                  " FROM turnover_vouchers s JOIN sale_lines l ON l.sale_id = s.id WHERE s.bill_date BETWEEN ? AND ?",
              std::min(r.PrevFrom, days.D90), std::max(r.To, today));
  SoldLine line;
  while (st.next()) {
    soldLineFields().ReadColumns(sqlite::StmtRow(st), line);
    auto found = items.ByID.find(line.ItemID);
    if (found == items.ByID.end()) continue;
    InsItem& it = found->second;
    const std::optional<LineShare> share = countInItem(line, days, it, r);
    if (!share) continue;
    addToDim(dims, "group", groupValue(it.grp), *share, it.id);
    addToAttrDims(dims, line.Attrs, *share, it.id);
    auto code = codeSupplier.find(line.Code);
    const std::string key = code != codeSupplier.end() ? code->second : it.supplier;
    if (!key.empty()) addToSupplier(suppliers.at(key), *share, it.id);
  }
  return dims;
}

// The sales, returns, bills, customers and walk-in sales from a to b.
void readPeriodTotals(sqlite::Conn& q, InsightTotals& t, const std::string& a, const std::string& b) {
  sqlite::Stmt st =
      q.query("SELECT " + totalsFields().Columns() + " FROM turnover_vouchers WHERE bill_date BETWEEN ? AND ?", a, b);
  if (!st.next()) return;
  totalsFields().ReadColumns(sqlite::StmtRow(st), t);
}

// What the period's sales took by each payment mode.
void readPayments(sqlite::Conn& q, Insights& r) {
  sqlite::Stmt st = q.query("SELECT " + modePaidFields().Columns() +
                                " FROM sale_payments p JOIN standing_vouchers s ON s.id = p.sale_id "
                                "WHERE s.vtype = 'sale' AND s.bill_date BETWEEN ? AND ? GROUP BY p.mode",
                            r.From, r.To);
  while (st.next()) {
    ModePaid paid;
    modePaidFields().ReadColumns(sqlite::StmtRow(st), paid);
    r.Pay[paid.Mode] = paid.Amount;
  }
}

// The date of the first standing sale, "" before any.
std::string firstSaleDate(sqlite::Conn& q) {
  return q.oneText("SELECT COALESCE(min(bill_date), '') FROM standing_vouchers WHERE vtype = 'sale'").value_or("");
}

// The sales and bills of each of the twelve months up to today's.
void readLastTwelveMonths(sqlite::Conn& q, const std::string& today, Insights& r) {
  int y = std::stoi(today.substr(0, 4)), m = std::stoi(today.substr(5, 2)) - 11;
  while (m < 1) {
    m += 12;
    --y;
  }
  std::map<std::string, std::size_t> at;
  for (int i = 0; i < 12; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", y % 10000, m % 100);
    at[buf] = r.Months.size();
    r.Months.push_back({buf, 0, 0});
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  sqlite::Stmt st = q.query(
      "SELECT " + monthFields().Columns() + " FROM turnover_vouchers WHERE bill_date >= ? AND bill_date < ? GROUP BY 1",
      r.Months.front().Month + "-01", AddDaysISO(r.Months.back().Month + "-28", 7).substr(0, 7) + "-01");
  while (st.next()) {
    MonthSales month;
    monthFields().ReadColumns(sqlite::StmtRow(st), month);
    auto it = at.find(month.Month);
    if (it == at.end()) continue;
    r.Months[it->second] = std::move(month);
  }
}

// Every customer with a sale, with the name and mobile on record, days away
// and the gap between visits; counts the new customers of each period.
std::vector<CustomerPerf> readCustomers(sqlite::Conn& q, const std::string& today, const PartyBook& parties,
                                        Insights& r) {
  std::vector<CustomerPerf> customers;
  sqlite::Stmt st = q.query("SELECT " + customerFields().Columns() +
                                " FROM turnover_vouchers WHERE COALESCE(party_id, '') <> '' "
                                "GROUP BY party_id",
                            r.From, r.To);
  while (st.next()) {
    CustomerPerf c;
    customerFields().ReadColumns(sqlite::StmtRow(st), c);
    if (c.Visits == 0) continue;
    auto p = parties.find(c.ID);
    if (p != parties.end()) {
      c.Name = p->second.first;
      if (!p->second.second.empty()) c.Mobile = p->second.second;
    }
    c.Away = DaysBetween(c.Last, today);
    if (c.Visits > 1) c.Gap = DaysBetween(c.First, c.Last) / (c.Visits - 1);
    if (inNow(r, c.First)) ++r.Now.New;
    if (inPrev(r, c.First)) ++r.Prev.New;
    customers.push_back(std::move(c));
  }
  return customers;
}

// The lost customers and those at risk, by what they spent in all, and the
// top buyers of the period.
void rankCustomers(std::vector<CustomerPerf> customers, Insights& r) {
  std::stable_sort(customers.begin(), customers.end(),
                   [](const CustomerPerf& a, const CustomerPerf& b) { return a.Spent > b.Spent; });
  for (const CustomerPerf& c : customers) {
    if (c.Away >= kLostDays) {
      ++r.LostCount;
      r.LostSpent += c.Spent;
      if (c.Away >= 365) ++r.LostYear;
      if (r.Lost.size() < 300) r.Lost.push_back(c);
    } else if (c.Visits >= 3 && c.Gap > 0 && c.Away > 30 && c.Away > 2 * c.Gap) {
      if (r.AtRisk.size() < 100) r.AtRisk.push_back(c);
    }
  }
  std::stable_sort(customers.begin(), customers.end(),
                   [](const CustomerPerf& a, const CustomerPerf& b) { return a.NowSpent > b.NowSpent; });
  for (const CustomerPerf& c : customers) {
    if (c.NowSpent < 1 || r.TopBuyers.size() >= 20) break;
    r.TopBuyers.push_back(c);
  }
}

// An item's sales of both periods and its stock.
ItemPerf perfOf(const InsItem& it) {
  ItemPerf p = it.now;
  p.ID = it.id;
  p.Name = it.name;
  p.Group = it.grp;
  p.Unit = it.unit;
  p.PrevQty = it.prev.Qty;
  p.PrevSales = it.prev.Sales;
  p.Stock = it.stock;
  p.NoCost = it.cost <= 0 && it.stockable;
  return p;
}

// Where an active item's stock stands: out of stock and selling, or running
// out soon (to reorder), idle long (dead) or lasting long (slow); its value
// counts in its main supplier's stock.
void judgeStock(const InsItem& it, const std::string& today, SupplierBook& suppliers, Insights& r) {
  const ReorderInput in{it.id, it.name, it.unit, it.q30, it.q90, it.stock, it.lastRate, it.cost};
  if (!it.stockable || it.stock <= 0) {
    if (it.stockable && it.stock <= 0 && it.q90 >= 2)
      r.Reorder.push_back(ReorderOf(in, suppliers.nameOf(it.lastSupplier)));
    return;
  }
  std::string moved = std::max({it.lastSale, it.lastIn, it.opened});
  if (moved.empty()) moved = it.created;
  const int idle = DaysBetween(moved, today);
  const int64_t value = std::llround(static_cast<double>(it.cost) * it.stock);
  if (!it.supplier.empty()) suppliers.at(it.supplier).p.StockValue += value;
  DeadItem d{
      it.id, it.name, it.grp, it.unit, it.stock, value, it.lastSale, it.lastIn, idle, suppliers.nameOf(it.supplier), 0};
  if (idle >= kDeadDays && it.q90 <= 0) {
    ++r.DeadCount;
    r.DeadValue += value;
    if (!it.supplier.empty()) suppliers.at(it.supplier).p.DeadValue += value;
    r.Dead.push_back(std::move(d));
  } else if (it.q90 >= 2) {
    ReorderItem ro = ReorderOf(in, suppliers.nameOf(it.lastSupplier));
    if (ro.Cover < 15) {
      r.Reorder.push_back(ro);
    } else if (ro.Cover > 180 && idle >= 30) {
      d.Cover = ro.Cover;
      r.Slow.push_back(std::move(d));
    }
  }
}

// The stock value and where each active item's stock stands; answers the
// performance of the items sold in either period, in item order.
std::vector<ItemPerf> weighItems(const ReportItems& items, const std::string& today, SupplierBook& suppliers,
                                 Insights& r) {
  std::vector<ItemPerf> perf;
  for (const std::string& id : items.Order) {
    const InsItem& it = items.ByID.at(id);
    if (it.active && it.stockable && it.stock > 0) r.StockValue += std::llround(it.stock * static_cast<double>(it.cost));
    ItemPerf p = perfOf(it);
    if (p.Sales != 0 || p.PrevSales != 0) perf.push_back(std::move(p));
    if (it.active) judgeStock(it, today, suppliers, r);
  }
  return perf;
}

// The dead and slow items by value and the reorder list by cover, each cut
// to its length.
void orderStockLists(Insights& r) {
  auto byValue = [](const DeadItem& a, const DeadItem& b) { return a.Value > b.Value; };
  std::stable_sort(r.Dead.begin(), r.Dead.end(), byValue);
  if (r.Dead.size() > 300) r.Dead.resize(300);
  std::stable_sort(r.Slow.begin(), r.Slow.end(), byValue);
  if (r.Slow.size() > 100) r.Slow.resize(100);
  std::stable_sort(r.Reorder.begin(), r.Reorder.end(), [](const ReorderItem& a, const ReorderItem& b) {
    return a.Cover != b.Cover ? a.Cover < b.Cover : a.PerDay > b.PerDay;
  });
  if (r.Reorder.size() > 200) r.Reorder.resize(200);
}

// The top sellers of the period, and the items whose sales rose or fell most
// against the period before.
void listTopMovers(std::vector<ItemPerf> perf, Insights& r) {
  std::vector<ItemPerf> bySales = perf;
  std::stable_sort(bySales.begin(), bySales.end(), [](const ItemPerf& a, const ItemPerf& b) {
    return a.Sales != b.Sales ? a.Sales > b.Sales : a.Name < b.Name;
  });
  for (const ItemPerf& p : bySales) {
    if (p.Sales < 1 || r.Top.size() >= 30) break;
    r.Top.push_back(p);
  }
  std::stable_sort(perf.begin(), perf.end(),
                   [](const ItemPerf& a, const ItemPerf& b) { return a.Sales - a.PrevSales > b.Sales - b.PrevSales; });
  for (const ItemPerf& p : perf) {
    if (p.Sales - p.PrevSales < 1 || r.Rising.size() >= 15) break;
    if (p.PrevSales > 0) r.Rising.push_back(p);
  }
  for (auto p = perf.rbegin(); p != perf.rend() && r.Falling.size() < 15; ++p) {
    if (p->Sales - p->PrevSales >= 0) break;
    r.Falling.push_back(*p);
  }
}

// The suppliers with sales, purchases or stock, by sales.
void listSuppliers(SupplierBook& suppliers, Insights& r) {
  for (auto& [key, s] : suppliers.Sums) {
    s.p.Items = static_cast<int>(s.items.size());
    if (s.p.Sales == 0 && s.p.PrevSales == 0 && s.p.Bought == 0 && s.p.StockValue == 0) continue;
    r.Suppliers.push_back(s.p);
  }
  std::stable_sort(r.Suppliers.begin(), r.Suppliers.end(), [](const SupplierPerf& a, const SupplierPerf& b) {
    return a.Sales != b.Sales ? a.Sales > b.Sales : a.Name < b.Name;
  });
}

// The dimensions with two values or more, each value by sales, the group
// first.
void listDims(DimSums& dims, Insights& r) {
  for (auto& [key, values] : dims) {
    if (values.size() < 2) continue;
    Dim d{key, {}};
    for (auto& [folded, agg] : values) {
      agg.v.Items = static_cast<int>(agg.items.size());
      d.Values.push_back(agg.v);
    }
    std::stable_sort(d.Values.begin(), d.Values.end(),
                     [](const DimValue& a, const DimValue& b) { return a.Sales > b.Sales; });
    if (d.Values.size() > 40) d.Values.resize(40);
    r.Dims.push_back(std::move(d));
  }
  std::stable_partition(r.Dims.begin(), r.Dims.end(), [](const Dim& d) { return d.Key == "group"; });
}

}  // namespace

Insights BusinessInsights(sqlite::Conn& q, const std::string& sector, const std::string& from, const std::string& to,
                          const std::string& today) {
  const int n = DaysBetween(from, to);
  if (n < 0) throw core::InvalidError("The start date must be before the end date.");
  Insights r;
  r.From = from;
  r.To = to;
  r.PrevTo = AddDaysISO(from, -1);
  r.PrevFrom = AddDaysISO(r.PrevTo, -n);

  // Each step reads what the steps before it settled: the sales need each
  // item's cost and main supplier, the items' lists the sales.
  ReportItems items = readReportItems(q, sector, r);
  const PartyBook parties = readPartyBook(q);
  SupplierBook suppliers;
  readPurchases(q, r, items, suppliers);
  settleCostsAndSuppliers(items);
  const CodeSuppliers codeSupplier = readCodeSuppliers(q);
  readLastSales(q, items);
  DimSums dims = readSoldLines(q, today, codeSupplier, items, suppliers, r);
  readPeriodTotals(q, r.Now, r.From, r.To);
  readPeriodTotals(q, r.Prev, r.PrevFrom, r.PrevTo);
  readPayments(q, r);
  r.FirstBill = firstSaleDate(q);
  readLastTwelveMonths(q, today, r);
  r.Ahead = ForecastOf(q, today, r.FirstBill);
  rankCustomers(readCustomers(q, today, parties, r), r);
  std::vector<ItemPerf> perf = weighItems(items, today, suppliers, r);
  orderStockLists(r);
  listTopMovers(std::move(perf), r);
  listSuppliers(suppliers, r);
  r.Attrs = items::AttrDefsJson(items::ItemAttrs(q));
  listDims(dims, r);
  return r;
}

core::Json InsightsJson(const Insights& r) {
  core::Json o;
  insightsFields().Write(r, o);
  dayCountFields().Write(DayCounts{}, o);
  return o;
}

}  // namespace zlm::profit
