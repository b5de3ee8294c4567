#pragma once
// Helpers the restaurant's own files share (orders, kitchens, views).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "restaurant/restaurant.h"

namespace zlm::restaurant {

// What the change operations need of an order.
struct LiveOrder {
  std::string id, channel, tableID, table, status, mergedInto;
  int64_t no = 0;
  int guests = 0;
  // "Table <name>" for a dine-in order, "#<number>" otherwise.
  std::string label() const;
  // Refuses a closed, merged or cancelled order.
  void mustBeLive() const;
};

inline constexpr const char* kOrderNotFound = "This order was not found. Please reload the page.";

// Tidies s (runs of white space one blank, ends trimmed) and refuses more
// than max letters: "<label> is too long".
std::string tidyMax(std::string_view s, std::size_t max, std::string_view label);
LiveOrder loadOrder(sqlite::Conn& tx, const std::string& id);
void dineLog(WriteTx& tx, const std::string& orderID, const std::string& user, std::string_view action,
             std::string_view detail, std::string_view reason);

// The running dishes by order id. where is a condition on the ticket k (and
// its order o), with args bound in order.
std::map<std::string, std::vector<DineItem>> runningItems(sqlite::Conn& q, std::string_view where,
                                                          const std::string& arg = "");
// The tickets of every live order, for runningItems.
inline constexpr const char* kLiveTicketsWhere =
    "k.order_id IN (SELECT id FROM dine_orders WHERE status IN ('open', 'billing'))";
// The statements of the floor read (its orders, with the 24-hour cut-off as
// the one parameter; the running dishes), for their query-plan test.
std::string floorOrdersSQL();
std::string runningSQL(std::string_view where);
// The check of a bill that closes an order: a row when the bill ?1 holds
// more of a dish than runs on the order ?2.
std::string overBilledSQL();
void setTotals(DineOrder& o, const std::vector<DineItem>& items, const DineTax& tax);

// Routing: the station of a dish and its printed mark ("screen" for a
// screen-only station).
std::pair<std::string, std::string> lineStation(sqlite::Conn& tx, const Kitchens& k, const std::string& itemID);
void markKotPrinted(WriteTx& tx, const std::string& kotID);
void voidInKitchen(WriteTx& tx, const std::string& orderID, const KotLine& cancel);
void normalizeHeader(DineHeader& h);
std::string kotID(std::string_view id);
void settleKitchen(WriteTx& tx, const std::string& orderID, const std::string& channel);

// The records as JSON and as query rows (fields.cpp). A column list of
// Columns() reads back with ReadColumns.
const core::FieldTable<DineTable>& tableFields();      // over dine_tables
const core::FieldTable<DineItem>& dishFields();        // over grouped lines l, items i
const core::FieldTable<KotLine>& kotLineFields();      // over kot_lines l
const core::FieldTable<Kot>& kotFields();              // over kots
const core::FieldTable<DineLog>& logFields();          // over dine_log
const core::FieldTable<DineHeader>& headerFields();    // over dine_orders o
const core::FieldTable<Station>& stationFields();
const core::FieldTable<Kitchens>& kitchensFields();
const core::FieldTable<KitchenLine>& kitchenLineFields();  // over kot_lines l
const core::FieldTable<KitchenTicket>& ticketFields();     // over kots k, kot_lines l, dine_orders o, dine_tables t
const core::FieldTable<Kitchen>& kitchenFields();          // the tables and tickets after the kitchens
const core::FieldTable<MenuSize>& menuSizeFields();
const core::FieldTable<MenuItem>& menuFields();  // over items i, item_groups g
// An order: the SELECT list over dine_orders o and dine_tables t, and a row
// of it read back.
std::string orderColumns();
DineOrder readOrder(const sqlite::Stmt& st);
const core::FieldTable<DineOrder>& orderHeadFields();
const core::FieldTable<DineOrder>& orderTailFields();

}  // namespace zlm::restaurant
