/*
 * Gives each test a temporary company store holding three dishes, the dine tables and a clock that
 * moves only through advance(). Helpers pass their work through writeOn or readOn, so a test can
 * send tickets, then check the resulting order, floor or row counts. Most go through the
 * restaurant functions; dish, group and cancelTicket insert rows directly, which lets a test set
 * up states without those functions' checks.
 */
#pragma once
// A restaurant's company database on a fake clock: a few dishes, kitchen
// groups, and short ways to send tickets and read what they left behind.
#include <chrono>
#include <string>
#include <vector>

#include "core/clock.h"
#include "restaurant/restaurant.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/fake_time.h"

namespace zlm::testing {

// 2026-12-14 12:00 UTC.
inline core::Time dineNoon() { return core::Time(std::chrono::seconds(1797249600)); }

// Bases are constructed in the order listed, so the fake time is in place before the store is
// opened and outlives it on the way down.
struct DineDb : FakeTime, TempStore {
  store::Store& s = *st;

  // Tests repeat these prices as literals (dal 12000, naan 4000, tea 2000), so a change here
  // breaks their expectations.
  DineDb() : FakeTime(dineNoon()) {
    dish("dal", "Dal", 12000, 500);
    dish("naan", "Naan", 4000, 500);
    dish("tea", "Tea", 2000, 0);
    writeOn(s, [](sqlite::WriteTx& tx) { restaurant::EnsureDineTables(tx); });
  }

  // A missing group is stored as NULL but a missing parent as an empty string. A parent makes the
  // dish a size of that other dish.
  void dish(const std::string& id, const std::string& name, int64_t price, int64_t taxBP,
            const std::string& parent = "", const std::string& group = "") {
    writeOn(s, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at, parent_id, group_id) "
          "VALUES (?, 'restaurant', ?, ?, ?, '2026-01-01', '2026-01-01', ?, ?)",
          id, name, price, taxBP, parent, group.empty() ? std::optional<std::string>() : group);
    });
  }
  void group(const std::string& id, const std::string& parent = "") {
    writeOn(s, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO item_groups (id, sector, name, parent_id, created_at, updated_at) "
          "VALUES (?, 'restaurant', ?, ?, '2026-01-01', '2026-01-01')",
          id, "Group " + id, parent.empty() ? std::optional<std::string>() : parent);
    });
  }
  std::string table(int n) {
    return readOn(
        s, [&](sqlite::Conn& q) { return *q.oneText("SELECT id FROM dine_tables WHERE name = ?", std::to_string(n)); });
  }
  // Adding 1000 keeps the suffix at four digits: kid(1) is kot-0000-0000-1001, 18 characters,
  // within the 16 to 64 that SendKOT accepts.
  static std::string kid(int n) { return "kot-0000-0000-" + std::to_string(1000 + n); }

  std::string send(restaurant::KotInput in) {
    return writeOn(s, [&](sqlite::WriteTx& tx) { return restaurant::SendKOT(tx, in); });
  }
  std::string sendDine(const std::string& id, int tableNo, std::vector<restaurant::KotLineInput> lines) {
    restaurant::KotInput in;
    in.ID = id;
    in.Channel = "dine";
    in.TableID = table(tableNo);
    in.Lines = std::move(lines);
    in.UserName = "Ravi";
    return send(std::move(in));
  }
  std::string sendParcel(const std::string& id, std::vector<restaurant::KotLineInput> lines) {
    restaurant::KotInput in;
    in.ID = id;
    in.Channel = "takeaway";
    in.Lines = std::move(lines);
    return send(std::move(in));
  }
  // A cancel ticket as the dish-cancel writes it: negative portions.
  void cancelTicket(const std::string& id, const std::string& orderID, const std::string& item, int64_t qty,
                    int64_t price, const std::string& note = "") {
    // Pass qty as a positive number; it is negated below. Price and note must equal those of the
    // line being cancelled, because running dishes are summed per dish, price and note.
    writeOn(s, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO kots (id, order_id, day, no, kind, created_at) VALUES (?, ?, '2026-12-14', 900, 'cancel', ?)",
          id, orderID, core::Timestamp());
      tx.exec("INSERT INTO kot_lines (kot_id, ln, item_id, name, unit, qty, price, note) VALUES (?,1,?,?,'PCS',?,?,?)",
              id, item, item, -qty, price, note);
    });
  }
  restaurant::DineOrder order(const std::string& id, restaurant::DineTax tax = {}) {
    return readOn(s, [&](sqlite::Conn& q) { return restaurant::ReadDineOrder(q, id, tax); });
  }
  restaurant::Floor floor(restaurant::DineTax tax = {}) {
    return readOn(s, [&](sqlite::Conn& q) { return restaurant::DineFloor(q, tax); });
  }
  // A query without a value gives -1, which cannot be mistaken for a real count of 0.
  int64_t count(const std::string& sql) {
    return readOn(s, [&](sqlite::Conn& q) { return q.oneInt(sql).value_or(-1); });
  }
  void advance(std::chrono::seconds d) { clock.set(clock.now() + d); }
};

// Price stays unset because SendKOT takes it from the menu; a caller building a dish cancel has to
// fill it in.
inline restaurant::KotLineInput dishLine(std::string item, int64_t qty, std::string note = "") {
  restaurant::KotLineInput l;
  l.ItemID = std::move(item);
  l.Qty = qty;
  l.Note = std::move(note);
  return l;
}

}  // namespace zlm::testing
