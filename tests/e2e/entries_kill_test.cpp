// The real program killed with SIGKILL while clients save receipts: after a
// restart every receipt whose save was answered 200 is there with the number
// it was answered with, resending it stores nothing new and answers the same
// number, and the numbers of the series run from 1 without a repeat or a gap.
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

std::shared_ptr<store::Store> openBooks(const std::string& dir) {
  secretDir();
  auto key = vault::LoadOrCreate(dir).key;
  return std::shared_ptr<store::Store>(store::Store::Open(dir + "/zelmora.db", key.bytes()));
}

std::string receiptBody(const std::string& id) {
  return json{{"id", id},
              {"kind", "receipt"},
              {"mode", "cash"},
              {"lines", json::array({{{"account", "sales"}, {"amount", 5000}, {"taxBp", 1800}}})}}
      .dump();
}

TEST(EntriesKill, EveryAnsweredReceiptSurvivesAKillWithItsNumber) {
  TempDir t;
  std::string data = t / "books";
  {
    auto st = openBooks(data);
    st->PutSetting("sector", "general");
    st->Close();
  }

  std::map<std::string, int64_t> answered;  // voucher id to the number it was answered with
  {
    Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
    int port = p.port();
    ASSERT_GT(port, 0) << p.err();
    std::mutex mu;
    std::atomic<bool> killed{false};
    std::atomic<int> oks{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&, c] {
        zlm::testing::HttpClient client("127.0.0.1", port);
        client.setTimeout(5s);
        for (int n = 0; !killed && n < 100000; ++n) {
          char id[40];
          std::snprintf(id, sizeof id, "client%d-entry-%08d", c, n);
          auto res = client.Post("/api/entries", receiptBody(id), "application/json");
          if (!res || res->status != 200) continue;
          json got = json::parse(res->body, nullptr, false);
          std::lock_guard lock(mu);
          answered[id] = got.value("no", int64_t{0});
          ++oks;
        }
      });
    }
    for (int i = 0; oks < 60 && i < 24000; ++i) std::this_thread::sleep_for(5ms);
    ::kill(p.pid(), SIGKILL);
    killed = true;
    for (auto& th : clients) th.join();
    EXPECT_EQ(p.wait(), 128 + SIGKILL);
  }
  ASSERT_GE(answered.size(), 60u);

  {
    Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
    int port = p.port();
    ASSERT_GT(port, 0) << p.err();
    zlm::testing::HttpClient client("127.0.0.1", port);
    for (const auto& [id, no] : answered) {
      auto res = client.Get("/api/entries/" + id);
      ASSERT_TRUE(res) << id << ": " << res.error;
      ASSERT_EQ(res->status, 200) << id << ": " << res->body;
      EXPECT_EQ(json::parse(res->body)["no"], no) << id;
    }
    // A client that lost an answer sends the voucher again.
    int resent = 0;
    for (const auto& [id, no] : answered) {
      if (resent++ == 10) break;
      auto res = client.Post("/api/entries", receiptBody(id), "application/json");
      ASSERT_TRUE(res) << id;
      ASSERT_EQ(res->status, 200) << res->body;
      EXPECT_EQ(json::parse(res->body)["no"], no) << id;
    }
    p.interrupt();
    EXPECT_EQ(p.wait(), 0);
  }

  auto st = openBooks(data);
  sqlite::InTx(st->writer(), [&](sqlite::WriteTx& q) {
    int64_t count = *q.oneInt("SELECT COUNT(*) FROM entries WHERE series = 'RV'");
    EXPECT_GE(count, static_cast<int64_t>(answered.size()));
    EXPECT_EQ(*q.oneInt("SELECT COUNT(DISTINCT no) FROM entries WHERE series = 'RV'"), count);
    EXPECT_EQ(*q.oneInt("SELECT MIN(no) FROM entries WHERE series = 'RV'"), 1);
    EXPECT_EQ(*q.oneInt("SELECT MAX(no) FROM entries WHERE series = 'RV'"), count);
    EXPECT_EQ(*q.oneInt("SELECT value FROM counters WHERE name = 'entry:RV'"), count);
    // Every voucher is whole: its money line and its head line.
    EXPECT_EQ(*q.oneInt("SELECT COUNT(*) FROM entry_lines"), 2 * count);
  });
  st->Close();
}

}  // namespace
}  // namespace zlm::e2e
