// Five clients at once on the same tables: new tickets, resends after lost
// answers and dish cancels. Whatever the interleaving, every dish is on its
// order once and the kitchen holds exactly what is running.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/errors.h"
#include "restaurant/dine_fixture.h"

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

}  // namespace
}  // namespace zlm::testing
