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
#include "restaurant/internal.h"

namespace zlm::restaurant {

using core::InvalidError;
using core::Json;

namespace {

std::string orderSelect() { return "SELECT " + orderColumns() + " FROM dine_orders o LEFT JOIN dine_tables t ON t.id = o.table_id "; }

// The day a dish was switched off on, read beside the menu's fields.
struct DishDay {
  std::string offDay;
};

const core::FieldTable<DishDay>& dishDayFields() {
  static const core::FieldTable<DishDay> table{core::Field("offDay", &DishDay::offDay).column("i.off_day")};
  return table;
}

// A table the new list leaves out: whether it has a running order, and any.
struct GoneTable {
  std::string id, name;
  bool live = false, inUse = false;
};

const core::FieldTable<GoneTable>& goneTableFields() {
  using core::Field;
  using R = GoneTable;
  static const core::FieldTable<R> table{
      Field("id", &R::id).column("t.id"),
      Field("name", &R::name).column("t.name"),
      Field("live", &R::live)
          .column("EXISTS (SELECT 1 FROM dine_orders o WHERE o.table_id = t.id AND o.status IN ('open', 'billing'))"),
      Field("inUse", &R::inUse).column("EXISTS (SELECT 1 FROM dine_orders o WHERE o.table_id = t.id)"),
  };
  return table;
}

// The floor: its tables, orders and kitchens each as their own writers make them.
const core::FieldTable<Floor>& floorFields() {
  using R = Floor;
  static const core::FieldTable<R> table{
      core::FieldOf<R, std::vector<DineTable>>("tables", &R::Tables, nullptr,
                                               [](Json& obj, std::string_view key, const std::vector<DineTable>& v) {
                                                 Json& list = core::detail::memberSlot(obj, key);
                                                 list = Json::array();
                                                 for (const auto& t : v) list.push_back(TableJson(t));
                                               }),
      core::FieldOf<R, std::vector<DineOrder>>("orders", &R::Orders, nullptr,
                                               [](Json& obj, std::string_view key, const std::vector<DineOrder>& v) {
                                                 Json& list = core::detail::memberSlot(obj, key);
                                                 list = Json::array();
                                                 for (const auto& o : v) list.push_back(OrderJson(o));
                                               }),
      core::FieldOf<R, Kitchens>("kitchens", &R::K, nullptr,
                                 [](Json& obj, std::string_view key, const Kitchens& k) {
                                   core::detail::memberSlot(obj, key) = KitchensJson(k);
                                 }),
  };
  return table;
}

}  // namespace

std::string floorOrdersSQL() {
  // Both halves are found through small partial indexes (the live orders,
  // the kitchen's unfinished lines), never by reading every order a
  // restaurant ever had.
  return orderSelect() +
         "WHERE o.id IN (SELECT id FROM dine_orders WHERE status IN ('open', 'billing') "
         "UNION SELECT k.order_id FROM kot_lines l JOIN kots k ON k.id = l.kot_id "
         "WHERE l.state IN ('', 'cooking', 'ready') AND l.state = 'ready') "
         "AND (o.status IN ('open', 'billing') OR (o.status = 'closed' AND o.closed_at >= ?)) "
         "ORDER BY o.opened_at, o.no";
}

std::vector<DineTable> DineTables(sqlite::Conn& q) {
  std::vector<DineTable> out;
  auto st = q.query("SELECT " + tableFields().Columns() + " FROM dine_tables WHERE active = 1 ORDER BY sort, created_at");
  while (st.next()) tableFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

Floor DineFloor(sqlite::Conn& q, const DineTax& tax) {
  Floor f;
  f.Tables = DineTables(q);
  f.K = ReadKitchens(q);
  std::string cutoff = core::Rfc3339Local(core::ProgramClock().now() - std::chrono::hours(24));
  auto st = q.query(floorOrdersSQL(), cutoff);
  while (st.next()) f.Orders.push_back(readOrder(st));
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
    auto st = q.query(orderSelect() + "WHERE o.id = ?", id);
    if (!st.next()) throw core::NotFoundError();
    o = readOrder(st);
  }
  auto running = runningItems(q, "k.order_id = ?", id);
  o.Items = std::move(running[id]);
  setTotals(o, *o.Items, tax);
  o.Kots.emplace();
  {
    auto st = q.query("SELECT " + kotFields().Columns() + " FROM kots WHERE order_id = ? ORDER BY created_at, no", id);
    while (st.next()) kotFields().ReadColumns(sqlite::StmtRow(st), o.Kots->emplace_back());
  }
  {
    auto st = q.query("SELECT l.kot_id, " + kotLineFields().Columns() +
                          " FROM kot_lines l JOIN kots k ON k.id = l.kot_id WHERE k.order_id = ? ORDER BY l.kot_id, l.ln",
                      id);
    while (st.next()) {
      std::string kid = st.text(0);
      for (auto& k : *o.Kots)
        if (k.ID == kid) {
          kotLineFields().ReadColumns(sqlite::StmtRow(st), k.Lines.emplace_back(), 1);
          break;
        }
    }
  }
  o.Log.emplace();
  auto st = q.query("SELECT " + logFields().Columns() + " FROM dine_log WHERE order_id = ? ORDER BY id", id);
  while (st.next()) logFields().ReadColumns(sqlite::StmtRow(st), o.Log->emplace_back());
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
  auto st = q.query("SELECT " + menuFields().Columns() + ", " + dishDayFields().Columns() +
                        " FROM items i LEFT JOIN item_groups g ON g.id = i.group_id "
                        "WHERE i.sector = ? AND i.active = 1 AND i.parent_id = '' ORDER BY i.name COLLATE NOCASE "
                        "LIMIT 5000",
                    sector);
  DishDay off;
  while (st.next()) {
    const sqlite::StmtRow row(st);
    MenuItem& m = out.emplace_back();
    menuFields().ReadColumns(row, m);
    dishDayFields().ReadColumns(row, off, menuFields().ColumnCount());
    // A dish or size is off for the day it was switched off on.
    m.Off = off.offDay == day;
    for (auto& z : m.Sizes) z.Off = z.OffDay == day;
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
  std::vector<GoneTable> gone;
  auto st = tx.query("SELECT " + goneTableFields().Columns() +
                     " FROM dine_tables t WHERE t.active = 1 ORDER BY t.sort, t.created_at");
  GoneTable row;
  while (st.next()) {
    goneTableFields().ReadColumns(sqlite::StmtRow(st), row);
    if (!present.count(row.id)) gone.push_back(std::move(row));
  }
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

Json TableJson(const DineTable& t) {
  Json j;
  tableFields().Write(t, j);
  return j;
}

Json KotJson(const Kot& k) {
  Json j;
  kotFields().Write(k, j);
  return j;
}

Json OrderJson(const DineOrder& o) {
  Json j;
  orderHeadFields().Write(o, j);
  headerFields().Write(o.Header, j);
  orderTailFields().Write(o, j);
  return j;
}

Json FloorJson(const Floor& f) {
  Json out;
  floorFields().Write(f, out);
  return out;
}

Json MenuJson(const std::vector<MenuItem>& menu) {
  Json out = Json::array();
  for (const auto& m : menu) menuFields().Write(m, out.emplace_back());
  return out;
}

}  // namespace zlm::restaurant
