// The restaurant's routes. Each handler first checks that the open company
// is a restaurant (else 404), then reads its body, runs one restaurant
// operation (a change in one write transaction) and answers. Changes of an
// order answer {"order", "kot"}: the order read again, and the id of the
// ticket the change made for the browser to print ("" when none).
#include <charconv>

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/config.h"
#include "api/restaurant/dine_gate.h"
#include "api/restaurant/handlers_restaurant.h"
#include "api/print/print.h"
#include "api/server.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utf8.h"
#include "masks/masks.h"
#include "print/kot.h"
#include "restaurant/restaurant.h"
#include "users/users.h"

namespace zlm::api {

bool dineTaker(const users::Perms& p, const RuleRequest&) { return p.Can("sale") || p.job == "waiter"; }
bool dineCook(const users::Perms& p, const RuleRequest&) {
  return p.Can("sale") || p.job == "waiter" || p.job == "kitchen";
}
bool dishOffRight(const users::Perms& p, const RuleRequest&) {
  return p.Can("sale") || p.editItems || p.job == "kitchen";
}

namespace {

using core::Json;
using sqlite::Conn;

const std::string kKotUnreadable = "The KOT could not be read. Please print again.";
constexpr std::size_t kKotBodyLimit = 16u << 20;

std::string userName(const Request& r) {
  UserRef u = userOf(r);
  return u ? u->name : "";
}

void orderReply(Server& s, ResponseWriter& w, const std::string& orderID, const restaurant::DineTax& tax,
                const std::string& kot) {
  restaurant::DineOrder o = s.read([&](Conn& q) { return restaurant::ReadDineOrder(q, orderID, tax); });
  WriteJson(w, 200, Json{{"order", restaurant::OrderJson(o)}, {"kot", kot}});
}

template <class T>
struct One {
  std::string key;
  T value{};
  void read(const JsonIn& in) { in.get(key, value); }
};

template <class T>
T readOne(Request& r, std::string key) {
  One<T> body{std::move(key)};
  ReadJson(r, body);
  return body.value;
}

print::KotDoc kotDoc(Server& s, Request& r, const std::string& lang) {
  DineShop shop = dineShop(s);
  std::string id = r.pathValue("id");
  auto [k, o] = s.read([&](Conn& q) { return restaurant::ReadKot(q, id, shop.tax); });
  restaurant::Kitchens kitchens = s.read([&](Conn& q) { return restaurant::ReadKitchens(q); });
  std::string station = r.queryValue("station");
  std::string language = lang == "hi" || lang == "ar" ? lang : "en";

  print::KotDoc d;
  d.Shop = shop.company.PrintName.empty() ? shop.company.Name : shop.company.PrintName;
  d.No = k.No;
  d.Cancel = k.Kind == "cancel";
  bool first = !o.Kots->empty() && o.Kots->front().ID == k.ID;
  d.Running = k.Kind == "new" && !first;
  if (!station.empty() && kitchens.Stations.size() > 1) {
    d.Station = print::KotLabel(language, "main");
    for (const auto& st : kitchens.Stations)
      if (st.ID == station && !st.Name.empty()) d.Station = st.Name;
  }
  if (o.Channel == "dine")
    d.Where = print::KotLabel(language, "table") + " " + (k.Table.empty() ? o.Table : k.Table);
  else
    d.Where = print::KotLabel(language, o.Channel) + " #" + std::to_string(o.No);
  d.At = print::KotTime(k.CreatedAt);
  d.By = o.Header.Waiter.empty() ? k.CreatedBy : o.Header.Waiter;
  d.Guests = k.Kind == "new" ? o.Header.Guests : 0;
  d.Reason = k.Reason;
  if (k.Kind == "new" && first) d.Note = o.Header.Note;
  for (const auto& l : k.Lines)
    if (station.empty() || l.Station == station) d.Lines.push_back({std::llabs(l.Qty), l.Name, l.Note});
  if (d.Lines.empty()) throw core::NotFoundError();
  return d;
}

}  // namespace

// The gate of every restaurant route: the shop's profile when it is a
// restaurant, else the not-found error.
DineShop dineShop(Server& s, Conn& q) {
  CompanyView v = readCompanyView(s, q);
  if (!v.mask || v.mask->Sector != "restaurant") throw core::NotFoundError();
  DineShop d;
  d.company = std::move(v.company);
  d.mask = v.mask;
  d.sector = v.mask->Sector;
  const company::Company& c = d.company;
  std::string taxSystem = c.Composition() ? "gst_comp" : c.TaxSystem;
  d.tax.NoTax = taxSystem == "none" || taxSystem == "gst_comp";
  d.tax.Inclusive = c.PriceMode == "inclusive";
  d.tax.RoundTo = c.RoundTo;
  return d;
}

DineShop dineShop(Server& s) {
  return s.read([&](Conn& q) { return dineShop(s, q); });
}

void dineFloor(Server& s, Request&, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  // Five phones polling the floor take no turn on the writer once the
  // first tables exist; the seeding itself checks again in its transaction.
  if (!s.read([](Conn& q) { return restaurant::DineTablesStarted(q); }))
    s.write([&](sqlite::WriteTx& tx) { restaurant::EnsureDineTables(tx); });
  restaurant::Floor f = s.read([&](Conn& q) { return restaurant::DineFloor(q, shop.tax); });
  WriteJson(w, 200, restaurant::FloorJson(f));
}

void dineMenu(Server& s, Request&, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  auto menu = s.read([&](Conn& q) { return restaurant::DineMenu(q, shop.sector); });
  WriteJson(w, 200, restaurant::MenuJson(menu));
}

void saveDineTables(Server& s, Request& r, ResponseWriter& w) {
  dineShop(s);
  Json body = ReadJsonValue(r);
  if (!body.is_array()) JsonIn::fail();
  std::vector<restaurant::DineTable> list(body.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!body[i].is_object()) JsonIn::fail();
    list[i].read(JsonIn(body[i]));
  }
  s.write([&](sqlite::WriteTx& tx) { restaurant::SaveDineTables(tx, list); });
  auto tables = s.read([&](Conn& q) { return restaurant::DineTables(q); });
  Json out = Json::array();
  for (const auto& t : tables) out.push_back(restaurant::TableJson(t));
  WriteJson(w, 200, out);
}

void sendKOT(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  restaurant::KotInput in;
  ReadJson(r, in);
  in.UserName = userName(r);
  std::string orderID = s.write([&](sqlite::WriteTx& tx) { return restaurant::SendKOT(tx, in); });
  orderReply(s, w, orderID, shop.tax, in.ID);
}

void dineOrder(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  std::string id = r.pathValue("id");
  auto o = s.read([&](Conn& q) { return restaurant::ReadDineOrder(q, id, shop.tax); });
  WriteJson(w, 200, restaurant::OrderJson(o));
}

void updateDineOrder(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  restaurant::DineHeader h;
  ReadJson(r, h);
  std::string id = r.pathValue("id");
  s.write([&](sqlite::WriteTx& tx) { restaurant::UpdateDineHeader(tx, id, h); });
  orderReply(s, w, id, shop.tax, "");
}

void cancelDishes(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  restaurant::CancelDishesInput in;
  ReadJson(r, in);
  std::string id = r.pathValue("id");
  in.UserName = userName(r);
  s.write([&](sqlite::WriteTx& tx) { restaurant::CancelDishes(tx, id, in); });
  orderReply(s, w, id, shop.tax, core::TrimSpace(in.ID));
}

void cancelDineOrder(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  std::string reason = readOne<std::string>(r, "reason");
  std::string id = r.pathValue("id");
  std::string user = userName(r);
  std::string kot = s.write([&](sqlite::WriteTx& tx) { return restaurant::CancelDineOrder(tx, id, reason, user); });
  orderReply(s, w, id, shop.tax, kot);
}

void shiftDineOrder(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  std::string table = readOne<std::string>(r, "tableId");
  std::string id = r.pathValue("id");
  std::string user = userName(r);
  s.write([&](sqlite::WriteTx& tx) { restaurant::ShiftDineOrder(tx, id, table, user); });
  orderReply(s, w, id, shop.tax, "");
}

void mergeDineOrders(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  std::string from = readOne<std::string>(r, "fromId");
  std::string id = r.pathValue("id");
  std::string user = userName(r);
  s.write([&](sqlite::WriteTx& tx) { restaurant::MergeDineOrders(tx, id, from, user); });
  orderReply(s, w, id, shop.tax, "");
}

void dineBilling(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  bool on = readOne<bool>(r, "on");
  std::string id = r.pathValue("id");
  std::string user = userName(r);
  s.write([&](sqlite::WriteTx& tx) { restaurant::SetDineBilling(tx, id, on, user); });
  orderReply(s, w, id, shop.tax, "");
}

void kotHTML(Server& s, Request& r, ResponseWriter& w) {
  std::string lang = r.queryValue("lang");
  print::KotDoc d = kotDoc(s, r, lang);
  std::string dots = r.queryValue("dots");
  int n = 0;
  auto [end, ec] = std::from_chars(dots.data(), dots.data() + dots.size(), n);
  if (ec != std::errc() || end != dots.data() + dots.size()) n = 0;
  std::string html = print::RenderKOT(n, lang, d);
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  w.header().set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  w.writeHeader(200);
  w.write(html);
}

void printKOT(Server& s, Request& r, ResponseWriter& w) {
  struct JobBody {
    std::string key, printer;
    std::vector<std::string> pages;
    void read(const JsonIn& in) {
      in.get("key", key);
      in.get("printer", printer);
      in.get("pages", pages);
    }
  } in;
  std::string doc = "KOT " + r.pathValue("id");
  logRefusedPrint(
      [&] {
        try {
          ReadJson(r, in, kKotBodyLimit);
        } catch (const core::InvalidError&) {
          throw core::InvalidError(kKotUnreadable);
        }
        print::KotDoc d = kotDoc(s, r, "");
        doc = "KOT-" + std::to_string(d.No);
        decodePages(in.pages, kKotUnreadable);
      },
      doc, "thermal");
  print::Job job{in.key, doc, "thermal", false, in.printer, std::move(in.pages)};
  std::string id = r.pathValue("id");
  std::string station = r.queryValue("station");
  writePrinted(
      w,
      [&] {
        print::Result res = s.printService().Print([&r] { return r.ctx.done(); }, job);
        // The paper is out: a failure to note it must not make the kitchen
        // print the ticket again.
        try {
          s.write([&](sqlite::WriteTx& tx) { restaurant::MarkKotPrinted(tx, id, station); });
        } catch (const std::exception& e) {
          core::Logf("mark %s printed: %s", doc, e.what());
        }
        s.hub().publish("dine");
        return res;
      },
      job.doc, job.layout);
}

void kotPrinted(Server& s, Request& r, ResponseWriter& w) {
  dineShop(s);
  std::string id = r.pathValue("id");
  std::string station = r.queryValue("station");
  s.write([&](sqlite::WriteTx& tx) { restaurant::MarkKotPrinted(tx, id, station); });
  WriteJson(w, 200, Json{{"ok", true}});
}

void saveKitchens(Server& s, Request& r, ResponseWriter& w) {
  dineShop(s);
  restaurant::Kitchens in;
  ReadJson(r, in);
  auto k = s.write([&](sqlite::WriteTx& tx) { return restaurant::SaveKitchens(tx, in.Stations, in.Groups); });
  WriteJson(w, 200, restaurant::KitchensJson(k));
}

void kitchen(Server& s, Request&, ResponseWriter& w) {
  dineShop(s);
  s.write([&](sqlite::WriteTx& tx) { restaurant::NoteKitchenDisplay(tx); });
  auto k = s.read([&](Conn& q) { return restaurant::KitchenTickets(q); });
  WriteJson(w, 200, restaurant::KitchenJson(k));
}

void bumpKitchen(Server& s, Request& r, ResponseWriter& w) {
  dineShop(s);
  restaurant::BumpInput in;
  ReadJson(r, in);
  s.write([&](sqlite::WriteTx& tx) { restaurant::BumpKitchen(tx, in); });
  WriteJson(w, 200, Json{{"ok", true}});
}

void serveDishes(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  std::string id = r.pathValue("id");
  s.write([&](sqlite::WriteTx& tx) { restaurant::ServeDishes(tx, id); });
  orderReply(s, w, id, shop.tax, "");
}

void dishOff(Server& s, Request& r, ResponseWriter& w) {
  dineShop(s);
  bool off = readOne<bool>(r, "off");
  std::string id = r.pathValue("id");
  s.write([&](sqlite::WriteTx& tx) { restaurant::SetDishOff(tx, id, off); });
  WriteJson(w, 200, Json{{"off", off}});
}

}  // namespace zlm::api
