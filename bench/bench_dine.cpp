// A dinner rush on a restaurant with 100 tables open and 50,000 past
// orders: a ticket of 10 dishes sent through the restaurant (checks, dish
// reads, routing, numbering, the rows) against a plain SQLite transaction
// writing the same rows, and the floor read (every table, every live order
// with its running dishes and total). Targets: the ticket within 2x of the
// plain transaction; the floor under 20 ms. Ends with "figure" lines.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "restaurant/restaurant.h"
#include "sqlite/db.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace zlm;
using Clock = std::chrono::steady_clock;
using sqlite::Conn;

constexpr int kPast = 50000;
constexpr int kTables = 100;
constexpr int kDishes = 300;
constexpr int kLines = 10;

std::string dishID(int i) { return "dish-" + std::to_string(i % kDishes); }

// The rows of one ticket as a send writes them, without any check: the
// ticket counter, the ticket, its lines and the log row.
void rawTicket(sqlite::WriteTx& tx, const std::string& id, const std::string& order, const std::string& day, int first) {
  int64_t no = *tx.oneInt(
      "INSERT INTO counters (name, value) VALUES (?, 1) "
      "ON CONFLICT(name) DO UPDATE SET value = value + 1 RETURNING value",
      "kot-raw:" + day);
  std::string at = core::Timestamp();
  tx.exec("INSERT INTO kots (id, order_id, day, no, kind, created_at) VALUES (?,?,?,?,'new',?)", id, order, day, no,
          at);
  for (int l = 0; l < kLines; ++l)
    tx.exec(
        "INSERT INTO kot_lines (kot_id, ln, item_id, name, unit, qty, price, note, station, printed_at) "
        "VALUES (?,?,?,?,'PCS',1,?,'','main','')",
        id, l + 1, dishID(first + l), "Dish " + std::to_string((first + l) % kDishes), 10000 + (first + l) % 100);
  tx.exec("INSERT INTO dine_log (order_id, at, action, detail) VALUES (?,?,'kot',?)", order, at,
          "KOT " + std::to_string(no));
}

double msEach(int n, const std::function<void(int)>& one) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) one(i);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / n;
}

}  // namespace

int main() {
  core::SetLogConsole(false);
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-dine-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::shared_ptr<store::Store> st(store::Store::Open((dir / "zelmora.db").string(), ""));
  st->PutSetting("sector", "restaurant");
  std::string day = restaurant::DineDay();
  std::vector<std::string> tables, open;

  auto fillStart = Clock::now();
  sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
    for (int i = 0; i < kDishes; ++i)
      tx.exec(
          "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at) "
          "VALUES (?, 'restaurant', ?, ?, 500, 'x', 'x')",
          dishID(i), "Dish " + std::to_string(i), 10000 + i % 100);
    for (int t = 1; t <= kTables; ++t) {
      tables.push_back(core::NewID());
      tx.exec("INSERT INTO dine_tables (id, name, seats, sort, created_at) VALUES (?,?,4,?,'x')", tables.back(),
              std::to_string(t), t);
    }
  });
  // Past orders, billed on earlier days, each with one ticket of 3 dishes.
  for (int b = 0; b < kPast; b += 5000)
    sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
      for (int i = b; i < b + 5000; ++i) {
        std::string id = core::NewID(), past = "2025-" + std::to_string(10 + i % 3) + "-1" + std::to_string(i % 10);
        tx.exec(
            "INSERT INTO dine_orders (id, day, no, channel, table_id, status, opened_at, closed_at, sale_id) "
            "VALUES (?,?,?,'dine',?,'closed',?,?,?)",
            id, past, i + 1, tables[i % kTables], past + "T12:00:00Z", past + "T13:00:00Z", "bill-" + id);
        std::string kot = core::NewID();
        tx.exec("INSERT INTO kots (id, order_id, day, no, kind, created_at) VALUES (?,?,?,?,'new',?)", kot, id, past,
                i + 1, past + "T12:00:00Z");
        for (int l = 0; l < 3; ++l)
          tx.exec(
              "INSERT INTO kot_lines (kot_id, ln, item_id, name, unit, qty, price, state) "
              "VALUES (?,?,?,?,'PCS',1,10000,'served')",
              kot, l + 1, dishID(i + l), "Dish");
      }
    });
  // Every table open with two tickets.
  for (int t = 0; t < kTables; ++t)
    for (int k = 0; k < 2; ++k) {
      restaurant::KotInput in;
      in.ID = "open-table-" + std::to_string(t) + "-" + std::to_string(k) + "-xxxx";
      in.Channel = "dine";
      in.TableID = tables[t];
      for (int l = 0; l < 4; ++l) {
        restaurant::KotLineInput line;
        line.ItemID = dishID(t * 7 + k * 4 + l);
        line.Qty = 1 + l % 2;
        in.Lines.push_back(line);
      }
      std::string order = sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) { return restaurant::SendKOT(tx, in); });
      if (k == 0) open.push_back(order);
    }
  std::printf("%d past orders and %d open tables written in %.1f s\n", kPast, kTables,
              std::chrono::duration<double>(Clock::now() - fillStart).count());
  std::fflush(stdout);

  // The floor of the dinner rush: every table open with a few dishes.
  restaurant::DineTax tax{false, false, 100};
  size_t orders = 0;
  auto floorTimes = [&] {
    std::vector<double> times;
    for (int i = 0; i < 50; ++i)
      times.push_back(msEach(1, [&](int) {
        auto f = st->reader().with([&](Conn& q) { return restaurant::DineFloor(q, tax); });
        orders = f.Orders.size();
      }));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  double floorMedian = floorTimes();

  const int tickets = 400;
  double raw = msEach(tickets, [&](int i) {
    sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
      rawTicket(tx, "raw-ticket-" + std::to_string(100000 + i), open[i % kTables], day, i);
    });
  });
  double sent = msEach(tickets, [&](int i) {
    restaurant::KotInput in;
    in.ID = "bench-ticket-" + std::to_string(100000 + i);
    in.OrderID = open[i % kTables];
    for (int l = 0; l < kLines; ++l) {
      restaurant::KotLineInput line;
      line.ItemID = dishID(i + l);
      line.Qty = 1;
      in.Lines.push_back(line);
    }
    sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) { restaurant::SendKOT(tx, in); });
  });

  // The same floor once those 400 tickets of 10 dishes are on it too.
  double floorLater = floorTimes();

  std::printf("10-dish ticket  raw %7.3f ms  restaurant %7.3f ms  restaurant/raw %.2f (target <= 2)\n", raw, sent,
              sent / raw);
  std::printf("floor of %zu live orders  median %.2f ms (target < 20); with 4,000 more dishes on them %.2f ms\n",
              orders, floorMedian, floorLater);
  std::printf("figure dine_kot_ms %.3f\n", sent);
  std::printf("figure dine_kot_raw_ms %.3f\n", raw);
  std::printf("figure dine_kot_ratio %.2f\n", sent / raw);
  std::printf("figure dine_floor_ms %.2f\n", floorMedian);
  st->Close();
  fs::remove_all(dir);
  return 0;
}
