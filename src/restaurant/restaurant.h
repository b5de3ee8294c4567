#pragma once
// The restaurant: tables, orders fed by kitchen order tickets (KOTs), the
// kitchen stations every dish is routed to, the kitchen display, the floor
// and order views, the menu and the closing of an order by its sale bill.
//
// An order's running dishes are never stored: they are the sum of its
// tickets' lines (new tickets add, cancel tickets subtract). Quantities here
// are whole portions (int64_t), money hundredths.
//
// Thread safety: free functions over the caller's connection; every change
// takes the write transaction it runs in (WriteTx), so its checks and its
// writes are never interleaved with another change. Views take any
// connection (a reader or the write transaction itself).
// Ownership: records are plain values.
// Errors: InvalidError with a sentence for the user; NotFoundError for an
// unknown order, ticket or dish where a view or a route names one;
// SqliteError as the database gives it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "items/items.h"
#include "sqlite/db.h"

namespace zlm::restaurant {

using sqlite::WriteTx;

// The header of an order: who sits, who serves, whom it goes to.
struct DineHeader {
  int Guests = 0;           // "guests"
  std::string Waiter;       // "waiter"
  std::string PartyName;    // "partyName"
  std::string PartyMobile;  // "partyMobile"
  std::string Address;      // "address"
  std::string Note;         // "note"
  std::string Source;       // "source"
  void read(const core::JsonIn& in);
};

struct KotLineInput {
  std::string ItemID;  // "itemId"
  int64_t Qty = 0;     // "qty"
  int64_t Price = 0;   // "price": never used when sending; the dish's price is
  std::string Note;    // "note"
  void read(const core::JsonIn& in);
};

// A ticket as the client sends it.
struct KotInput {
  std::string ID;                   // "id": made by the client, so a resend is harmless
  std::string OrderID;              // "orderId": empty for a new order
  std::string Channel;              // "channel": "dine", "takeaway" or "delivery"
  std::string TableID;              // "tableId"
  DineHeader Header;                // its keys stand at the top level
  std::vector<KotLineInput> Lines;  // "lines"
  std::string UserName;             // no key: the signed-in user
  void read(const core::JsonIn& in);
};

struct KotLine {
  std::string ItemID, Name, Unit;
  int64_t Qty = 0;
  int64_t Price = 0;
  std::string Note, Station, State, PrintedAt;
  int64_t Voided = 0;
  bool operator==(const KotLine&) const = default;
};

struct Kot {
  std::string ID;
  int64_t No = 0;
  std::string Kind, Table, Reason, CreatedAt, CreatedBy, PrintedAt;
  std::vector<KotLine> Lines;
  bool operator==(const Kot&) const = default;
};

// One running dish of an order.
struct DineItem {
  std::string ItemID, Name, Unit;
  int64_t Price = 0;
  int64_t TaxBP = 0;
  std::string Note;
  int64_t Qty = 0;
  bool operator==(const DineItem&) const = default;
};

struct DineLog {
  std::string At, User, Action, Detail, Reason;
  bool operator==(const DineLog&) const = default;
};

struct DineTable {
  std::string ID;    // "id"
  std::string Name;  // "name"
  std::string Area;  // "area"
  int Seats = 0;     // "seats"
  void read(const core::JsonIn& in);
  bool operator==(const DineTable&) const = default;
};

struct DineOrder {
  std::string ID, Day;
  int64_t No = 0;
  std::string Channel, TableID, Table, Status, MergedInto;
  DineHeader Header;
  std::string SaleID, Reason, OpenedAt, OpenedBy, ClosedAt, LastKot;
  int64_t Qty = 0;
  int64_t Total = 0;
  int Unprinted = 0;
  int64_t Ready = 0;
  // Unset on the floor; set (maybe empty) by the order view.
  std::optional<std::vector<DineItem>> Items;
  std::optional<std::vector<Kot>> Kots;
  std::optional<std::vector<DineLog>> Log;
};

// How order totals are worked out: the shop's price mode, tax system and
// round-to.
struct DineTax {
  bool Inclusive = false;
  bool NoTax = false;
  int64_t RoundTo = 0;
};

// A place that cooks. Printer "-" is a screen-only station; empty is the
// default ticket printer of the browser.
struct Station {
  std::string ID;       // "id"
  std::string Name;     // "name"
  std::string Printer;  // "printer"
  void read(const core::JsonIn& in);
  bool operator==(const Station&) const = default;
};

// The stations and which item group cooks where. Read back, it always
// holds the station "main".
struct Kitchens {
  std::vector<Station> Stations;              // "stations"
  std::map<std::string, std::string> Groups;  // "groups": item group id -> station id
  void read(const core::JsonIn& in);
};

struct KitchenLine {
  int Ln = 0;
  std::string Name, Unit;
  int64_t Qty = 0;  // portions still to cook (a cancel's lines positive)
  int64_t Voided = 0;
  std::string Note, State, StateAt;
  bool operator==(const KitchenLine&) const = default;
};

// One ticket at one station on the kitchen display.
struct KitchenTicket {
  std::string KotID;
  int64_t No = 0;
  std::string Kind;
  bool Running = false;
  std::string Station, OrderID, Channel;
  int64_t OrderNo = 0;
  std::string TableID, Table, Waiter, Note, Reason, CreatedAt, CreatedBy;
  std::vector<KitchenLine> Lines;
  bool operator==(const KitchenTicket&) const = default;
};

struct Kitchen {
  Kitchens K;
  std::vector<DineTable> Tables;
  std::vector<KitchenTicket> Tickets;
};

struct BumpInput {
  std::string KotID;     // "kotId"
  std::string Station;   // "station"
  std::vector<int> Lns;  // "lns": empty = every line of the ticket at the station
  std::string State;     // "state": "", "cooking" or "ready"
  void read(const core::JsonIn& in);
};

// A size (or colour) of a dish on the menu.
struct MenuSize {
  std::string ID, Name, Colour;
  int64_t Price = 0;
  int64_t MRP = 0;
  std::string Barcode, OffDay;
  bool Off = false;
  double Opening = 0;
  double Stock = 0;
  bool operator==(const MenuSize&) const = default;
};

struct MenuItem {
  std::string ID, Name, GroupID, Group, Unit;
  int64_t Price = 0;
  int64_t TaxBP = 0;
  bool Off = false;
  std::vector<MenuSize> Sizes;
  std::vector<std::string> Addons;
  std::string Photo;
};

struct Floor {
  std::vector<DineTable> Tables;
  std::vector<DineOrder> Orders;
  Kitchens K;
};

// ---- Orders and tickets ----

// The restaurant's service day: today's local date.
std::string DineDay();

// Stores one new ticket, opening the order when needed; answers the id of
// the order it went to. A resend of a stored ticket changes nothing.
std::string SendKOT(WriteTx& tx, KotInput in);

// The body of a dish cancel.
struct CancelDishesInput {
  std::string ID;                   // "id": the cancel ticket's id, made by the client
  std::vector<KotLineInput> Lines;  // "lines": item, portions to take back, the running dish's price and note
  std::string Reason;               // "reason"
  std::string UserName;             // no key
  void read(const core::JsonIn& in);
};

// Takes dishes back with a cancel ticket. A resend of a stored cancel
// changes nothing; an id already used by a new ticket is refused.
void CancelDishes(WriteTx& tx, const std::string& orderID, CancelDishesInput in);
// Cancels the whole order; answers the id of the cancel ticket it wrote
// (empty when no dishes were running).
std::string CancelDineOrder(WriteTx& tx, const std::string& orderID, const std::string& reason,
                            const std::string& user);
void ShiftDineOrder(WriteTx& tx, const std::string& orderID, const std::string& tableID, const std::string& user);
// Joins the order fromID into keptID.
void MergeDineOrders(WriteTx& tx, const std::string& keptID, const std::string& fromID, const std::string& user);
void SetDineBilling(WriteTx& tx, const std::string& orderID, bool on, const std::string& user);
void UpdateDineHeader(WriteTx& tx, const std::string& orderID, DineHeader h);

// Closes the order a sale bill settles, inside the bill's own transaction.
// A bill that holds more of a dish than still runs on the order (made
// before a cancel) is refused with kBilledCancelled.
inline constexpr const char* kBilledCancelled =
    "Dishes of this order were cancelled while its bill was being made. Please reload the order.";
void CloseDineOrder(WriteTx& tx, const std::string& orderID, const std::string& saleID, const std::string& user);

// ---- Views ----

// The active tables in display order.
std::vector<DineTable> DineTables(sqlite::Conn& q);
Floor DineFloor(sqlite::Conn& q, const DineTax& tax);
// NotFoundError for an unknown order.
DineOrder ReadDineOrder(sqlite::Conn& q, const std::string& id, const DineTax& tax);
// One ticket with its order; NotFoundError for an unknown ticket.
std::pair<Kot, DineOrder> ReadKot(sqlite::Conn& q, const std::string& kotID, const DineTax& tax);
// The dishes of the sector, at most 5000, by name.
std::vector<MenuItem> DineMenu(sqlite::Conn& q, const std::string& sector);

// ---- Tables and dishes ----

// Marks an active dish (or size) finished for today, or back on.
// NotFoundError for an unknown or inactive item.
void SetDishOff(WriteTx& tx, const std::string& itemID, bool off);
// Whether the first tables were ever seeded or made (then EnsureDineTables
// has nothing to do, and a floor read needs no write).
bool DineTablesStarted(sqlite::Conn& q);
// Seeds tables 1 to 12 the first time a restaurant is opened.
void EnsureDineTables(WriteTx& tx);
// The list sent is the whole new table list in display order.
void SaveDineTables(WriteTx& tx, const std::vector<DineTable>& tables);

// ---- Kitchens ----

Kitchens ReadKitchens(sqlite::Conn& q);
Kitchens SaveKitchens(WriteTx& tx, const std::vector<Station>& stations,
                      const std::map<std::string, std::string>& groups);
// Marks the restaurant as using the kitchen display (once).
void NoteKitchenDisplay(WriteTx& tx);
Kitchen KitchenTickets(sqlite::Conn& q);
void BumpKitchen(WriteTx& tx, const BumpInput& in);
// Every ready dish of the order is served.
void ServeDishes(WriteTx& tx, const std::string& orderID);
// The ticket's lines at the station (all stations when empty) count as
// printed. NotFoundError for an unknown ticket.
void MarkKotPrinted(WriteTx& tx, const std::string& kotID, const std::string& station);

// ---- First-run setup and the menu ----

// Where the restaurant's setup stands.
struct DineSetup {
  bool Done = false;  // "done"
  int Dishes = 0;     // "dishes": active top-level items of the shop's sector
  int Samples = 0;    // "samples": those that are sample dishes (0 once a menu was saved)
  int Groups = 0;     // "groups": distinct item groups among the dishes
  int Tables = 0;     // "tables": active tables
};

// One dish of a menu to save.
struct MenuRow {
  std::string Group;                  // "group": the category, may be empty
  std::string Name;                   // "name"
  int64_t Price = 0;                  // "price"
  std::vector<items::ItemSize> Sizes;  // "sizes": plate sizes such as Half and Full
  void read(const core::JsonIn& in);
};

struct MenuSaved {
  int Added = 0;    // "added"
  int Skipped = 0;  // "skipped": the name was known, in the shop or earlier in the list
  int Removed = 0;  // "removed": sample dishes taken off
  int Groups = 0;   // "groups": distinct groups that got a new dish
};

// The most dishes one menu save takes.
inline constexpr std::size_t kMaxMenuRows = 1500;

// samples are the sample dishes' names (the business type's demo items).
DineSetup DineSetupOf(sqlite::Conn& q, const std::string& sector, const std::vector<std::string>& samples);
// Creates the dishes of rows (their groups and sizes) at taxBP where their
// group sets no rate, skipping names the shop already has. With samples,
// and before the first menu ever saved, takes off the sample dishes never
// billed nor sent to the kitchen. The first failing row refuses the whole
// list ("Line %d: ...").
MenuSaved SaveMenu(WriteTx& tx, const std::string& sector, const std::vector<MenuRow>& rows, int taxBP,
                   const std::vector<std::string>& samples);
void FinishDineSetup(WriteTx& tx);

// ---- JSON answers ----

core::Json TableJson(const DineTable& t);
core::Json OrderJson(const DineOrder& o);
core::Json KotJson(const Kot& k);
core::Json KitchensJson(const Kitchens& k);
core::Json FloorJson(const Floor& f);
core::Json MenuJson(const std::vector<MenuItem>& menu);
core::Json KitchenJson(const Kitchen& k);
core::Json DineSetupJson(const DineSetup& d);
core::Json MenuSavedJson(const MenuSaved& m);

}  // namespace zlm::restaurant
