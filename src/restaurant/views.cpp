// What the restaurant's screens read (the floor, one order, one ticket, the
// menu) and the table list with its seeding.
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"
#include "restaurant/restaurant.h"
#include "restaurant/restaurant_int.h"

namespace zlm::restaurant {

using core::InvalidError;
using core::Json;

namespace {

constexpr const char* kOrderColumns =
    "SELECT o.id, o.day, o.no, o.channel, COALESCE(o.table_id, ''), COALESCE(t.name, ''), o.status, "
    "o.merged_into, o.guests, o.waiter, o.party_name, o.party_mobile, o.address, o.note, o.source, o.sale_id, "
    "o.reason, o.opened_at, o.opened_by, o.closed_at, "
    "COALESCE((SELECT MAX(k.created_at) FROM kots k WHERE k.order_id = o.id), ''), "
    "(SELECT COUNT(*) FROM kots k WHERE k.order_id = o.id AND k.printed_at = ''), "
    "COALESCE((SELECT SUM(l.qty - l.voided) FROM kots k JOIN kot_lines l ON l.kot_id = k.id "
    "WHERE k.order_id = o.id AND l.state = 'ready'), 0) "
    "FROM dine_orders o LEFT JOIN dine_tables t ON t.id = o.table_id ";

DineOrder scanOrder(const sqlite::Stmt& st) {
  DineOrder o;
  o.ID = st.text(0);
  o.Day = st.text(1);
  o.No = st.int64(2);
  o.Channel = st.text(3);
  o.TableID = st.text(4);
  o.Table = st.text(5);
  o.Status = st.text(6);
  o.MergedInto = st.text(7);
  o.Header.Guests = static_cast<int>(st.int64(8));
  o.Header.Waiter = st.text(9);
  o.Header.PartyName = st.text(10);
  o.Header.PartyMobile = st.text(11);
  o.Header.Address = st.text(12);
  o.Header.Note = st.text(13);
  o.Header.Source = st.text(14);
  o.SaleID = st.text(15);
  o.Reason = st.text(16);
  o.OpenedAt = st.text(17);
  o.OpenedBy = st.text(18);
  o.ClosedAt = st.text(19);
  o.LastKot = st.text(20);
  o.Unprinted = static_cast<int>(st.int64(21));
  o.Ready = st.int64(22);
  return o;
}

}  // namespace

std::string floorOrdersSQL() {
  // Both halves are found through small partial indexes (the live orders,
  // the kitchen's unfinished lines), never by reading every order a
  // restaurant ever had.
  return std::string(kOrderColumns) +
         "WHERE o.id IN (SELECT id FROM dine_orders WHERE status IN ('open', 'billing') "
         "UNION SELECT k.order_id FROM kot_lines l JOIN kots k ON k.id = l.kot_id "
         "WHERE l.state IN ('', 'cooking', 'ready') AND l.state = 'ready') "
         "AND (o.status IN ('open', 'billing') OR (o.status = 'closed' AND o.closed_at >= ?)) "
         "ORDER BY o.opened_at, o.no";
}

std::vector<DineTable> DineTables(sqlite::Conn& q) {
  std::vector<DineTable> out;
  auto st = q.query("SELECT id, name, area, seats FROM dine_tables WHERE active = 1 ORDER BY sort, created_at");
  while (st.next()) out.push_back({st.text(0), st.text(1), st.text(2), static_cast<int>(st.int64(3))});
  return out;
}

Floor DineFloor(sqlite::Conn& q, const DineTax& tax) {
  Floor f;
  f.Tables = DineTables(q);
  f.K = ReadKitchens(q);
  std::string cutoff = core::Rfc3339Local(core::ProgramClock().now() - std::chrono::hours(24));
  auto st = q.query(floorOrdersSQL(), cutoff);
  while (st.next()) f.Orders.push_back(scanOrder(st));
  auto running = runningItems(q, kLiveTicketsWhere);
  static const std::vector<DineItem> kNone;
  for (auto& o : f.Orders) {
    auto it = running.find(o.ID);
    setTotals(o, it == running.end() ? kNone : it->second, tax);
  }
  return f;
}

DineOrder ReadDineOrder(sqlite::Conn& q, const std::string& id, const DineTax& tax) {
  DineOrder o;
  {
    auto st = q.query(std::string(kOrderColumns) + "WHERE o.id = ?", id);
    if (!st.next()) throw core::NotFoundError();
    o = scanOrder(st);
  }
  auto running = runningItems(q, "k.order_id = ?", id);
  o.Items = std::move(running[id]);
  setTotals(o, *o.Items, tax);
  o.Kots.emplace();
  {
    auto st = q.query(
        "SELECT id, no, kind, table_name, reason, created_at, created_by, printed_at FROM kots WHERE order_id = ? "
        "ORDER BY created_at, no",
        id);
    while (st.next())
      o.Kots->push_back(
          {st.text(0), st.int64(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6), st.text(7), {}});
  }
  {
    auto st = q.query(
        "SELECT l.kot_id, l.item_id, l.name, l.unit, l.qty, l.price, l.note, l.station, l.state, l.printed_at, "
        "l.voided FROM kot_lines l JOIN kots k ON k.id = l.kot_id WHERE k.order_id = ? ORDER BY l.kot_id, l.ln",
        id);
    while (st.next()) {
      std::string kid = st.text(0);
      for (auto& k : *o.Kots)
        if (k.ID == kid) {
          k.Lines.push_back({st.text(1), st.text(2), st.text(3), st.int64(4), st.int64(5), st.text(6), st.text(7),
                             st.text(8), st.text(9), st.int64(10)});
          break;
        }
    }
  }
  o.Log.emplace();
  auto st = q.query("SELECT at, user_name, action, detail, reason FROM dine_log WHERE order_id = ? ORDER BY id", id);
  while (st.next()) o.Log->push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4)});
  return o;
}

std::pair<Kot, DineOrder> ReadKot(sqlite::Conn& q, const std::string& kotID, const DineTax& tax) {
  auto orderID = q.oneText("SELECT order_id FROM kots WHERE id = ?", kotID);
  if (!orderID) throw core::NotFoundError();
  DineOrder o = ReadDineOrder(q, *orderID, tax);
  for (const auto& k : *o.Kots)
    if (k.ID == kotID) return {k, o};
  throw core::NotFoundError();
}

std::vector<MenuItem> DineMenu(sqlite::Conn& q, const std::string& sector) {
  std::string day = DineDay();
  std::vector<MenuItem> out;
  auto st = q.query(
      "SELECT i.id, i.name, COALESCE(i.group_id, ''), COALESCE(g.name, i.grp), i.unit, i.price, i.tax_bp, "
      "i.off_day, i.addons, i.photo, "
      "(SELECT json_group_array(json_object('id', c.id, 'name', c.size, 'colour', c.colour, 'price', c.price, "
      "'mrp', c.mrp, 'barcode', c.barcode, 'offDay', c.off_day, 'opening', c.op, 'stock', c.qty)) "
      "FROM (SELECT c.*, k.opening AS op, k.qty AS qty FROM items c JOIN item_stock k ON k.item_id = c.id "
      "WHERE c.parent_id = i.id AND c.active = 1 ORDER BY c.size_sort) c) "
      "FROM items i LEFT JOIN item_groups g ON g.id = i.group_id "
      "WHERE i.sector = ? AND i.active = 1 AND i.parent_id = '' ORDER BY i.name COLLATE NOCASE LIMIT 5000",
      sector);
  while (st.next()) {
    MenuItem m;
    m.ID = st.text(0);
    m.Name = st.text(1);
    m.GroupID = st.text(2);
    m.Group = st.text(3);
    m.Unit = st.text(4);
    m.Price = st.int64(5);
    m.TaxBP = st.int64(6);
    m.Off = st.text(7) == day;
    try {
      Json a = Json::parse(st.text(8));
      if (a.is_array())
        for (const auto& v : a)
          if (v.is_string()) m.Addons.push_back(v.get<std::string>());
    } catch (const std::exception&) {
      m.Addons.clear();  // an add-on list that does not read shows none
    }
    m.Photo = st.text(9);
    Json sizes = Json::parse(st.text(10));
    for (const auto& s : sizes) {
      MenuSize z;
      z.ID = s.value("id", "");
      z.Name = s.value("name", "");
      z.Colour = s.value("colour", "");
      z.Price = s.value("price", int64_t{0});
      z.MRP = s.value("mrp", int64_t{0});
      z.Barcode = s.value("barcode", "");
      z.OffDay = s.value("offDay", "");
      z.Off = z.OffDay == day;
      z.Opening = s.value("opening", 0.0);
      z.Stock = s.value("stock", 0.0);
      m.Sizes.push_back(std::move(z));
    }
    out.push_back(std::move(m));
  }
  return out;
}

void SetDishOff(WriteTx& tx, const std::string& itemID, bool off) {
  if (tx.exec("UPDATE items SET off_day = ? WHERE id = ? AND active = 1", off ? DineDay() : std::string(), itemID) == 0)
    throw core::NotFoundError();
}

bool DineTablesStarted(sqlite::Conn& q) {
  return q.oneInt("SELECT 1 FROM dine_tables LIMIT 1") ||
         !q.oneText("SELECT value FROM settings WHERE key = 'dine_seeded'").value_or("").empty();
}

void EnsureDineTables(WriteTx& tx) {
  if (DineTablesStarted(tx)) return;
  std::string at = core::Timestamp();
  for (int i = 1; i <= 12; ++i)
    tx.exec("INSERT INTO dine_tables (id, name, area, seats, sort, created_at) VALUES (?,?,'',4,?,?)", core::NewID(),
            std::to_string(i), i, at);
  tx.exec("INSERT INTO settings (key, value) VALUES ('dine_seeded', '1') ON CONFLICT (key) DO NOTHING");
}

void SaveDineTables(WriteTx& tx, const std::vector<DineTable>& tables) {
  constexpr std::size_t kMaxTables = 300;
  if (tables.size() > kMaxTables) throw InvalidError(core::Format("At most %d tables", kMaxTables));
  std::vector<DineTable> list = tables;
  std::set<std::string> names;
  for (auto& t : list) {
    t.Name = tidyMax(t.Name, 20, "Table name");
    if (t.Name.empty()) throw InvalidError("Every table needs a name or number");
    t.Area = tidyMax(t.Area, 30, "Area name");
    if (t.Seats < 0 || t.Seats > 99) throw InvalidError("Seats must be between 0 and 99");
    if (!names.insert(core::FoldCase(t.Name)).second)
      throw InvalidError(core::Format("Table %s is there twice", t.Name));
  }
  std::string at = core::Timestamp();
  std::set<std::string> present;
  int pos = 0;
  for (const auto& t : list) {
    ++pos;
    if (!t.ID.empty() &&
        tx.exec("UPDATE dine_tables SET name = ?, area = ?, seats = ?, sort = ? WHERE id = ? AND active = 1", t.Name,
                t.Area, t.Seats, pos, t.ID) == 1) {
      present.insert(t.ID);
      continue;
    }
    std::string id = core::NewID();
    tx.exec("INSERT INTO dine_tables (id, name, area, seats, sort, created_at) VALUES (?,?,?,?,?,?)", id, t.Name,
            t.Area, t.Seats, pos, at);
    present.insert(id);
  }
  struct Gone {
    std::string id, name;
    bool live, inUse;
  };
  std::vector<Gone> gone;
  auto st = tx.query(
      "SELECT t.id, t.name, "
      "EXISTS (SELECT 1 FROM dine_orders o WHERE o.table_id = t.id AND o.status IN ('open', 'billing')), "
      "EXISTS (SELECT 1 FROM dine_orders o WHERE o.table_id = t.id) "
      "FROM dine_tables t WHERE t.active = 1 ORDER BY t.sort, t.created_at");
  while (st.next())
    if (!present.count(st.text(0))) gone.push_back({st.text(0), st.text(1), st.int64(2) != 0, st.int64(3) != 0});
  for (const auto& g : gone) {
    if (g.live)
      throw InvalidError(
          core::Format("Table %s has a running order. Bill or shift it before removing the table.", g.name));
    if (g.inUse)
      tx.exec("UPDATE dine_tables SET active = 0 WHERE id = ?", g.id);
    else
      tx.exec("DELETE FROM dine_tables WHERE id = ?", g.id);
  }
}

// ---- JSON ----

void DineHeader::read(const core::JsonIn& in) {
  in.get("guests", Guests);
  in.get("waiter", Waiter);
  in.get("partyName", PartyName);
  in.get("partyMobile", PartyMobile);
  in.get("address", Address);
  in.get("note", Note);
  in.get("source", Source);
}

void KotLineInput::read(const core::JsonIn& in) {
  in.get("itemId", ItemID);
  in.get("qty", Qty);
  in.get("price", Price);
  in.get("note", Note);
}

void KotInput::read(const core::JsonIn& in) {
  in.get("id", ID);
  in.get("orderId", OrderID);
  in.get("channel", Channel);
  in.get("tableId", TableID);
  Header.read(in);
  in.get("lines", Lines);
}

void DineTable::read(const core::JsonIn& in) {
  in.get("id", ID);
  in.get("name", Name);
  in.get("area", Area);
  in.get("seats", Seats);
}

namespace {

void headerInto(Json& o, const DineHeader& h) {
  o["guests"] = h.Guests;
  o["waiter"] = h.Waiter;
  o["partyName"] = h.PartyName;
  o["partyMobile"] = h.PartyMobile;
  o["address"] = h.Address;
  o["note"] = h.Note;
  o["source"] = h.Source;
}

Json itemJSON(const DineItem& d) {
  return Json{{"itemId", d.ItemID}, {"name", d.Name}, {"unit", d.Unit}, {"price", d.Price},
              {"taxBp", d.TaxBP},   {"note", d.Note}, {"qty", d.Qty}};
}

}  // namespace

Json TableJSON(const DineTable& t) {
  return Json{{"id", t.ID}, {"name", t.Name}, {"area", t.Area}, {"seats", t.Seats}};
}

Json KotJSON(const Kot& k) {
  Json lines = Json::array();
  for (const auto& l : k.Lines)
    lines.push_back(Json{{"itemId", l.ItemID},
                         {"name", l.Name},
                         {"unit", l.Unit},
                         {"qty", l.Qty},
                         {"price", l.Price},
                         {"note", l.Note},
                         {"station", l.Station},
                         {"state", l.State},
                         {"printedAt", l.PrintedAt},
                         {"voided", l.Voided}});
  return Json{{"id", k.ID},
              {"no", k.No},
              {"kind", k.Kind},
              {"table", k.Table},
              {"reason", k.Reason},
              {"createdAt", k.CreatedAt},
              {"createdBy", k.CreatedBy},
              {"printedAt", k.PrintedAt},
              {"lines", lines}};
}

Json OrderJSON(const DineOrder& o) {
  Json j = Json::object();
  j["id"] = o.ID;
  j["day"] = o.Day;
  j["no"] = o.No;
  j["channel"] = o.Channel;
  j["tableId"] = o.TableID;
  j["table"] = o.Table;
  j["status"] = o.Status;
  j["mergedInto"] = o.MergedInto;
  headerInto(j, o.Header);
  j["saleId"] = o.SaleID;
  j["reason"] = o.Reason;
  j["openedAt"] = o.OpenedAt;
  j["openedBy"] = o.OpenedBy;
  j["closedAt"] = o.ClosedAt;
  j["lastKot"] = o.LastKot;
  j["qty"] = o.Qty;
  j["total"] = o.Total;
  j["unprinted"] = o.Unprinted;
  j["ready"] = o.Ready;
  Json items = nullptr, kots = nullptr, log = nullptr;
  if (o.Items) {
    items = Json::array();
    for (const auto& d : *o.Items) items.push_back(itemJSON(d));
  }
  if (o.Kots) {
    kots = Json::array();
    for (const auto& k : *o.Kots) kots.push_back(KotJSON(k));
  }
  if (o.Log) {
    log = Json::array();
    for (const auto& l : *o.Log)
      log.push_back(
          Json{{"at", l.At}, {"user", l.User}, {"action", l.Action}, {"detail", l.Detail}, {"reason", l.Reason}});
  }
  j["items"] = items;
  j["kots"] = kots;
  j["log"] = log;
  return j;
}

Json FloorJSON(const Floor& f) {
  Json tables = Json::array(), orders = Json::array();
  for (const auto& t : f.Tables) tables.push_back(TableJSON(t));
  for (const auto& o : f.Orders) orders.push_back(OrderJSON(o));
  return Json{{"tables", tables}, {"orders", orders}, {"kitchens", KitchensJSON(f.K)}};
}

Json MenuJSON(const std::vector<MenuItem>& menu) {
  Json out = Json::array();
  for (const auto& m : menu) {
    Json sizes = Json::array();
    for (const auto& z : m.Sizes)
      sizes.push_back(Json{{"id", z.ID},
                           {"name", z.Name},
                           {"colour", z.Colour},
                           {"price", z.Price},
                           {"mrp", z.MRP},
                           {"barcode", z.Barcode},
                           {"offDay", z.OffDay},
                           {"off", z.Off},
                           {"opening", z.Opening},
                           {"stock", z.Stock}});
    Json j{{"id", m.ID},       {"name", m.Name},   {"groupId", m.GroupID}, {"group", m.Group}, {"unit", m.Unit},
           {"price", m.Price}, {"taxBp", m.TaxBP}, {"off", m.Off},         {"sizes", sizes},   {"addons", m.Addons}};
    if (!m.Photo.empty()) j["photo"] = m.Photo;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace zlm::restaurant
