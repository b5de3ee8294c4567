// Orders and their kitchen order tickets: sending a ticket (which opens the
// order when needed), closing an order by its bill, the running dishes.
#include <algorithm>

#include "accounts/parties.h"
#include "billing/billing.h"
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

constexpr std::size_t kMaxKotLines = 200;
constexpr int64_t kMaxPortions = 1000;
constexpr int kMergeHops = 10;

// An order as its changes read it, over the order "o" and its table "t".
const core::FieldTable<LiveOrder>& liveOrderFields() {
  using core::Field;
  using R = LiveOrder;
  static const core::FieldTable<R> table{
      Field("id", &R::id).column("o.id"),
      Field("channel", &R::channel).column("o.channel"),
      Field("tableId", &R::tableID).column("COALESCE(o.table_id, '')"),
      Field("table", &R::table).column("COALESCE(t.name, '')"),
      Field("status", &R::status).column("o.status"),
      Field("mergedInto", &R::mergedInto).column("o.merged_into"),
      Field("no", &R::no).column("o.no"),
      Field("guests", &R::guests).column("o.guests"),
  };
  return table;
}

// A stored ticket: its order and whether it sent dishes or cancelled them.
struct StoredKot {
  std::string orderID, kind;
};

const core::FieldTable<StoredKot>& storedKotFields() {
  using core::Field;
  static const core::FieldTable<StoredKot> table{
      Field("orderId", &StoredKot::orderID).column("order_id"),
      Field("kind", &StoredKot::kind).column("kind"),
  };
  return table;
}

struct Now {
  std::string day;
  std::string at;
};

Now nowParts() {
  auto t = core::ProgramClock().now();
  return {core::LocalDate(t), core::Rfc3339Local(t)};
}

LiveOrder openOrder(WriteTx& tx, const KotInput& in, const std::string& tableID, const Now& now) {
  int64_t no = company::NextCounter(tx, "dine:" + now.day);
  std::string id = core::NewID();
  const DineHeader& h = in.Header;
  tx.exec(
      "INSERT INTO dine_orders (id, day, no, channel, table_id, status, guests, waiter, party_name, party_mobile, "
      "address, note, source, opened_at, opened_by) VALUES (?,?,?,?,?,'open',?,?,?,?,?,?,?,?,?)",
      id, now.day, no, in.Channel, tableID.empty() ? std::optional<std::string>() : tableID, h.Guests, h.Waiter,
      h.PartyName, h.PartyMobile, h.Address, h.Note, h.Source, now.at, in.UserName);
  dineLog(tx, id, in.UserName, "open", "", "");
  return loadOrder(tx, id);
}

LiveOrder orderForKOT(WriteTx& tx, const KotInput& in, const Now& now) {
  if (!in.OrderID.empty()) {
    LiveOrder o = loadOrder(tx, in.OrderID);
    for (int hop = 0; hop < kMergeHops && o.status == "merged" && !o.mergedInto.empty(); ++hop)
      o = loadOrder(tx, o.mergedInto);
    o.mustBeLive();
    return o;
  }
  if (in.Channel == "dine") {
    if (in.TableID.empty()) throw InvalidError("Pick a table");
    if (!tx.oneInt("SELECT 1 FROM dine_tables WHERE id = ? AND active = 1", in.TableID))
      throw InvalidError("This table was removed. Please reload the page.");
    if (auto live =
            tx.oneText("SELECT id FROM dine_orders WHERE table_id = ? AND status IN ('open', 'billing')", in.TableID))
      return loadOrder(tx, *live);
    return openOrder(tx, in, in.TableID, now);
  }
  if (in.Channel == "takeaway" || in.Channel == "delivery") return openOrder(tx, in, "", now);
  throw InvalidError("Choose dine-in, parcel or delivery");
}

}  // namespace

std::string LiveOrder::label() const {
  if (channel == "dine") return "Table " + table;
  return "#" + std::to_string(no);
}

void LiveOrder::mustBeLive() const {
  if (status == "closed") throw InvalidError("This order is already billed.");
  if (status == "merged") throw InvalidError("This order was joined with another table. Open that table.");
  if (status == "cancelled") throw InvalidError("This order was cancelled.");
}

std::string kotID(std::string_view id) {
  std::string t = core::TrimSpace(id);
  if (t.size() < 16 || t.size() > 64) throw InvalidError("KOT id is missing. Please reload the page.");
  return t;
}

void normalizeHeader(DineHeader& h) {
  if (h.Guests < 0 || h.Guests > 999) throw InvalidError("Guests must be between 0 and 999");
  h.Waiter = tidyMax(h.Waiter, 40, "Waiter name");
  h.PartyName = tidyMax(h.PartyName, 120, "Customer name");
  h.Address = tidyMax(h.Address, 300, "Address");
  h.Note = tidyMax(h.Note, 200, "Note");
  h.Source = tidyMax(h.Source, 60, "Order from");
  if (!h.PartyMobile.empty()) {
    h.PartyMobile = accounts::NormalizeMobile(h.PartyMobile);
    if (h.PartyMobile.size() < 6 || h.PartyMobile.size() > 15)
      throw InvalidError("Mobile number must have 6 to 15 digits");
  }
}

std::string tidyMax(std::string_view s, std::size_t max, std::string_view label) {
  std::string t = core::Tidy(s);
  if (core::LetterCount(t) > max) throw InvalidError(core::Format("%s is too long", label));
  return t;
}

LiveOrder loadOrder(sqlite::Conn& tx, const std::string& id) {
  auto st = tx.query("SELECT " + liveOrderFields().Columns() +
                         " FROM dine_orders o LEFT JOIN dine_tables t ON t.id = o.table_id WHERE o.id = ?",
                     id);
  if (!st.next()) throw InvalidError(kOrderNotFound);
  LiveOrder o;
  liveOrderFields().ReadColumns(sqlite::StmtRow(st), o);
  return o;
}

void dineLog(WriteTx& tx, const std::string& orderID, const std::string& user, std::string_view action,
             std::string_view detail, std::string_view reason) {
  tx.exec("INSERT INTO dine_log (order_id, at, user_name, action, detail, reason) VALUES (?,?,?,?,?,?)", orderID,
          core::Timestamp(), user, action, detail, reason);
}

std::string DineDay() { return core::LocalDate(core::ProgramClock().now()); }

std::string SendKOT(WriteTx& tx, KotInput in) {
  in.ID = kotID(in.ID);
  if (in.Lines.empty()) throw InvalidError("Add at least one dish");
  if (in.Lines.size() > kMaxKotLines)
    throw InvalidError(core::Format("A KOT can have at most %d dishes", kMaxKotLines));
  for (auto& l : in.Lines) {
    if (l.ItemID.empty()) throw InvalidError("A dish on the KOT is missing");
    if (l.Qty < 1 || l.Qty > kMaxPortions)
      throw InvalidError(core::Format("Quantity must be between 1 and %d", kMaxPortions));
    l.Note = tidyMax(l.Note, 120, "Cooking note");
  }
  normalizeHeader(in.Header);

  // A resend of a stored ticket answers its order and changes nothing. An id
  // already taken by a dish cancel is not a resend: storing nothing and
  // answering success would lose the dishes.
  if (auto st = tx.query("SELECT " + storedKotFields().Columns() + " FROM kots WHERE id = ?", in.ID); st.next()) {
    StoredKot kot;
    storedKotFields().ReadColumns(sqlite::StmtRow(st), kot);
    if (kot.kind != "new")
      throw core::ConflictError("kot_id_used",
                                "This ticket id is already used by a dish cancel. Please reload the page.");
    return kot.orderID;
  }
  Now now = nowParts();
  LiveOrder o = orderForKOT(tx, in, now);
  if (o.status == "billing")
    throw InvalidError(core::Format("The bill of %s is being made. Reopen the order to add dishes.", o.label()));
  int64_t no = company::NextCounter(tx, "kot:" + now.day);
  tx.exec(
      "INSERT INTO kots (id, order_id, day, no, kind, table_name, created_at, created_by) "
      "VALUES (?,?,?,?,'new',?,?,?)",
      in.ID, o.id, now.day, no, o.table, now.at, in.UserName);
  Kitchens k = ReadKitchens(tx);
  int ln = 0;
  for (const auto& l : in.Lines) {
    ++ln;
    auto it = tx.query(
        "SELECT i.name, i.unit, i.price, i.off_day, COALESCE(p.off_day, ''), "
        "EXISTS (SELECT 1 FROM items c WHERE c.parent_id = i.id AND c.active = 1) "
        "FROM items i LEFT JOIN items p ON i.parent_id <> '' AND p.id = i.parent_id "
        "WHERE i.id = ? AND i.active = 1",
        l.ItemID);
    if (!it.next()) throw InvalidError("A dish on this KOT is no longer on the menu. Remove it and add it again.");
    std::string name = it.text(0), unit = it.text(1);
    int64_t price = it.int64(2);
    if (it.text(3) == now.day || it.text(4) == now.day)
      throw InvalidError(core::Format("%s is finished for today. Remove it from the order.", name));
    if (it.int64(5) != 0) throw InvalidError(core::Format("Choose the size of %s (like Half or Full).", name));
    auto [station, mark] = lineStation(tx, k, l.ItemID);
    tx.exec(
        "INSERT INTO kot_lines (kot_id, ln, item_id, name, unit, qty, price, note, station, printed_at) "
        "VALUES (?,?,?,?,?,?,?,?,?,?)",
        in.ID, ln, l.ItemID, name, unit, l.Qty, price, l.Note, station, mark);
  }
  markKotPrinted(tx, in.ID);
  dineLog(tx, o.id, in.UserName, "kot", "KOT " + std::to_string(no), "");
  return o.id;
}

void CloseDineOrder(WriteTx& tx, const std::string& orderID, const std::string& saleID, const std::string& user) {
  LiveOrder o = loadOrder(tx, orderID);
  o.mustBeLive();
  // A bill made from the order as it was before a dish cancel would bill
  // portions the kitchen took back: no dish of the order is billed beyond
  // what still runs of it. Dishes never sent to the kitchen (water from the
  // counter) are the cashier's to add.
  if (tx.oneInt(overBilledSQL(), saleID, o.id)) throw InvalidError(kBilledCancelled);
  tx.exec("UPDATE dine_orders SET status = 'closed', sale_id = ?, closed_at = ? WHERE id = ?", saleID,
          core::Timestamp(), o.id);
  settleKitchen(tx, o.id, o.channel);
  dineLog(tx, o.id, user, "close", "", "");
}

std::string overBilledSQL() {
  return "SELECT 1 FROM (SELECT item_id, SUM(qty + free) AS qty FROM sale_lines WHERE sale_id = ?1 GROUP BY item_id) b "
         "JOIN (SELECT l.item_id, SUM(l.qty) AS qty FROM kots k JOIN kot_lines l ON l.kot_id = k.id "
         "WHERE k.order_id = ?2 GROUP BY l.item_id) r ON r.item_id = b.item_id WHERE b.qty > r.qty + 0.0005";
}

std::string runningSQL(std::string_view where) {
  std::string sql =
      "SELECT k.order_id, " + dishFields().Columns() + ", MIN(k.rowid * 1000 + l.ln) AS first "
      "FROM kots k JOIN kot_lines l ON l.kot_id = k.id LEFT JOIN items i ON i.id = l.item_id WHERE ";
  sql += where;
  sql += " GROUP BY k.order_id, l.item_id, l.price, l.note HAVING SUM(l.qty) > 0 ORDER BY k.order_id, first";
  return sql;
}

std::map<std::string, std::vector<DineItem>> runningItems(sqlite::Conn& q, std::string_view where,
                                                          const std::string& arg) {
  auto st = q.prepare(runningSQL(where));
  if (!arg.empty()) st.bind(1, arg);
  std::map<std::string, std::vector<DineItem>> out;
  while (st.next()) dishFields().ReadColumns(sqlite::StmtRow(st), out[st.text(0)].emplace_back(), 1);
  return out;
}

void setTotals(DineOrder& o, const std::vector<DineItem>& items, const DineTax& tax) {
  o.Qty = 0;
  o.Total = 0;
  std::vector<billing::Line> lines;
  for (const auto& d : items) {
    o.Qty += d.Qty;
    billing::Line l;
    l.Qty = static_cast<double>(d.Qty);
    l.Price = d.Price;
    l.TaxBP = tax.NoTax ? 0 : static_cast<int>(d.TaxBP);
    lines.push_back(l);
  }
  if (!lines.empty()) o.Total = billing::ComputeWith(lines, 0, 0, 0, tax.Inclusive, tax.RoundTo).Total;
}

}  // namespace zlm::restaurant
