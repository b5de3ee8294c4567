// Kitchen stations, the routing of dishes to them, the kitchen display and
// what becomes of kitchen lines when an order is billed.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"
#include "restaurant/restaurant.h"
#include "restaurant/internal.h"

namespace zlm::restaurant {

using core::InvalidError;
using core::Json;

namespace {

constexpr const char* kMain = "main";
constexpr int kGroupLevels = 20;

// A kitchen line of an order that can still be voided, and how many of its
// portions are open.
struct VoidCandidate {
  std::string Kot;
  int64_t Ln = 0, Open = 0;
};

const core::FieldTable<VoidCandidate>& voidCandidateFields() {
  static const core::FieldTable<VoidCandidate> t{
      core::Field("kot", &VoidCandidate::Kot).column("l.kot_id"),
      core::Field("ln", &VoidCandidate::Ln).column("l.ln"),
      core::Field("open", &VoidCandidate::Open).column("l.qty - l.voided"),
  };
  return t;
}

// Whether a ticket is the first of its order, beside the ticket's own row.
struct TicketPlace {
  bool First = false;
};

const core::FieldTable<TicketPlace>& ticketPlaceFields() {
  static const core::FieldTable<TicketPlace> t{
      core::Field("first", &TicketPlace::First)
          .column("k.id = (SELECT f.id FROM kots f WHERE f.order_id = o.id ORDER BY f.created_at, f.no LIMIT 1)"),
  };
  return t;
}

bool hasStation(const Kitchens& k, const std::string& id) {
  for (const auto& s : k.Stations)
    if (s.ID == id) return true;
  return false;
}

std::string stationOf(sqlite::Conn& tx, const Kitchens& k, const std::string& itemID) {
  if (k.Groups.empty()) return kMain;
  std::string group = tx.oneText("SELECT COALESCE(group_id, '') FROM items WHERE id = ?", itemID).value_or("");
  for (int level = 0; level < kGroupLevels && !group.empty(); ++level) {
    auto it = k.Groups.find(group);
    if (it != k.Groups.end() && hasStation(k, it->second)) return it->second;
    group = tx.oneText("SELECT COALESCE(parent_id, '') FROM item_groups WHERE id = ?", group).value_or("");
  }
  return kMain;
}

std::string settingOn(sqlite::Conn& q, std::string_view key) {
  return q.oneText("SELECT value FROM settings WHERE key = ?", key).value_or("");
}

}  // namespace

void Station::read(const core::JsonIn& in) {
  in.get("id", ID);
  in.get("name", Name);
  in.get("printer", Printer);
}

void Kitchens::read(const core::JsonIn& in) {
  in.get("stations", Stations);
  if (const Json* g = in.find("groups"); g && g->is_object()) {
    for (const auto& [key, v] : g->items())
      if (v.is_string()) Groups[key] = v.get<std::string>();
  }
}

void BumpInput::read(const core::JsonIn& in) {
  in.get("kotId", KotID);
  in.get("station", Station);
  in.get("lns", Lns);
  in.get("state", State);
}

Kitchens ReadKitchens(sqlite::Conn& q) {
  Kitchens k;
  std::string v = settingOn(q, "dine_kitchens");
  if (!v.empty()) {
    // A damaged value keeps the stations that still read; the rest is lost.
    try {
      Json j = Json::parse(v);
      if (j.is_object()) {
        if (auto s = j.find("stations"); s != j.end() && s->is_array())
          for (const auto& e : *s)
            if (e.is_object()) k.Stations.push_back({e.value("id", ""), e.value("name", ""), e.value("printer", "")});
        if (auto g = j.find("groups"); g != j.end() && g->is_object())
          for (const auto& [key, val] : g->items())
            if (val.is_string()) k.Groups[key] = val.get<std::string>();
      }
    } catch (const std::exception&) {
    }
  }
  if (!hasStation(k, kMain)) k.Stations.insert(k.Stations.begin(), Station{kMain, "", ""});
  return k;
}

Kitchens SaveKitchens(WriteTx& tx, const std::vector<Station>& stations,
                      const std::map<std::string, std::string>& groups) {
  constexpr std::size_t kMaxKitchens = 12;
  if (stations.size() > kMaxKitchens) throw InvalidError(core::Format("At most %d kitchens", kMaxKitchens));
  Kitchens k;
  std::set<std::string> names;
  for (Station s : stations) {
    s.Name = tidyMax(s.Name, 30, "Kitchen name");
    s.Printer = tidyMax(s.Printer, 260, "Printer name");
    if (s.ID != kMain) {
      if (s.Name.empty()) throw InvalidError("Every kitchen needs a name");
      if (s.ID.empty() || s.ID.find_first_of(" ,") != std::string::npos || s.ID.size() > 40) s.ID = core::NewID();
    }
    if (!s.Name.empty() && !names.insert(core::ToLower(s.Name)).second)
      throw InvalidError(core::Format("%s is there twice", s.Name));
    if (!hasStation(k, s.ID)) k.Stations.push_back(std::move(s));
  }
  if (!hasStation(k, kMain)) k.Stations.insert(k.Stations.begin(), Station{kMain, "", ""});
  for (const auto& [group, station] : groups)
    if (hasStation(k, station) && tx.oneInt("SELECT COUNT(*) FROM item_groups WHERE id = ?", group).value_or(0) > 0)
      k.Groups[group] = station;
  tx.exec(
      "INSERT INTO settings (key, value) VALUES ('dine_kitchens', ?) ON CONFLICT (key) DO UPDATE SET value = "
      "excluded.value",
      core::DumpJson(KitchensJson(k)));
  return k;
}

std::pair<std::string, std::string> lineStation(sqlite::Conn& tx, const Kitchens& k, const std::string& itemID) {
  std::string station = stationOf(tx, k, itemID);
  for (const auto& s : k.Stations)
    if (s.ID == station && s.Printer == "-") return {station, "screen"};
  return {station, ""};
}

void markKotPrinted(WriteTx& tx, const std::string& kotID) {
  tx.exec(
      "UPDATE kots SET printed_at = ? WHERE id = ? AND NOT EXISTS "
      "(SELECT 1 FROM kot_lines l WHERE l.kot_id = kots.id AND l.printed_at = '')",
      core::Timestamp(), kotID);
}

void MarkKotPrinted(WriteTx& tx, const std::string& kotID, const std::string& station) {
  if (!tx.oneInt("SELECT 1 FROM kots WHERE id = ?", kotID)) throw core::NotFoundError();
  std::string at = core::Timestamp();
  if (station.empty())
    tx.exec("UPDATE kot_lines SET printed_at = ? WHERE kot_id = ?", at, kotID);
  else
    tx.exec("UPDATE kot_lines SET printed_at = ? WHERE kot_id = ? AND station = ?", at, kotID, station);
  markKotPrinted(tx, kotID);
}

void voidInKitchen(WriteTx& tx, const std::string& orderID, const KotLine& cancel) {
  int64_t left = std::llabs(cancel.Qty);
  // The newest portions go first: they are the least likely to be cooking.
  std::vector<VoidCandidate> lines;
  auto st = tx.query(
      "SELECT " + voidCandidateFields().Columns() +
          " FROM kot_lines l JOIN kots k ON k.id = l.kot_id "
          "WHERE k.order_id = ? AND k.kind = 'new' AND l.item_id = ? AND l.price = ? AND l.note = ? "
          "AND l.state IN ('', 'cooking', 'ready') AND l.qty > l.voided "
          "ORDER BY k.created_at DESC, k.no DESC, l.ln DESC",
      orderID, cancel.ItemID, cancel.Price, cancel.Note);
  while (st.next()) voidCandidateFields().ReadColumns(sqlite::StmtRow(st), lines.emplace_back());
  for (const auto& c : lines) {
    if (left <= 0) break;
    int64_t take = std::min(c.Open, left);
    if (take == c.Open)
      tx.exec("UPDATE kot_lines SET voided = voided + ?, state = 'served', state_at = '' WHERE kot_id = ? AND ln = ?",
              take, c.Kot, c.Ln);
    else
      tx.exec("UPDATE kot_lines SET voided = voided + ? WHERE kot_id = ? AND ln = ?", take, c.Kot, c.Ln);
    left -= take;
  }
}

void settleKitchen(WriteTx& tx, const std::string& orderID, const std::string& channel) {
  // Where the kitchen display is used, parcels and deliveries stay on it
  // after the bill: they are still being packed.
  if (channel != "dine" && !settingOn(tx, "dine_kds_since").empty()) return;
  tx.exec(
      "UPDATE kot_lines SET state = 'served', state_at = '' WHERE state IN ('', 'cooking') AND kot_id IN "
      "(SELECT id FROM kots WHERE order_id = ?)",
      orderID);
}

void NoteKitchenDisplay(WriteTx& tx) {
  tx.exec("INSERT INTO settings (key, value) VALUES ('dine_kds_since', ?) ON CONFLICT (key) DO NOTHING",
          core::Timestamp());
}

Kitchen KitchenTickets(sqlite::Conn& q) {
  Kitchen out;
  out.K = ReadKitchens(q);
  out.Tables = DineTables(q);
  auto now = core::ProgramClock().now();
  std::string dayCut = core::Rfc3339Local(now - std::chrono::hours(24));
  std::string hourCut = core::Rfc3339Local(now - std::chrono::hours(1));
  const int lineAt = ticketFields().ColumnCount(), firstAt = lineAt + kitchenLineFields().ColumnCount();
  auto st = q.query(
      "SELECT " + ticketFields().Columns() + ", " + kitchenLineFields().Columns() + ", " +
          ticketPlaceFields().Columns() +
          " FROM kot_lines l JOIN kots k ON k.id = l.kot_id JOIN dine_orders o ON o.id = k.order_id "
          "LEFT JOIN dine_tables t ON t.id = o.table_id "
          "WHERE k.created_at >= ? AND (l.state IN ('', 'cooking') OR (l.state IN ('ready', 'served') AND "
          "l.state_at >= ?)) "
          "AND NOT (k.kind = 'new' AND o.status = 'cancelled') ORDER BY k.created_at, k.no, l.ln",
      dayCut, hourCut);
  std::unordered_map<std::string, std::size_t> at;
  while (st.next()) {
    const sqlite::StmtRow row(st);
    KitchenLine line;
    kitchenLineFields().ReadColumns(row, line, lineAt);
    if (line.Qty <= 0) continue;
    KitchenTicket t;
    ticketFields().ReadColumns(row, t);
    if (!hasStation(out.K, t.Station)) t.Station = kMain;
    std::string key = t.KotID;
    key.push_back('\0');
    key += t.Station;
    auto [it, fresh] = at.emplace(key, out.Tickets.size());
    if (fresh) {
      // The order's note goes on its first ticket only; later "new" tickets
      // are dishes added to a running order.
      TicketPlace place;
      ticketPlaceFields().ReadColumns(row, place, firstAt);
      const bool first = place.First;
      t.Running = t.Kind == "new" && !first;
      if (!first || t.Kind != "new") t.Note.clear();
      out.Tickets.push_back(std::move(t));
    }
    out.Tickets[it->second].Lines.push_back(std::move(line));
  }
  return out;
}

void BumpKitchen(WriteTx& tx, const BumpInput& in) {
  std::string state = in.State;
  if (state != "" && state != "cooking" && state != "ready") throw InvalidError("Unknown kitchen step");
  auto kind = tx.oneText("SELECT kind FROM kots WHERE id = ?", in.KotID);
  if (!kind) throw InvalidError("This ticket was not found. Please reload.");
  if (*kind == "cancel" && state == "ready") state = "served";
  std::string sql = "UPDATE kot_lines SET state = ?, state_at = ? WHERE kot_id = ? AND station = ?";
  if (!state.empty()) sql += " AND state <> 'served'";
  if (!in.Lns.empty()) {
    sql += " AND ln IN (";
    for (std::size_t i = 0; i < in.Lns.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
  }
  auto st = tx.prepare(sql);
  st.bindAll(state, core::Timestamp(), in.KotID, in.Station);
  int idx = 4;
  for (int ln : in.Lns) st.bind(++idx, ln);
  st.run();
}

void ServeDishes(WriteTx& tx, const std::string& orderID) {
  tx.exec(
      "UPDATE kot_lines SET state = 'served', state_at = ? WHERE state = 'ready' AND kot_id IN "
      "(SELECT id FROM kots WHERE order_id = ?)",
      core::Timestamp(), orderID);
}

Json KitchensJson(const Kitchens& k) {
  Json j;
  kitchensFields().Write(k, j);
  return j;
}

Json KitchenJson(const Kitchen& k) {
  Json j = KitchensJson(k.K);
  kitchenFields().Write(k, j);
  return j;
}

}  // namespace zlm::restaurant
