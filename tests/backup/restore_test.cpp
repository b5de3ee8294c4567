// Bringing a backup back: staging checks the key and the copy without
// touching the company; the commit puts the copy and its key in place; a
// commit cut off is finished or undone at the next opening.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup/backup.h"
#include "core/files.h"
#include "keys/keys.h"
#include "support/fake_computer.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "vault/vault.h"

namespace zlm::backup {
namespace {

namespace fs = std::filesystem;

class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp / "shop";
    db = dir + "/zelmora.db";
    fs::create_directories(dir);
    key = vault::LoadOrCreate(dir).key.bytes();
  }
  // A service over the company's database, opened under k, named shop.
  std::shared_ptr<Service> open(const std::string& k, const std::string& shop) {
    st.reset(store::Store::Open(db, k).release());
    st->PutSetting("shop_name", shop);
    Config c;
    c.DataDir = dir;
    c.DBPath = db;
    c.Store = st;
    c.Key = k;
    return Service::New(c);
  }
  void close() {
    st->Close();
    st.reset();
  }
  std::string shopName(const std::string& k) {
    return store::Inspect(db, k).Shop;
  }

  testing::FakeComputer computer;
  testing::TempDir tmp;
  std::string dir, db, key;
  std::shared_ptr<store::Store> st;
};

TEST_F(Restore, StagingChecksTheKeyAndCopiesWithoutTouchingTheCompany) {
  auto svc = open(key, "Before");
  Source src = FromFile(svc->Make(core::Signal(), "manual").Path);
  st->PutSetting("shop_name", "After");

  const std::string other(32, '\x11');
  try {
    svc->Stage(src, other);
    FAIL() << "staged under another key";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "this key does not open the backup");
  }
  EXPECT_FALSE(fs::exists(svc->staged()));

  store::ShopInfo info = svc->Stage(src, key);
  EXPECT_EQ(info.Shop, "Before");
  EXPECT_FALSE(fs::exists(svc->stagingDir() + "/body.db"));
  EXPECT_EQ(store::Inspect(svc->staged(), key).Shop, "Before");
  EXPECT_EQ(st->Setting("shop_name"), "After");

  EXPECT_THROW(FromFile(dir + "/no-such.zlmbak"), core::NotFoundError);
  close();
}

TEST_F(Restore, ACommitWithoutAStagedCopyChangesNothing) {
  auto svc = open(key, "Before");
  close();
  try {
    svc->Commit(Source{}, key, 0);
    FAIL() << "committed nothing";
  } catch (const core::Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("nothing is ready to restore: ")) << e.what();
  }
  EXPECT_EQ(shopName(key), "Before");
}

TEST_F(Restore, ABackupOfAnotherCompanyBringsItsKeyAndRetiresTheOwnOne) {
  // The other company: its own folder and key.
  const std::string otherDir = tmp / "other";
  fs::create_directories(otherDir);
  const std::string otherKey = vault::LoadOrCreate(otherDir).key.bytes();
  std::string file;
  {
    std::shared_ptr<store::Store> o(store::Store::Open(otherDir + "/zelmora.db", otherKey));
    o->PutSetting("shop_name", "Other Stores");
    Config c;
    c.DataDir = otherDir;
    c.DBPath = otherDir + "/zelmora.db";
    c.Store = o;
    c.Key = otherKey;
    file = Service::New(c)->Make(core::Signal(), "manual").Path;
    o->Close();
  }

  auto svc = open(key, "Mine");
  Source src = FromFile(file);
  EXPECT_EQ(svc->Stage(src, otherKey).Shop, "Other Stores");
  close();
  svc->Commit(src, otherKey, 4242);

  vault::Loaded now = vault::Load(dir);
  EXPECT_EQ(now.key.bytes(), otherKey);
  EXPECT_EQ(now.info.Escrow, 4242);
  EXPECT_EQ(shopName(otherKey), "Other Stores");
  // The earlier key is kept under its id; the work folders are gone.
  EXPECT_EQ(vault::Find(dir, keys::KeyID(key)).key.bytes(), key);
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    EXPECT_FALSE(n.starts_with("replaced-") || n == "restore" || n.starts_with("restore-")) << n;
  }
}

TEST_F(Restore, ASetAsideFolderIsListedStagedAndGoneAfterItsRestore) {
  auto svc = open(key, "Locked Shop");
  close();
  const std::string locked = SetAsideLocked(dir, db);
  const std::string fresh = vault::LoadOrCreate(dir).key.bytes();
  svc = open(fresh, "Empty");
  std::vector<Source> found = svc->Locked();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Folder, locked);
  EXPECT_EQ(found[0].Header.KeyID, keys::KeyID(key));
  EXPECT_THROW(svc->LockedByName(fs::path(locked).filename().string() + "X"), core::NotFoundError);
  Source src = svc->LockedByName(fs::path(locked).filename().string());
  EXPECT_EQ(svc->Stage(src, key).Shop, "Locked Shop");
  close();
  svc->Commit(src, key, 0);
  EXPECT_EQ(shopName(key), "Locked Shop");
  EXPECT_FALSE(fs::exists(locked));
  EXPECT_EQ(vault::Load(dir).key.bytes(), key);
}

TEST_F(Restore, AKeyThatCannotBeWrittenRefusesTheRestoreBeforeAnyFileMoves) {
  const std::string other(32, '\x33');
  auto svc = open(key, "Before");
  close();
  fs::create_directories(svc->stagingDir());
  {
    std::shared_ptr<store::Store> o(store::Store::Open(svc->staged() + ".new", other));
    o->PutSetting("shop_name", "Restored");
    o->Close();
  }
  fs::rename(svc->staged() + ".new", svc->staged());
  // Where the key would be written stands a folder.
  fs::create_directories(svc->stagingDir() + "/shop.key/x");
  EXPECT_ANY_THROW(svc->Commit(Source{}, other, 0));
  EXPECT_EQ(vault::Load(dir).key.bytes(), key);
  EXPECT_EQ(shopName(key), "Before");
  EXPECT_FALSE(fs::exists(dir + "/restore-commit.json"));
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_FALSE(e.path().filename().string().starts_with("replaced-")) << e.path();
}

// The states a commit cut off can leave, as the journal and the files tell
// them; each opens whole, as before or as restored.
TEST_F(Restore, ACommitCutOffIsUndoneBeforeTheSwapAndFinishedAfterIt) {
  const std::string other(32, '\x22');
  for (int moved = 0; moved <= 4; ++moved) {
    SCOPED_TRACE(moved);
    fs::remove_all(dir);
    fs::create_directories(dir);
    key = vault::LoadOrCreate(dir).key.bytes();
    auto svc = open(key, "Before");
    close();
    // The staged copy of another company, under its key.
    {
      std::shared_ptr<store::Store> o(store::Store::Open(tmp / "staging.db", other));
      o->PutSetting("shop_name", "Restored");
      o->Close();
    }
    fs::create_directories(svc->stagingDir());
    fs::rename(tmp / "staging.db", svc->staged());
    // The steps of a commit up to the cut: the key, the journal, then the
    // database files, then the copy (moved == 4).
    vault::Save(svc->stagingDir(), vault::Key(other), 7);
    fs::create_directories(dir + "/replaced-x");
    core::WriteFileAtomic(dir + "/restore-commit.json", R"({"replaced":"replaced-x","folder":""})", 0600);
    const char* files[] = {"zelmora.db", "zelmora.db-wal", "zelmora.db-shm"};
    for (int i = 0; i < std::min(moved, 3); ++i)
      if (fs::exists(dir + "/" + files[i])) fs::rename(dir + "/" + files[i], dir + "/replaced-x/" + files[i]);
    if (moved == 4) fs::rename(svc->staged(), db);
    // What else a cut restore leaves: its upload, a journal written again
    // and cut, a folder made for a commit that never wrote its journal.
    core::WriteFileAtomic(svc->UploadPath(), "upload", 0600);
    std::ofstream(dir + "/restore-commit.json.tmp") << "{\"rep";
    fs::create_directories(dir + "/replaced-y");

    // While the journal stands nothing is removed: it needs what is there.
    ClearRestoreLeftovers(dir);
    EXPECT_TRUE(fs::exists(svc->UploadPath()));
    EXPECT_EQ(fs::exists(svc->staged()), moved < 4);
    Recover(dir, db);
    EXPECT_FALSE(fs::exists(dir + "/restore-commit.json"));
    ClearRestoreLeftovers(dir);
    EXPECT_FALSE(fs::exists(svc->stagingDir()));
    EXPECT_FALSE(fs::exists(dir + "/restore-commit.json.tmp"));
    EXPECT_FALSE(fs::exists(dir + "/replaced-y"));
    vault::Loaded k = vault::Load(dir);
    if (moved == 4) {
      EXPECT_EQ(k.key.bytes(), other);
      EXPECT_EQ(k.info.Escrow, 7);
      EXPECT_EQ(shopName(other), "Restored");
      EXPECT_TRUE(fs::exists(dir + "/replaced-x/zelmora.db"));  // the earlier data is kept
    } else {
      EXPECT_EQ(k.key.bytes(), key);
      EXPECT_EQ(shopName(key), "Before");
    }
    Recover(dir, db);  // nothing left to do
  }
}

}  // namespace
}  // namespace zlm::backup
