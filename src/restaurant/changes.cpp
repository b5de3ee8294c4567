// Changes of a running order: dish and order cancels, shifting to another
// table, joining two orders, billing on and off, the header.
#include <unordered_map>

#include "company/numbers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"
#include "restaurant/restaurant.h"
#include "restaurant/internal.h"

namespace zlm::restaurant {

using core::InvalidError;

namespace {

std::string dishKey(const std::string& item, int64_t price, const std::string& note) {
  std::string k = item;
  k.push_back('\0');
  k += std::to_string(price);
  k.push_back('\0');
  k += note;
  return k;
}

std::string dishList(const std::vector<KotLine>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += ", ";
    out += core::Format("%d × %s", std::llabs(l.Qty), l.Name);
  }
  return out;
}

void insertCancelKot(WriteTx& tx, const std::string& id, const LiveOrder& o, const std::vector<KotLine>& lines,
                     const std::string& reason, const std::string& user) {
  auto t = core::ProgramClock().now();
  std::string day = core::LocalDate(t);
  int64_t no = company::NextCounter(tx, "kot:" + day);
  tx.exec(
      "INSERT INTO kots (id, order_id, day, no, kind, table_name, reason, created_at, created_by) "
      "VALUES (?,?,?,?,'cancel',?,?,?,?)",
      id, o.id, day, no, o.table, reason, core::Rfc3339Local(t), user);
  Kitchens k = ReadKitchens(tx);
  int ln = 0;
  for (const auto& l : lines) {
    auto [station, mark] = lineStation(tx, k, l.ItemID);
    tx.exec(
        "INSERT INTO kot_lines (kot_id, ln, item_id, name, unit, qty, price, note, station, printed_at) "
        "VALUES (?,?,?,?,?,?,?,?,?,?)",
        id, ++ln, l.ItemID, l.Name, l.Unit, l.Qty, l.Price, l.Note, station, mark);
    voidInKitchen(tx, o.id, l);
  }
  markKotPrinted(tx, id);
}

LiveOrder liveOrder(WriteTx& tx, const std::string& id) {
  LiveOrder o = loadOrder(tx, id);
  o.mustBeLive();
  return o;
}

}  // namespace

void CancelDishesInput::read(const core::JsonIn& in) {
  in.get("id", ID);
  in.get("lines", Lines);
  in.get("reason", Reason);
}

void CancelDishes(WriteTx& tx, const std::string& orderID, CancelDishesInput in) {
  in.ID = kotID(in.ID);
  std::string reason = tidyMax(in.Reason, 200, "Reason");
  if (core::LetterCount(reason) < 2) throw InvalidError("Write why the dishes are cancelled");
  if (in.Lines.empty() || in.Lines.size() > 200) throw InvalidError("Pick the dishes to cancel");
  for (auto& l : in.Lines) {
    l.Note = core::Tidy(l.Note);
    if (l.Qty < 1) throw InvalidError("Quantity to cancel must be at least 1");
  }
  // A resent cancel changes nothing. An id taken by a new ticket is not a
  // resend: answering success would take back no dish.
  if (auto kind = tx.oneText("SELECT kind FROM kots WHERE id = ?", in.ID)) {
    if (*kind != "cancel")
      throw core::ConflictError("kot_id_used",
                                "This ticket id is already used by a new ticket. Please reload the page.");
    return;
  }
  LiveOrder o = liveOrder(tx, orderID);
  auto running = runningItems(tx, "k.order_id = ?", o.id);
  std::unordered_map<std::string, DineItem> left;
  for (const auto& d : running[o.id]) left[dishKey(d.ItemID, d.Price, d.Note)] = d;
  std::vector<KotLine> lines;
  for (const auto& l : in.Lines) {
    auto it = left.find(dishKey(l.ItemID, l.Price, l.Note));
    if (it == left.end()) throw InvalidError("A dish to cancel is not on this order any more. Please reload.");
    DineItem& d = it->second;
    if (l.Qty > d.Qty) throw InvalidError(core::Format("Only %d × %s can be cancelled", d.Qty, d.Name));
    d.Qty -= l.Qty;
    KotLine c;
    c.ItemID = d.ItemID;
    c.Name = d.Name;
    c.Unit = d.Unit;
    c.Price = d.Price;
    c.Note = d.Note;
    c.Qty = -l.Qty;
    lines.push_back(std::move(c));
  }
  insertCancelKot(tx, in.ID, o, lines, reason, in.UserName);
  dineLog(tx, o.id, in.UserName, "cancel", dishList(lines), reason);
}

std::string CancelDineOrder(WriteTx& tx, const std::string& orderID, const std::string& reasonIn,
                            const std::string& user) {
  std::string reason = tidyMax(reasonIn, 200, "Reason");
  LiveOrder o = liveOrder(tx, orderID);
  auto running = runningItems(tx, "k.order_id = ?", o.id);
  std::string ticket;
  if (!running[o.id].empty()) {
    if (core::LetterCount(reason) < 2) throw InvalidError("Write why the order is cancelled");
    std::vector<KotLine> lines;
    for (const auto& d : running[o.id]) {
      KotLine c;
      c.ItemID = d.ItemID;
      c.Name = d.Name;
      c.Unit = d.Unit;
      c.Price = d.Price;
      c.Note = d.Note;
      c.Qty = -d.Qty;
      lines.push_back(std::move(c));
    }
    ticket = core::NewID();
    insertCancelKot(tx, ticket, o, lines, reason, user);
  }
  std::string now = core::Timestamp();
  tx.exec("UPDATE dine_orders SET status = 'cancelled', reason = ?, closed_at = ? WHERE id = ?", reason, now, o.id);
  tx.exec(
      "UPDATE kot_lines SET state = 'served', state_at = ? WHERE state <> 'served' AND kot_id IN "
      "(SELECT id FROM kots WHERE order_id = ? AND kind = 'new')",
      now, o.id);
  dineLog(tx, o.id, user, "void", o.label(), reason);
  return ticket;
}

void ShiftDineOrder(WriteTx& tx, const std::string& orderID, const std::string& tableID, const std::string& user) {
  LiveOrder o = liveOrder(tx, orderID);
  if (o.channel != "dine") throw InvalidError("Only a table's order can be shifted");
  if (tableID == o.tableID) return;
  auto name = tx.oneText("SELECT name FROM dine_tables WHERE id = ? AND active = 1", tableID);
  if (!name) throw InvalidError("This table was removed. Please reload the page.");
  if (tx.oneInt("SELECT 1 FROM dine_orders WHERE table_id = ? AND status IN ('open', 'billing')", tableID))
    throw InvalidError(core::Format("Table %s already has an order. Use Merge to join the two.", *name));
  tx.exec("UPDATE dine_orders SET table_id = ? WHERE id = ?", tableID, o.id);
  dineLog(tx, o.id, user, "shift", o.table + " → " + *name, "");
}

void MergeDineOrders(WriteTx& tx, const std::string& keptID, const std::string& fromID, const std::string& user) {
  if (keptID == fromID) throw InvalidError("Pick another order to join");
  LiveOrder kept = loadOrder(tx, keptID);
  LiveOrder from = loadOrder(tx, fromID);
  for (const LiveOrder* o : {&kept, &from}) {
    o->mustBeLive();
    if (o->status == "billing")
      throw InvalidError(core::Format("The bill of %s is being made. Reopen it first.", o->label()));
  }
  tx.exec("UPDATE kots SET order_id = ? WHERE order_id = ?", kept.id, from.id);
  tx.exec("UPDATE dine_orders SET guests = guests + ? WHERE id = ?", from.guests, kept.id);
  tx.exec("UPDATE dine_orders SET status = 'merged', merged_into = ?, closed_at = ? WHERE id = ?", kept.id,
          core::Timestamp(), from.id);
  std::string detail = from.label() + " → " + kept.label();
  dineLog(tx, kept.id, user, "merge", detail, "");
  dineLog(tx, from.id, user, "merged", detail, "");
}

void SetDineBilling(WriteTx& tx, const std::string& orderID, bool on, const std::string& user) {
  LiveOrder o = liveOrder(tx, orderID);
  if (on == (o.status == "billing")) return;
  if (on && runningItems(tx, "k.order_id = ?", o.id)[o.id].empty())
    throw InvalidError("No dishes on this order to bill");
  tx.exec("UPDATE dine_orders SET status = ? WHERE id = ?", on ? "billing" : "open", o.id);
  dineLog(tx, o.id, user, on ? "billing" : "reopen", "", "");
}

void UpdateDineHeader(WriteTx& tx, const std::string& orderID, DineHeader h) {
  normalizeHeader(h);
  LiveOrder o = liveOrder(tx, orderID);
  tx.exec(
      "UPDATE dine_orders SET guests = ?, waiter = ?, party_name = ?, party_mobile = ?, address = ?, note = ?, "
      "source = ? WHERE id = ?",
      h.Guests, h.Waiter, h.PartyName, h.PartyMobile, h.Address, h.Note, h.Source, o.id);
}

}  // namespace zlm::restaurant
