// The real program killed with SIGKILL while counters save bills: after a
// restart every bill whose save was answered 200 is there with the number it
// was answered with, and the numbers of the series run from 1 without a
// repeat or a gap.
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

// Stores one item, starts the program, and has four threads save bills until it is killed. A
// second run is asked for every bill in the answered map and ends by interrupt; the database is
// then opened directly to check the numbering as a whole. The API check covers just the answered
// bills, while the queries also cover bills whose answer was lost in the kill. The store is closed
// before the program starts, and the program has ended before the store is opened again.
std::shared_ptr<store::Store> openShop(const std::string& dir) {
  secretDir();
  auto key = vault::LoadOrCreate(dir).key;
  return std::shared_ptr<store::Store>(store::Store::Open(dir + "/zelmora.db", key.bytes()));
}

// Each bill has exactly one line and one payment, which the row counts at the end of the test rely
// on. The payment of 5000 equals one item at 5000.
std::string billBody(const std::string& id) {
  json line = {{"itemId", "soap-item"}, {"qty", 1}, {"price", 5000}};
  return json{{"id", id},
              {"lines", json::array({line})},
              {"payments", json::array({{{"mode", "cash"}, {"amount", 5000}}})}}
      .dump();
}

TEST(SalesKill, EveryAnsweredBillSurvivesAKillWithItsNumber) {
  TempDir t;
  std::string data = t / "shop";
  {
    auto st = openShop(data);
    st->PutSetting("sector", "general");
    sqlite::InTx(st->writer(), [](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, tax_bp, stockable, created_at, updated_at) "
          "VALUES ('soap-item', 'general', 'Soap', 5000, 1800, 0, 'x', 'x')");
    });
    st->Close();
  }

  // Guarded by mu while the counters run; read freely once they are joined.
  std::map<std::string, int64_t> answered;  // bill id to the number it was answered with
  {
    Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
    int port = p.port();
    ASSERT_GT(port, 0) << p.err();
    std::mutex mu;
    std::atomic<bool> killed{false};
    std::atomic<int> oks{0};
    std::vector<std::thread> counters;
    for (int c = 0; c < 4; ++c) {
      counters.emplace_back([&, c] {
        zlm::testing::HttpClient client("127.0.0.1", port);
        client.setTimeout(5s);
        for (int n = 0; !killed && n < 100000; ++n) {
          char id[40];
          // The counter and the running number make each id unique, as in counter2-bill-00000007.
          std::snprintf(id, sizeof id, "counter%d-bill-%08d", c, n);
          auto res = client.Post("/api/sales", billBody(id), "application/json");
          // A failed or cut request is skipped and the loop goes on with a new id; that bill may
          // or may not be in the database.
          if (!res || res->status != 200) continue;
          json got = json::parse(res->body, nullptr, false);
          std::lock_guard lock(mu);
          // An answer without billNo is recorded as 0, which fails the later comparison because
          // the series starts at 1.
          answered[id] = got.value("billNo", int64_t{0});
          ++oks;
        }
      });
    }
    // Kill in the middle of the traffic: once enough bills are answered.
    for (int i = 0; oks < 60 && i < 24000; ++i) std::this_thread::sleep_for(5ms);
    ::kill(p.pid(), SIGKILL);
    killed = true;
    // The join ends soon after the kill, since the flag stops each loop and the client has a 5
    // second timeout.
    for (auto& th : counters) th.join();
    EXPECT_EQ(p.wait(), 128 + SIGKILL);
  }
  ASSERT_GE(answered.size(), 60u);

  {
    Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
    int port = p.port();
    ASSERT_GT(port, 0) << p.err();
    zlm::testing::HttpClient client("127.0.0.1", port);
    for (const auto& [id, no] : answered) {
      auto res = client.Get("/api/sales/" + id);
      ASSERT_TRUE(res) << id << ": " << res.error;
      ASSERT_EQ(res->status, 200) << id << ": " << res->body;
      EXPECT_EQ(json::parse(res->body)["billNo"], no) << id;
    }
    p.interrupt();
    EXPECT_EQ(p.wait(), 0);
  }

  auto st = openShop(data);
  sqlite::InTx(st->writer(), [&](sqlite::WriteTx& q) {
    int64_t count = *q.oneInt("SELECT COUNT(*) FROM sales WHERE series = 'SL'");
    // Not an equality: a bill can be stored and its answer lost in the kill.
    EXPECT_GE(count, static_cast<int64_t>(answered.size()));
    // These checks together allow only the numbers 1 to count. With 61 bills, a repeat leaves
    // fewer than 61 distinct numbers, and a gap pushes the highest to 62 or more.
    EXPECT_EQ(*q.oneInt("SELECT COUNT(DISTINCT bill_no) FROM sales WHERE series = 'SL'"), count);
    EXPECT_EQ(*q.oneInt("SELECT MIN(bill_no) FROM sales WHERE series = 'SL'"), 1);
    EXPECT_EQ(*q.oneInt("SELECT MAX(bill_no) FROM sales WHERE series = 'SL'"), count);
    // A counter ahead of the bills would mean that a number was used up by a save that did not
    // last.
    EXPECT_EQ(*q.oneInt("SELECT value FROM counters WHERE name = 'sale:SL'"), count);
    // Every bill is whole: its line and its payment.
    EXPECT_EQ(*q.oneInt("SELECT COUNT(*) FROM sale_lines"), count);
    EXPECT_EQ(*q.oneInt("SELECT COUNT(*) FROM sale_payments"), count);
  });
  st->Close();
}

}  // namespace
}  // namespace zlm::e2e
