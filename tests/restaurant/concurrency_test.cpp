// Clients at once on the same orders. Five on the same tables: new tickets,
// resends after lost answers and dish cancels; whatever the interleaving,
// every dish is on its order once and the kitchen holds exactly what is
// running. And the till billing an order while waiters cancel dishes, cancel
// the order or shift it: no dish ends up both billed and cancelled.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <semaphore>
#include <thread>

#include "core/errors.h"
#include "restaurant/dine_fixture.h"
#include "sales/sales_fixture.h"

namespace zlm::testing {
namespace {

TEST(DineConcurrency, FiveClientsSendResendAndCancel) {
  DineDb db;
  const std::vector<std::string> dishes = {"dal", "naan", "tea"};
  const std::map<std::string, int64_t> price = {{"dal", 12000}, {"naan", 4000}, {"tea", 2000}};
  std::vector<std::string> tables = {db.table(1), db.table(2), db.table(3)};

  std::mutex mu;
  // What the clients were told succeeded, by ticket id: the order and the
  // signed portions per dish.
  struct Done {
    std::string order;
    std::map<std::string, int64_t> portions;
  };
  std::map<std::string, Done> done;
  std::vector<std::pair<restaurant::KotInput, std::string>> sent;  // for resends

  auto client = [&](int who) {
    std::mt19937 rng(1000 + who);
    for (int i = 0; i < 40; ++i) {
      int roll = static_cast<int>(rng() % 10);
      if (roll < 2) {
        // A resend of some ticket already answered.
        restaurant::KotInput in;
        std::string want;
        {
          std::lock_guard lock(mu);
          if (sent.empty()) continue;
          std::tie(in, want) = sent[rng() % sent.size()];
        }
        EXPECT_EQ(writeOn(db.s, [&](sqlite::WriteTx& tx) { return restaurant::SendKOT(tx, in); }), want);
      } else if (roll < 4) {
        // Take one portion of some dish back from a table.
        std::string tableID = tables[rng() % tables.size()];
        std::string dish = dishes[rng() % dishes.size()];
        restaurant::CancelDishesInput in;
        in.ID = "cancel-" + std::to_string(who) + "-" + std::to_string(i) + "-xxxxxxxx";
        in.Reason = "changed mind";
        restaurant::KotLineInput l;
        l.ItemID = dish;
        l.Qty = 1;
        l.Price = price.at(dish);
        in.Lines = {l};
        try {
          std::string order = writeOn(db.s, [&](sqlite::WriteTx& tx) {
            auto id = tx.oneText("SELECT id FROM dine_orders WHERE table_id = ? AND status = 'open'", tableID);
            if (!id) throw core::InvalidError("no order yet");
            restaurant::CancelDishes(tx, *id, in);
            return *id;
          });
          std::lock_guard lock(mu);
          done[in.ID] = {order, {{dish, -1}}};
        } catch (const core::InvalidError&) {
          // Nothing of that dish running at that moment: refused, nothing stored.
        }
      } else {
        restaurant::KotInput in;
        in.ID = "kot-" + std::to_string(who) + "-" + std::to_string(i) + "-xxxxxxxxxx";
        in.Channel = "dine";
        in.TableID = tables[rng() % tables.size()];
        Done d;
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
          std::string dish = dishes[rng() % dishes.size()];
          int64_t q = 1 + static_cast<int64_t>(rng() % 3);
          in.Lines.push_back(dishLine(dish, q));
          d.portions[dish] += q;
        }
        d.order = writeOn(db.s, [&](sqlite::WriteTx& tx) { return restaurant::SendKOT(tx, in); });
        std::lock_guard lock(mu);
        done[in.ID] = d;
        sent.emplace_back(in, d.order);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < 5; ++w) threads.emplace_back(client, w);
  for (auto& t : threads) t.join();

  EXPECT_GT(db.count("SELECT COUNT(*) FROM kots WHERE kind = 'cancel'"), 5);  // the run did cancel
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM kots"), static_cast<int64_t>(done.size()));
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_orders"), 3);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM (SELECT day, no FROM kots GROUP BY day, no HAVING COUNT(*) > 1)"), 0);
  EXPECT_EQ(db.count("SELECT MAX(no) FROM kots"), static_cast<int64_t>(done.size()));

  std::map<std::string, std::map<std::string, int64_t>> want;
  for (const auto& [id, d] : done)
    for (const auto& [dish, q] : d.portions) want[d.order][dish] += q;
  for (const auto& [order, dishesOf] : want) {
    auto view = db.order(order);
    std::map<std::string, int64_t> got;
    for (const auto& item : *view.Items) got[item.ItemID] += item.Qty;
    std::map<std::string, int64_t> running;
    for (const auto& [dish, q] : dishesOf)
      if (q > 0) running[dish] = q;
    EXPECT_EQ(got, running) << order;
    // The kitchen holds what is running: new lines less what was voided.
    std::map<std::string, int64_t> kitchen;
    for (const auto& k : *view.Kots)
      if (k.Kind == "new")
        for (const auto& l : k.Lines)
          if (l.Qty - l.Voided > 0) kitchen[l.ItemID] += l.Qty - l.Voided;
    EXPECT_EQ(kitchen, running) << order;
  }
}

// Portions per dish of an order: billed on its bill, or still running.
std::map<std::string, double> billedOn(DineDb& db, const std::string& saleID) {
  return readOn(db.s, [&](sqlite::Conn& q) {
    std::map<std::string, double> out;
    auto st = q.query("SELECT item_id, SUM(qty + free) FROM sale_lines WHERE sale_id = ? GROUP BY item_id", saleID);
    while (st.next()) out[st.text(0)] = st.real(1);
    return out;
  });
}

std::map<std::string, int64_t> runningOn(DineDb& db, const std::string& orderID) {
  return readOn(db.s, [&](sqlite::Conn& q) {
    std::map<std::string, int64_t> out;
    auto st = q.query(
        "SELECT l.item_id, SUM(l.qty) FROM kots k JOIN kot_lines l ON l.kot_id = k.id WHERE k.order_id = ? "
        "GROUP BY l.item_id",
        orderID);
    while (st.next()) out[st.text(0)] = st.int64(1);
    return out;
  });
}

TEST(DineConcurrency, CancelsAndShiftsRacingABillNeverBillACancelledDish) {
  DineDb db;
  // The till is another program on the same company file: a writer
  // connection of its own, serialised with the waiters' only by SQLite.
  auto till = store::Store::Open(db.dir / "zelmora.db", "");
  const std::map<std::string, int64_t> price = {{"dal", 12000}, {"naan", 4000}, {"tea", 2000}};
  int staleRefused = 0;
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Every third round is staged: the till draws the bill up, a dish is
    // cancelled, then the till saves what it drew up. The others run free.
    const bool staged = round % 3 == 1;
    const bool voidOrder = round % 3 == 2;
    std::string a = "ta-" + std::to_string(round), b = "tb-" + std::to_string(round);
    writeOn(db.s, [&](sqlite::WriteTx& tx) {
      tx.exec("INSERT INTO dine_tables (id, name, created_at) VALUES (?, ?, 'x'), (?, ?, 'x')", a, "A" + a, b, "B" + b);
    });
    restaurant::KotInput k;
    k.ID = "kot-race-" + std::to_string(round) + "-xxxxxxxx";
    k.Channel = "dine";
    k.TableID = a;
    k.Lines = {dishLine("dal", 3), dishLine("naan", 2), dishLine("tea", 1)};
    std::string order = db.send(k);

    std::latch go(3);
    std::binary_semaphore viewed(0), cancelled(0);
    int stale = 0;
    std::string tillSaid;  // the cashier's last refusal
    std::thread waiter([&] {
      std::mt19937 rng(round);
      go.arrive_and_wait();
      if (staged) viewed.acquire();
      for (int n = 0; n < 2; ++n) {
        restaurant::CancelDishesInput in;
        in.ID = "cancel-" + std::to_string(round) + "-" + std::to_string(n) + "-xxxxxxxx";
        in.Reason = "guest changed mind";
        restaurant::KotLineInput l = dishLine(n ? "naan" : "dal", 1);
        l.Price = price.at(l.ItemID);
        in.Lines = {l};
        try {
          writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::CancelDishes(tx, order, in); });
        } catch (const core::InvalidError&) {
          // Billed already: the cancel comes too late and changes nothing.
        }
        if (staged && n == 0) cancelled.release();
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
      }
      if (voidOrder) {
        try {
          writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::CancelDineOrder(tx, order, "guests left", "Ravi"); });
        } catch (const core::InvalidError&) {
        }
      }
    });
    std::thread shifter([&] {
      go.arrive_and_wait();
      for (const std::string& to : {b, a, b}) {
        try {
          writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::ShiftDineOrder(tx, order, to, "Ravi"); });
        } catch (const core::InvalidError&) {
        }
      }
    });
    std::thread cashier([&] {
      std::mt19937 rng(100 + round);
      go.arrive_and_wait();
      for (int attempt = 0; attempt < 10; ++attempt) {
        restaurant::DineOrder view =
            readOn(*till, [&](sqlite::Conn& q) { return restaurant::ReadDineOrder(q, order, {}); });
        if (view.Status != "open" && view.Status != "billing") return;
        std::vector<sales::SaleLineInput> lines;
        int64_t total = 0;  // prices include tax
        for (const auto& d : *view.Items) {
          lines.push_back(line(d.ItemID, static_cast<double>(d.Qty), d.Price));
          total += d.Qty * d.Price;
        }
        if (staged && attempt == 0) {
          viewed.release();
          cancelled.acquire();
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
        }
        sales::SaleInput in =
            bill("bill-race-" + std::to_string(round) + "-" + std::to_string(attempt) + "-xxxxxxxx", std::move(lines));
        in.Payments = {{"cash", total}};
        in.DineOrder = order;
        in.UserName = "Asha";
        company::SaleContext ctx = contextFor("sale", "restaurant");
        try {
          writeOn(*till, [&](sqlite::WriteTx& tx) { sales::SaveSale(tx, ctx, in); });
          return;
        } catch (const core::InvalidError& e) {
          tillSaid = e.what();
          if (tillSaid != restaurant::kBilledCancelled) return;  // cancelled, or no dishes left
          ++stale;
        }
      }
    });
    waiter.join();
    shifter.join();
    cashier.join();
    if (staged) {
      EXPECT_GE(stale, 1);
    }
    staleRefused += stale;

    restaurant::DineOrder o = db.order(order);
    auto running = runningOn(db, order);
    if (o.Status == "closed") {
      for (const auto& [item, billed] : billedOn(db, o.SaleID)) EXPECT_LE(billed, running[item]) << item;
    } else {
      EXPECT_EQ(o.Status, "cancelled") << tillSaid;
      EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales WHERE id LIKE 'bill-race-" + std::to_string(round) + "-%'"), 0);
      for (const auto& [item, q] : running) EXPECT_EQ(q, 0) << item;
    }
  }
  EXPECT_GE(staleRefused, kRounds / 3);
  // Every stored bill closed its order.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"),
            db.count("SELECT COUNT(*) FROM dine_orders WHERE status = 'closed'"));
  till->Close();
}

}  // namespace
}  // namespace zlm::testing
