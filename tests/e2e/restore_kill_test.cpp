// The real program killed with SIGKILL at random moments of a confirmed
// restore: after a restart the company opens whole, either as it was (its
// own key and bills) or as restored (the other company's key and bills),
// and the earlier data is kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "e2e/program.h"
#include "keys/keys.h"
#include "sqlite/db.h"
#include "store/store.h"
#include "vault/vault.h"

namespace zlm::e2e {
namespace {

using nlohmann::json;
using zlm::testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A company folder with its own key, the given shop name and that many bills.
void makeShop(const std::string& work, const std::string& dir, const std::string& name, int bills) {
  secretDir();
  {
    auto key = vault::LoadOrCreate(dir).key;
    std::unique_ptr<store::Store> st(store::Store::Open(dir + "/zelmora.db", key.bytes()));
    st->PutSetting("sector", "general");
    st->PutSetting("shop_name", name);
    sqlite::InTx(st->writer(), [](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, tax_bp, stockable, created_at, updated_at) "
          "VALUES ('soap-item', 'general', 'Soap', 5000, 1800, 0, 'x', 'x')");
    });
    st->Close();
  }
  Program p(work, {"-data", dir, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
  int port = p.port();
  ASSERT_GT(port, 0) << p.err();
  zlm::testing::HttpClient client("127.0.0.1", port);
  for (int i = 0; i < bills; ++i) {
    json line = {{"itemId", "soap-item"}, {"qty", 1}, {"price", 5000}};
    json bill = {{"id", name + "-bill-" + std::to_string(i)},
                 {"lines", json::array({line})},
                 {"payments", json::array({{{"mode", "cash"}, {"amount", 5000}}})}};
    auto res = client.Post("/api/sales", bill.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : res.error);
  }
  p.interrupt();
  ASSERT_EQ(p.wait(), 0) << p.err();
}

struct Opened {
  std::string keyID;
  std::string shop;
  int64_t bills = -1;
};

// Opens the company folder as the program would (after it recovered) and
// reads what it holds.
Opened openedAs(const std::string& dir) {
  Opened o;
  auto key = vault::Load(dir).key;
  o.keyID = key.ID();
  std::unique_ptr<store::Store> st(store::Store::Open(dir + "/zelmora.db", key.bytes()));
  o.shop = st->Setting("shop_name");
  o.bills = sqlite::InTx(st->writer(), [](sqlite::WriteTx& q) { return *q.oneInt("SELECT COUNT(*) FROM sales"); });
  st->Close();
  return o;
}

// Uploads the backup, opens it with the Recovery Key and confirms, killing
// the program killAfter into the confirmation (never when negative); answers
// the confirmation's status (0 when no answer came) and sets took to its time.
int restoreOnce(int port, const std::string& file, const std::string& otherKey, std::chrono::microseconds killAfter,
                pid_t pid, std::chrono::microseconds& took) {
  zlm::testing::HttpClient client("127.0.0.1", port);
  client.setTimeout(30s);
  auto up = client.Post("/api/backup/restore/upload", readAll(file), "application/octet-stream");
  EXPECT_TRUE(up && up->status == 200) << (up ? up->body : up.error);
  if (!up || up->status != 200) return -1;
  EXPECT_EQ(json::parse(up->body)["state"], "key") << up->body;
  auto k = client.Post("/api/backup/restore/key", json{{"text", keys::RecoveryCode(otherKey)}}.dump(),
                       "application/json");
  EXPECT_TRUE(k && k->status == 200) << (k ? k->body : k.error);
  if (!k || k->status != 200) return -1;
  EXPECT_EQ(json::parse(k->body)["state"], "ready") << k->body;
  std::thread killer;
  if (killAfter.count() >= 0)
    killer = std::thread([=] {
      std::this_thread::sleep_for(killAfter);
      ::kill(pid, SIGKILL);
    });
  auto start = std::chrono::steady_clock::now();
  auto c = client.Post("/api/backup/restore/confirm", "", "application/json");
  took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  if (killer.joinable()) killer.join();
  return c ? c->status : 0;
}

TEST(RestoreKill, ARestoreCutOffOpensAsBeforeOrAsRestoredWithTheEarlierDataKept) {
  TempDir t;
  const std::string other = t / "other", pristine = t / "pristine", data = t / "shop";
  makeShop(t.path(), other, "Other Stores", 3);
  makeShop(t.path(), pristine, "Own Stores", 5);
  // The other company's backup, and its key as its Recovery Key would carry it.
  std::string file;
  {
    Program p(t.path(), {"-data", other, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
    int port = p.port();
    ASSERT_GT(port, 0) << p.err();
    zlm::testing::HttpClient client("127.0.0.1", port);
    auto res = client.Post("/api/backup/make", "", "application/json");
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : res.error);
    file = other + "/backups/" + json::parse(res->body)["name"].get<std::string>();
    p.interrupt();
    ASSERT_EQ(p.wait(), 0);
  }
  const std::string otherKey = vault::Load(other).key.bytes();
  const Opened before = openedAs(pristine), restored = openedAs(other);
  ASSERT_EQ(before.bills, 5);
  ASSERT_EQ(restored.bills, 3);

  std::mt19937 rng(20261215);
  std::chrono::microseconds whole{0};
  int asBefore = 0, asRestored = 0, settled = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(data);
    fs::copy(pristine, data, fs::copy_options::recursive);
    std::chrono::microseconds killAfter{-1};
    // The first round runs whole and measures; the others are cut off at
    // a random moment within that time.
    if (round > 0)
      killAfter = std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, whole.count() * 6 / 5)(rng));
    {
      Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
      int port = p.port();
      ASSERT_GT(port, 0) << p.err();
      std::chrono::microseconds took{0};
      int status = restoreOnce(port, file, otherKey, killAfter, p.pid(), took);
      if (round == 0) {
        ASSERT_EQ(status, 200) << p.err();
        whole = took;
        p.interrupt();
        ASSERT_EQ(p.wait(), 0) << p.err();
      } else {
        ::kill(p.pid(), SIGKILL);
        p.wait();
      }
    }
    // The restart settles whatever the kill cut off.
    {
      Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
      ASSERT_GT(p.port(), 0) << p.err();
      p.interrupt();
      ASSERT_EQ(p.wait(), 0) << p.err();
      if (p.err().find("A restore") != std::string::npos) ++settled;
    }
    Opened now = openedAs(data);
    if (now.keyID == before.keyID) {
      ++asBefore;
      EXPECT_EQ(now.shop, before.shop);
      EXPECT_EQ(now.bills, before.bills);
    } else {
      ++asRestored;
      EXPECT_EQ(now.keyID, restored.keyID);
      EXPECT_EQ(now.shop, restored.shop);
      EXPECT_EQ(now.bills, restored.bills);
      // The earlier data is kept: its key under its id and its bills in the
      // safety backup made before the swap (or the folder it was moved to).
      EXPECT_EQ(vault::Find(data, before.keyID).key.ID(), before.keyID);
      bool kept = false;
      for (const auto& e : fs::directory_iterator(data + "/backups"))
        kept = kept || e.path().filename().string().starts_with("safety-");
      for (const auto& e : fs::directory_iterator(data))
        kept = kept || e.path().filename().string().starts_with("replaced-");
      EXPECT_TRUE(kept);
    }
    EXPECT_FALSE(fs::exists(data + "/restore-commit.json"));
    // Nor is anything of the cut restore left that nothing would use: the
    // upload, the staged copy, a journal cut while written, an empty folder.
    EXPECT_FALSE(fs::exists(data + "/restore"));
    EXPECT_FALSE(fs::exists(data + "/restore-commit.json.tmp"));
    for (const auto& e : fs::directory_iterator(data)) {
      if (e.path().filename().string().starts_with("replaced-")) {
        EXPECT_FALSE(fs::is_empty(e.path())) << e.path();
      }
    }
  }
  EXPECT_GT(asRestored, 0);
  std::cout << "restores cut off: " << asBefore << " opened as before, " << asRestored << " as restored, " << settled
            << " settled at the restart\n";
}

}  // namespace
}  // namespace zlm::e2e
