// The restaurant's records as JSON and as query rows, each described once.
#include <nlohmann/json.hpp>

#include "core/fields.h"
#include "restaurant/restaurant.h"
#include "restaurant/internal.h"

namespace zlm::restaurant {

using core::Field;
using core::FieldTable;
using core::Json;

namespace {

// A list an order carries only in the order view: null on the floor.
template <class T>
auto viewList(std::string name, std::optional<std::vector<T>> DineOrder::*member, const FieldTable<T>& table) {
  using List = std::optional<std::vector<T>>;
  return Field(
             std::move(name), member,
             [&table](const Json& v, List& out) {
               if (v.is_null()) return out.reset();
               std::vector<T> list;
               core::detail::EachItem(v, [&](const Json& item) { table.Read(item, list.emplace_back()); });
               out = std::move(list);
             },
             [&table](const List& v, Json& out) {
               if (!v) {
                 out = nullptr;
                 return;
               }
               out = Json::array();
               for (const T& rec : *v) table.Write(rec, out.emplace_back());
             })
      .readNull();
}

}  // namespace

const FieldTable<DineTable>& tableFields() {
  using T = DineTable;
  static const FieldTable<T> table{
      Field("id", &T::ID).column("id"),
      Field("name", &T::Name).column("name"),
      Field("area", &T::Area).column("area"),
      Field("seats", &T::Seats).column("seats"),
  };
  return table;
}

const FieldTable<DineItem>& dishFields() {
  using D = DineItem;
  // Over the running lines of one order grouped by dish, price and note.
  static const FieldTable<D> table{
      Field("itemId", &D::ItemID).column("l.item_id"),
      Field("name", &D::Name).column("MAX(l.name)"),
      Field("unit", &D::Unit).column("MAX(l.unit)"),
      Field("price", &D::Price).column("l.price"),
      Field("taxBp", &D::TaxBP).column("COALESCE(MAX(i.tax_bp), 0)"),
      Field("note", &D::Note).column("l.note"),
      Field("qty", &D::Qty).column("SUM(l.qty)"),
  };
  return table;
}

const FieldTable<KotLine>& kotLineFields() {
  using L = KotLine;
  static const FieldTable<L> table{
      Field("itemId", &L::ItemID).column("l.item_id"),
      Field("name", &L::Name).column("l.name"),
      Field("unit", &L::Unit).column("l.unit"),
      Field("qty", &L::Qty).column("l.qty"),
      Field("price", &L::Price).column("l.price"),
      Field("note", &L::Note).column("l.note"),
      Field("station", &L::Station).column("l.station"),
      Field("state", &L::State).column("l.state"),
      Field("printedAt", &L::PrintedAt).column("l.printed_at"),
      Field("voided", &L::Voided).column("l.voided"),
  };
  return table;
}

const FieldTable<Kot>& kotFields() {
  using K = Kot;
  static const FieldTable<K> table{
      Field("id", &K::ID).column("id"),
      Field("no", &K::No).column("no"),
      Field("kind", &K::Kind).column("kind"),
      Field("table", &K::Table).column("table_name"),
      Field("reason", &K::Reason).column("reason"),
      Field("createdAt", &K::CreatedAt).column("created_at"),
      Field("createdBy", &K::CreatedBy).column("created_by"),
      Field("printedAt", &K::PrintedAt).column("printed_at"),
      Field("lines", &K::Lines, kotLineFields()),
  };
  return table;
}

const FieldTable<DineLog>& logFields() {
  using L = DineLog;
  static const FieldTable<L> table{
      Field("at", &L::At).column("at"),
      Field("user", &L::User).column("user_name"),
      Field("action", &L::Action).column("action"),
      Field("detail", &L::Detail).column("detail"),
      Field("reason", &L::Reason).column("reason"),
  };
  return table;
}

// An order's members come in three runs, its header's keys standing at the
// top level between the first and the last.
const FieldTable<DineOrder>& orderHeadFields() {
  using O = DineOrder;
  static const FieldTable<O> table{
      Field("id", &O::ID).column("o.id"),
      Field("day", &O::Day).column("o.day"),
      Field("no", &O::No).column("o.no"),
      Field("channel", &O::Channel).column("o.channel"),
      Field("tableId", &O::TableID).column("COALESCE(o.table_id, '')"),
      Field("table", &O::Table).column("COALESCE(t.name, '')"),
      Field("status", &O::Status).column("o.status"),
      Field("mergedInto", &O::MergedInto).column("o.merged_into"),
  };
  return table;
}

const FieldTable<DineHeader>& headerFields() {
  using H = DineHeader;
  static const FieldTable<H> table{
      Field("guests", &H::Guests).column("o.guests"),
      Field("waiter", &H::Waiter).column("o.waiter"),
      Field("partyName", &H::PartyName).column("o.party_name"),
      Field("partyMobile", &H::PartyMobile).column("o.party_mobile"),
      Field("address", &H::Address).column("o.address"),
      Field("note", &H::Note).column("o.note"),
      Field("source", &H::Source).column("o.source"),
  };
  return table;
}

const FieldTable<DineOrder>& orderTailFields() {
  using O = DineOrder;
  // qty and total follow from the running dishes (setTotals), not a column.
  static const FieldTable<O> table{
      Field("saleId", &O::SaleID).column("o.sale_id"),
      Field("reason", &O::Reason).column("o.reason"),
      Field("openedAt", &O::OpenedAt).column("o.opened_at"),
      Field("openedBy", &O::OpenedBy).column("o.opened_by"),
      Field("closedAt", &O::ClosedAt).column("o.closed_at"),
      Field("lastKot", &O::LastKot)
          .column("COALESCE((SELECT MAX(k.created_at) FROM kots k WHERE k.order_id = o.id), '')"),
      Field("qty", &O::Qty),
      Field("total", &O::Total),
      Field("unprinted", &O::Unprinted)
          .column("(SELECT COUNT(*) FROM kots k WHERE k.order_id = o.id AND k.printed_at = '')"),
      Field("ready", &O::Ready)
          .column("COALESCE((SELECT SUM(l.qty - l.voided) FROM kots k JOIN kot_lines l ON l.kot_id = k.id "
                  "WHERE k.order_id = o.id AND l.state = 'ready'), 0)"),
      viewList("items", &O::Items, dishFields()),
      viewList("kots", &O::Kots, kotFields()),
      viewList("log", &O::Log, logFields()),
  };
  return table;
}

std::string orderColumns() {
  return orderHeadFields().Columns() + ", " + headerFields().Columns() + ", " + orderTailFields().Columns();
}

DineOrder readOrder(const sqlite::Stmt& st) {
  sqlite::StmtRow row(st);
  DineOrder o;
  int col = 0;
  orderHeadFields().ReadColumns(row, o, col);
  col += orderHeadFields().ColumnCount();
  headerFields().ReadColumns(row, o.Header, col);
  col += headerFields().ColumnCount();
  orderTailFields().ReadColumns(row, o, col);
  return o;
}

const FieldTable<Station>& stationFields() {
  using S = Station;
  static const FieldTable<S> table{
      Field("id", &S::ID),
      Field("name", &S::Name),
      Field("printer", &S::Printer),
  };
  return table;
}

const FieldTable<Kitchens>& kitchensFields() {
  using K = Kitchens;
  static const FieldTable<K> table{
      Field("stations", &K::Stations, stationFields()),
      Field("groups", &K::Groups),
  };
  return table;
}

const FieldTable<KitchenLine>& kitchenLineFields() {
  using L = KitchenLine;
  // A cancel's lines are stored negative; the screen shows what is still
  // to cook of either.
  static const FieldTable<L> table{
      Field("ln", &L::Ln).column("l.ln"),
      Field("name", &L::Name).column("l.name"),
      Field("unit", &L::Unit).column("l.unit"),
      Field("qty", &L::Qty).column("ABS(l.qty) - l.voided"),
      Field("voided", &L::Voided).column("l.voided"),
      Field("note", &L::Note).column("l.note"),
      Field("state", &L::State).column("l.state"),
      Field("stateAt", &L::StateAt).column("l.state_at"),
  };
  return table;
}

const FieldTable<KitchenTicket>& ticketFields() {
  using T = KitchenTicket;
  static const FieldTable<T> table{
      Field("kotId", &T::KotID).column("k.id"),
      Field("no", &T::No).column("k.no"),
      Field("kind", &T::Kind).column("k.kind"),
      Field("running", &T::Running),
      Field("station", &T::Station).column("l.station"),
      Field("orderId", &T::OrderID).column("o.id"),
      Field("channel", &T::Channel).column("o.channel"),
      Field("orderNo", &T::OrderNo).column("o.no"),
      Field("tableId", &T::TableID).column("COALESCE(o.table_id, '')"),
      Field("table", &T::Table).column("COALESCE(t.name, k.table_name)"),
      Field("waiter", &T::Waiter).column("o.waiter"),
      Field("note", &T::Note).column("o.note"),
      Field("reason", &T::Reason).column("k.reason"),
      Field("createdAt", &T::CreatedAt).column("k.created_at"),
      Field("createdBy", &T::CreatedBy).column("k.created_by"),
      Field("lines", &T::Lines, kitchenLineFields()),
  };
  return table;
}

const FieldTable<Kitchen>& kitchenFields() {
  using K = Kitchen;
  // After the stations and groups of the kitchens.
  static const FieldTable<K> table{
      Field("tables", &K::Tables, tableFields()),
      Field("tickets", &K::Tickets, ticketFields()),
  };
  return table;
}

const FieldTable<MenuSize>& menuSizeFields() {
  using Z = MenuSize;
  // A size answers in the shape of an item's sizes: the day it was switched
  // off on is read from the menu's query to set "off", and not written.
  static const FieldTable<Z> table{
      Field("id", &Z::ID),
      Field("name", &Z::Name),
      Field("colour", &Z::Colour),
      Field("price", &Z::Price),
      Field("mrp", &Z::MRP),
      Field("barcode", &Z::Barcode),
      Field("off", &Z::Off),
      Field("stock", &Z::Stock),
      Field("opening", &Z::Opening),
      core::FieldOf<Z, std::string>("offDay", &Z::OffDay, {}, [](Json&, std::string_view, const std::string&) {}),
  };
  return table;
}

const FieldTable<MenuItem>& menuFields() {
  using M = MenuItem;
  static const FieldTable<M> table{
      Field("id", &M::ID).column("i.id"),
      Field("name", &M::Name).column("i.name"),
      Field("groupId", &M::GroupID).column("COALESCE(i.group_id, '')"),
      Field("group", &M::Group).column("COALESCE(g.name, i.grp)"),
      Field("unit", &M::Unit).column("i.unit"),
      Field("price", &M::Price).column("i.price"),
      Field("taxBp", &M::TaxBP).column("i.tax_bp"),
      Field("off", &M::Off),
      // The sizes are the dish's active child items, in their size order.
      Field("sizes", &M::Sizes, menuSizeFields())
          .column("(SELECT json_group_array(json_object('id', c.id, 'name', c.size, 'colour', c.colour, "
                  "'price', c.price, 'mrp', c.mrp, 'barcode', c.barcode, 'offDay', c.off_day, 'opening', c.op, "
                  "'stock', c.qty)) FROM (SELECT c.*, k.opening AS op, k.qty AS qty FROM items c "
                  "JOIN item_stock k ON k.item_id = c.id WHERE c.parent_id = i.id AND c.active = 1 "
                  "ORDER BY c.size_sort) c)"),
      Field("addons", &M::Addons).column("i.addons"),
      Field("photo", &M::Photo).column("i.photo").omitEmpty(),
  };
  return table;
}

}  // namespace zlm::restaurant
