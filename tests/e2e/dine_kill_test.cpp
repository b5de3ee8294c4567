// The real program killed with SIGKILL while waiters send kitchen order
// tickets: after a restart every ticket answered 200 is there once with the
// number it was answered with, and the numbers of the day do not repeat.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "e2e/program.h"
#include "sqlite/db.h"
#include "store/store.h"
#include "vault/vault.h"

namespace zlm::e2e {
namespace {

using nlohmann::json;
using zlm::testing::TempDir;
using namespace std::chrono_literals;

// Seeds a restaurant through the store, lets five waiter threads post tickets to a running
// program, and kills it once enough are answered. A second run of the program takes one resend and
// ends by interrupt, then the store is opened directly and its rows are compared with the answers.
// The answered map carries the expectations from the first run to the last queries. The store and
// the program use the same folder in turn, so each is closed or ended before the next one opens
// it.
std::shared_ptr<store::Store> openRestaurant(const std::string& dir) {
  secretDir();
  auto key = vault::LoadOrCreate(dir).key;
  return std::shared_ptr<store::Store>(store::Store::Open(dir + "/zelmora.db", key.bytes()));
}

TEST(DineKill, EveryAnsweredTicketSurvivesAKillWithItsNumber) {
  TempDir t;
  std::string data = t / "shop";
  {
    auto st = openRestaurant(data);
    st->PutSetting("sector", "restaurant");
    sqlite::InTx(st->writer(), [](sqlite::Conn& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at) "
          "VALUES ('dal', 'restaurant', 'Dal', 12000, 500, 'x', 'x'), "
          "('naan', 'restaurant', 'Naan', 4000, 500, 'x', 'x')");
    });
    // Closed here because the program opens the same database file next.
    st->Close();
  }

  struct Answer {
    std::string order;
    int64_t no = 0;
  };
  // Waiters write it under mu; after the joins it is read without the lock.
  std::map<std::string, Answer> answered;  // ticket id to its order and number
  {
    Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
    int port = p.port();
    ASSERT_GT(port, 0) << p.err();
    std::vector<std::string> tables;
    {
      zlm::testing::HttpClient client("127.0.0.1", port);
      auto res = client.Get("/api/dine/floor");
      ASSERT_TRUE(res && res->status == 200) << (res ? res->body : res.error);
      json floor = json::parse(res->body);
      for (const auto& tb : floor["tables"]) tables.push_back(tb["id"].get<std::string>());
      ASSERT_EQ(tables.size(), 12u) << res->body;
    }
    std::mutex mu;
    // The main thread polls oks and the waiters poll killed without taking mu, so both are atomic.
    std::atomic<bool> killed{false};
    std::atomic<int> oks{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < 5; ++w) {
      waiters.emplace_back([&, w] {
        zlm::testing::HttpClient client("127.0.0.1", port);
        client.setTimeout(5s);
        for (int n = 0; !killed && n < 100000; ++n) {
          char id[40];
          std::snprintf(id, sizeof id, "waiter%d-kot-%08d", w, n);
          // The channel, table and item vary with n: n = 3 is a takeaway of one dal. Waiters also
          // meet at tables: waiter 0 at n = 2 and waiter 1 at n = 0 both pick tables[2].
          json body = {{"id", id},
                       {"channel", n % 4 == 3 ? "takeaway" : "dine"},
                       {"tableId", tables[(w * 2 + n) % tables.size()]},
                       {"lines", json::array({{{"itemId", n % 2 ? "dal" : "naan"}, {"qty", 1 + n % 3}}})}};
          auto res = client.Post("/api/dine/kots", body.dump(), "application/json");
          // Without a 200 nothing was promised, so the ticket is not recorded, though it may still
          // have been stored before its answer was lost.
          if (!res || res->status != 200) continue;
          json got = json::parse(res->body, nullptr, false);
          Answer a{got["order"]["id"], 0};
          // An order can hold several tickets, so the number is taken from the one with this id.
          for (const auto& k : got["order"]["kots"])
            if (k["id"] == id) a.no = k["no"];
          std::lock_guard lock(mu);
          answered[id] = a;
          ++oks;
        }
      });
    }
    // Waits for 60 answers, but at most 24000 sleeps of 5 ms, about two minutes.
    for (int i = 0; oks < 60 && i < 24000; ++i) std::this_thread::sleep_for(5ms);
    ::kill(p.pid(), SIGKILL);
    // Set after the signal, so that the waiters are still sending when the program dies.
    killed = true;
    for (auto& th : waiters) th.join();
    // wait() reports a death by signal as 128 plus its number, so an earlier exit of the program's
    // own would not match.
    EXPECT_EQ(p.wait(), 128 + SIGKILL);
  }
  ASSERT_GE(answered.size(), 60u);

  {
    // The program starts again on the killed files; a resend of an answered
    // ticket now lands on the same order and stores nothing.
    Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
    int port = p.port();
    ASSERT_GT(port, 0) << p.err();
    zlm::testing::HttpClient client("127.0.0.1", port);
    const auto& [id, a] = *answered.begin();
    // The id is the old one but the content is not: waiters send at most 3 of an item, never 9.
    // Only the id can lead to the recorded order.
    json body = {{"id", id}, {"channel", "takeaway"}, {"lines", json::array({{{"itemId", "dal"}, {"qty", 9}}})}};
    auto res = client.Post("/api/dine/kots", body.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200);
    EXPECT_EQ(json::parse(res->body)["order"]["id"], a.order);
    p.interrupt();
    EXPECT_EQ(p.wait(), 0);
  }

  auto st = openRestaurant(data);
  sqlite::InTx(st->writer(), [&](sqlite::Conn& q) {
    for (const auto& [id, a] : answered) {
      auto row = q.query("SELECT order_id, no FROM kots WHERE id = ?", id);
      ASSERT_TRUE(row.next()) << id;
      EXPECT_EQ(row.text(0), a.order) << id;
      EXPECT_EQ(row.int64(1), a.no) << id;
    }
    int64_t count = *q.oneInt("SELECT COUNT(*) FROM kots");
    // A repeated pair would shrink the distinct count: numbers 1, 2, 2 on one day give 2 against 3
    // rows.
    EXPECT_EQ(*q.oneInt("SELECT COUNT(*) FROM (SELECT DISTINCT day, no FROM kots)"), count);
    // A ticket without lines would be one stored in part.
    EXPECT_EQ(*q.oneInt("SELECT COUNT(*) FROM kots WHERE NOT EXISTS "
                        "(SELECT 1 FROM kot_lines l WHERE l.kot_id = kots.id)"),
              0);
    EXPECT_EQ(*q.oneInt("SELECT COUNT(*) FROM (SELECT DISTINCT day, no FROM dine_orders)"),
              *q.oneInt("SELECT COUNT(*) FROM dine_orders"));
    // No table may have two open orders, even though waiters send to the same table at once.
    // Orders without a table are left out because GROUP BY would put them all in one group.
    EXPECT_EQ(*q.oneInt("SELECT COUNT(*) FROM (SELECT table_id FROM dine_orders WHERE status = 'open' AND "
                        "table_id IS NOT NULL GROUP BY table_id HAVING COUNT(*) > 1)"),
              0);
  });
  st->Close();
}

}  // namespace
}  // namespace zlm::e2e
