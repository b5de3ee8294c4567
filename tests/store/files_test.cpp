// A company database as a file: its summary and logo read while it is closed,
// its conversion when it is opened under a key, and backups of it while open.
#include "store/files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/random.h"
#include "schema/schema.h"
#include "sqlite/dbfile.h"
#include "store/store.h"
#include "support/store_files.h"

namespace zlm::store {
namespace {

using schema::kSchemaVersion;
using sqlite::Conn;
using core::NewerVersionError;
using sqlite::NotDatabaseError;
using sqlite::IsPlain;
using sqlite::SqliteError;
using zlm::testing::TempDir;
namespace fs = std::filesystem;

// Replaces whatever the path held. Binary mode keeps random bytes exactly as given, line breaks
// included.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A store database with a few rows, closed again.
void makeStore(const std::string& path, const std::string& key) {
  // An empty key leaves the file plain; any other key encrypts it.
  auto st = Store::Open(path, key);
  st->PutSetting("shop_name", "Ravi Stores");
  st->PutSetting("logo", "data:image/png;base64,AAAA");
  // The second bill has the later date, so a summary of this file gives 2 bills and 2026-02-11 as
  // the last.
  sqlite::InTx(st->writer(), [](sqlite::WriteTx& c) {
    testing::addSale(c, "s1", 1, "2026-02-01");
    testing::addSale(c, "s2", 2, "2026-02-11");
  });
  // Closed before returning, because the tests then read, rename or reopen the file by its path.
  st->Close();
}

TEST(StoreFiles, InspectSummarises) {
  TempDir d;
  std::string p = d / "zelmora.db";
  // A store without bills or settings is summarised as zero and empty strings, not as an error.
  Store::Open(p, "")->Close();
  ShopInfo none = Inspect(p, "");
  EXPECT_EQ(none.Bills, 0);
  EXPECT_EQ(none.LastBill, "");
  EXPECT_EQ(none.Shop, "");

  makeStore(d / "shop.db", "");
  ShopInfo s = Inspect(d / "shop.db", "");
  EXPECT_EQ(s.Shop, "Ravi Stores");
  EXPECT_EQ(s.Bills, 2);
  EXPECT_EQ(s.LastBill, "2026-02-11");
  // The exact text pins the names and order of the JSON fields. The party and item counts are
  // taken from the summary itself, so their values are not tested here.
  core::Json j = s;
  EXPECT_EQ(j.dump(), R"({"shop":"Ravi Stores","sector":"","bills":2,"lastBill":"2026-02-11","parties":)" +
                          std::to_string(s.Parties) + R"(,"items":)" + std::to_string(s.Items) + "}");

  // Marks the file as one schema version ahead. Inspect refuses such a file, although Store::Open
  // accepts it.
  sqlite::OpenFile(d / "shop.db", "")->with([](Conn& c) {
    c.execScript("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
  });
  EXPECT_THROW(Inspect(d / "shop.db", ""), NewerVersionError);
}

TEST(StoreFiles, Logo) {
  TempDir d;
  std::string p = d / "zelmora.db";
  Store::Open(p, "")->Close();
  EXPECT_EQ(FileLogo(p, ""), "");
  makeStore(d / "logo.db", "");
  EXPECT_EQ(FileLogo(d / "logo.db", ""), "data:image/png;base64,AAAA");
  // Random bytes lack the SQLite header, so this must raise an error. An empty logo would look
  // like a valid shop that has none.
  writeBytes(d / "junk.db", core::RandomBytes(4096));
  EXPECT_THROW(FileLogo(d / "junk.db", ""), SqliteError);
}

TEST(StoreFiles, EncryptedFileUnderItsKeyOnly) {
  TempDir d;
  std::string key = testing::newKey(), other = testing::newKey();
  std::string p = d / "zelmora.db";
  makeStore(p, key);
  EXPECT_FALSE(IsPlain(p));
  EXPECT_EQ(FileLogo(p, key), "data:image/png;base64,AAAA");
  EXPECT_EQ(Inspect(p, key).Bills, 2);
  EXPECT_THROW(Inspect(p, other), NotDatabaseError);
  EXPECT_THROW(FileLogo(p, other), core::Error);
  try {
    Store::Open(p, other);
    FAIL() << "opened under a wrong key";
  } catch (const core::Error& e) {
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(e.what()).rfind("open database " + p + ": ", 0), 0u) << e.what();
    // Neither the right key nor the wrong one may appear in the message, as raw bytes or as hex.
    for (const std::string& k : {key, other}) {
      EXPECT_EQ(std::string(e.what()).find(core::HexEncode(k)), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(k), std::string::npos) << e.what();
    }
  }
}

TEST(StoreFiles, OpeningAPlainDatabaseWithAKeyConvertsIt) {
  TempDir d;
  std::string key = testing::newKey();
  std::string p = d / "zelmora.db";
  makeStore(p, "");
  // If the file were already encrypted, the checks below would prove nothing about conversion.
  ASSERT_TRUE(IsPlain(p));
  auto st = Store::Open(p, key);
  EXPECT_EQ(st->Info().Bills, 2);
  EXPECT_EQ(st->Setting("shop_name"), "Ravi Stores");
  st->Close();
  EXPECT_FALSE(IsPlain(p));
  EXPECT_FALSE(fs::exists(p + ".plain-old"));
  EXPECT_FALSE(fs::exists(p + ".enc-tmp"));
  // The trailing dot leaves out the database itself and counts leftovers under any other suffix.
  EXPECT_EQ(testing::filesStartingWith(fs::path(d.path()), "zelmora.db."), 0);
  EXPECT_EQ(Inspect(p, key).Bills, 2);
}

TEST(StoreFiles, OpeningFinishesAConversionThatStoppedHalfWay) {
  TempDir d;
  std::string key = testing::newKey();
  std::string p = d / "zelmora.db";
  makeStore(p, "");
  // Stopped after the plain file was set aside, with a partial copy.
  fs::rename(p, p + ".plain-old");
  // The partial copy is noise and nothing is left at the main path, so the two bills found below
  // can only come from the file set aside.
  writeBytes(p + ".enc-tmp", core::RandomBytes(3000));
  auto st = Store::Open(p, key);
  EXPECT_EQ(st->Info().Bills, 2);
  EXPECT_EQ(st->Setting("shop_name"), "Ravi Stores");
  st->Close();
  EXPECT_FALSE(IsPlain(p));
  EXPECT_EQ(testing::filesStartingWith(fs::path(d.path()), "zelmora.db."), 0);
}

// Backs the open store up while another task keeps committing bills; the
// copy passes its check under the target key and holds a snapshot.
void backupWhileWriting(const std::string& key, const std::string& target) {
  TempDir d;
  auto st = Store::Open(d / "zelmora.db", key);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      sqlite::InTx(st->writer(), [&](sqlite::WriteTx& c) { testing::addSale(c, "w" + std::to_string(i), i + 1, "2026-04-01"); });
      // Counted after the transaction has returned, so the count never runs ahead of the commits.
      ++written;
    }
  });
  while (written < 20) std::this_thread::yield();
  // At least 20 bills are committed by now and more keep arriving, which gives the lower bound
  // checked below.
  st->BackupTo(d / "backup.db", target);
  stop = true;
  // After the join the count is final and covers every commit, so the snapshot cannot hold more
  // bills than that.
  writer.join();
  EXPECT_NO_THROW(sqlite::Check(*sqlite::OpenFile(d / "backup.db", target), kSchemaVersion));
  // With equal keys, as in the plain case where both are empty, the store's key rightly opens the
  // backup.
  if (target != key) {
    EXPECT_THROW(sqlite::Check(*sqlite::OpenFile(d / "backup.db", key), kSchemaVersion), NotDatabaseError);
  }
  ShopInfo b = Inspect(d / "backup.db", target);
  EXPECT_GE(b.Bills, 20);
  EXPECT_LE(b.Bills, written.load());
  st->Close();
}

TEST(StoreFiles, BackupWhileWritingPlain) { backupWhileWriting("", ""); }
// Separate keys for the store and its backup make the helper also check that the store's key does
// not open the copy.
TEST(StoreFiles, BackupWhileWritingEncrypted) { backupWhileWriting(testing::newKey(), testing::newKey()); }

}  // namespace
}  // namespace zlm::store
